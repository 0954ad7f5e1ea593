#pragma once
// Model of a basic timer (TIM6/TIM7): a 16-bit up-counter behind a 16-bit prescaler, clocked by
// the timer clock of its peripheral bus, that raises an update event each time it wraps at the
// auto-reload value. As on the chip, PSC is preloaded (and ARR with ARPE): a write goes to the
// preload register and reaches the counter at the next update event, an overflow or UG. UDIS
// suppresses update events, URS keeps UG from setting UIF. The update interrupt line is high
// while UIF and UIE are both set.
//
// Times are exact: the counter is kept as (position within the period, in timer clock cycles,
// at an anchor time) and each update is scheduled at the picosecond its cycle starts, so no
// rounding of a tick length ever accumulates. A clock change re-anchors the counter.

#include <cstdint>

#include "basic_timer.h"
#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "interrupt_line.h"

namespace sim {

class BasicTimer : public BlockModel<KoviBasicTimerRegisters>, private ClockTree::Listener {
  public:
    BasicTimer(uint32_t base, uint32_t irq_line, ClockTree& clocks);
    ~BasicTimer() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    /// CNT counts between update events.
    bool follows_time(size_t offset) const override;

    void reset(ResetKind kind);
    /// Update events of counter overflows so far (UG and overflows under UDIS not counted).
    uint64_t updates() const { return updates_; }
    const InterruptLine& irq() const { return irq_; }

  private:
    bool running() const;
    uint64_t clock_hz() const;
    /// Timer clock cycles in one counter period at the active prescaler.
    uint64_t period_cycles() const;
    /// Position within the period (timer clock cycles since the last update) now.
    uint64_t position_now() const;
    void anchor(uint64_t position);
    void schedule_next_update();
    void on_update();
    /// The update event: preloaded PSC (and ARR with ARPE) become active.
    void load_preloads();
    void update_line();
    void clock_changing() override;
    void clock_changed() override;

    ClockTree& clocks_;
    InterruptLine irq_;
    uint32_t cr1_ = 0;
    uint32_t dier_ = 0;
    uint32_t sr_ = 0;
    uint32_t psc_ = 0; // the active prescaler
    uint32_t psc_preload_ = 0;
    uint32_t arr_ = 0xFFFF; // the active auto-reload value
    uint32_t arr_preload_ = 0xFFFF;
    Picoseconds update_ps_ = 0; // when the scheduled update falls due
    Picoseconds anchor_ps_ = 0;
    uint64_t anchor_position_ = 0;
    uint64_t periods_since_anchor_ = 0; // updates scheduled from this anchor
    EventId update_event_ = 0;
    uint64_t updates_ = 0;
};

} // namespace sim
