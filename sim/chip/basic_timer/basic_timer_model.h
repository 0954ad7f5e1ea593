#pragma once
// Model of a basic timer (TIM6/TIM7), clocked at the core frequency (all prescalers are 1 in
// this system).

#include <cstdint>

#include "basic_timer.h"
#include "bus.h"
#include "core.h"

namespace sim {

class BasicTimer : public BlockModel<KoviBasicTimerRegisters> {
  public:
    BasicTimer(uint32_t base, uint32_t irq_line);
    ~BasicTimer() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;

    /// Update events so far.
    uint64_t updates() const { return updates_; }

  private:
    uint64_t period_ns() const;
    uint32_t count_now() const;
    void restart();
    void schedule_next_update();
    void on_update();

    uint32_t irq_line_;
    uint32_t cr1_ = 0;
    uint32_t dier_ = 0;
    uint32_t sr_ = 0;
    uint32_t psc_ = 0;
    uint32_t arr_ = 0xFFFF;
    Nanoseconds counting_since_ = 0;
    EventId update_event_ = 0;
    uint64_t updates_ = 0;
};

} // namespace sim
