#pragma once
// Models of the timers the front display's scanner runs on, in the chip's common timer layout.
//
// GeneralPurposeTimer (TIM5, 32 bits, on the APB1 timer clock): an up-counter behind a prescaler
// with the reload value ARR, each period ending in an update event (UIF); PSC is preloaded and
// reaches the counter at the next update or UG, as on the basic timers. Each of the four
// channels compares the count with its CCRx: at the match CCxIF is set, and a channel in PWM
// mode 1 with its output enabled (CCxE) drives its pin active while the count is below CCRx,
// inverted by CCxP. The trigger output (CR2 MMS "update") pulses at every update event. The
// interrupt line is high while a flag of SR is set with its enable in DIER.
//
// AdvancedTimer (TIM8, 16 bits, on the APB2 timer clock) as a pulse generator: in one-pulse mode
// with the repetition counter, started by its slave trigger (SMCR trigger mode, ITR4: TIM5's
// trigger output) or by CEN, it runs RCR + 1 periods of (PSC + 1) x (ARR + 1) clocks and stops
// with UIF; a channel in PWM mode 1 on an enabled output (CCxE or CCxNE, with MOE) puts out one
// pulse a period. The burst is reported whole when it starts, so a grey-scale clock of 8 MHz costs
// two events per line instead of hundreds.
//
// Both refuse, with a fault naming the setting, what this system does not use: down and
// centre-aligned counting, other output modes on an enabled output, other slave modes and
// triggers, one-pulse mode on TIM5, continuous counting and interrupts on TIM8.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "clock_tree.h"
#include "core.h"
#include "interrupt_line.h"
#include "timer.h"

namespace sim {

class GeneralPurposeTimer : public BlockModel<KoviTimerRegisters>, private ClockTree::Listener {
  public:
    static constexpr uint32_t kChannels = 4;
    /// A channel's output level changed (channel 1..4, the level on its pin).
    using OutputListener = std::function<void(uint32_t channel, bool level)>;

    GeneralPurposeTimer(uint32_t base, uint32_t irq_line, ClockTree& clocks);
    ~GeneralPurposeTimer() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    bool follows_time(size_t offset) const override;
    void reset(ResetKind kind);

    /// Called at every pulse of the trigger output.
    void on_trigger_output(std::function<void()> listener);
    void on_output(OutputListener listener) { output_listener_ = std::move(listener); }
    const InterruptLine& irq() const { return irq_; }
    /// Update events since reset.
    uint64_t updates() const { return updates_; }

  private:
    bool running() const { return (cr1_ & TIM_CR1_CEN) != 0; }
    uint64_t clock_hz() const;
    uint64_t count_cycles() const { return uint64_t{psc_} + 1; }
    uint32_t ccr(uint32_t channel) const;
    /// The count now (0..ARR).
    uint32_t count_now() const;
    bool pwm_output(uint32_t channel) const;
    bool output_level(uint32_t channel, uint32_t count) const;
    void check_settings() const;
    void start_period(Picoseconds at, uint32_t count);
    void schedule_next();
    void on_point();
    void update_event();
    void set_outputs(uint32_t count);
    void update_line();
    void clock_changing() override;
    void clock_changed() override;

    ClockTree& clocks_;
    InterruptLine irq_;
    std::vector<std::function<void()>> trigger_listeners_;
    OutputListener output_listener_;
    uint32_t cr1_ = 0;
    uint32_t psc_ = 0; // active
    uint32_t psc_preload_ = 0;
    Picoseconds period_start_ps_ = 0; // when count 0 of this period began (may be before a start)
    uint32_t stopped_count_ = 0;
    uint32_t next_count_ = 0; // the count of the next scheduled point (ARR + 1: the update)
    std::array<bool, kChannels> levels_{};
    EventId event_ = 0;
    uint64_t updates_ = 0;
    std::string name_;
};

class AdvancedTimer : public BlockModel<KoviTimerRegisters>, private ClockTree::Listener {
  public:
    /// A burst of `pulses` pulses, one every `period_ps`, starts now on an enabled output.
    using BurstListener = std::function<void(uint32_t pulses, Picoseconds period_ps)>;

    explicit AdvancedTimer(uint32_t base, ClockTree& clocks);
    ~AdvancedTimer() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    /// A pulse on internal trigger input `itr` (0..15, TS encoding as SMCR's).
    void trigger_input(uint32_t ts);
    void on_burst(BurstListener listener) { burst_listener_ = std::move(listener); }
    /// Bursts run since reset.
    uint64_t bursts() const { return bursts_; }

  private:
    bool running() const { return (cr1_ & TIM_CR1_CEN) != 0; }
    void check_settings() const;
    void start_burst();
    void end_burst();
    bool output_enabled() const;
    void clock_changing() override {}
    void clock_changed() override {}

    ClockTree& clocks_;
    BurstListener burst_listener_;
    uint32_t cr1_ = 0;
    uint32_t sr_ = 0;
    EventId end_event_ = 0;
    uint64_t bursts_ = 0;
};

} // namespace sim
