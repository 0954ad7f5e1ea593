/*
 * Runs the two timer models on the event scheduler instead of ticking. TIM5 keeps its count
 * implicit in period_start_ps_ and the clock rate: count_now derives it from elapsed time. Each
 * period schedules one event per distinct compare value below the reload and one at the update,
 * setting flags, the interrupt line and the PWM outputs as they pass. Timing writes, clock changes
 * and CEN transitions freeze the count and start a fresh period from it. TIM8 runs only triggered
 * one-pulse bursts, each reported to the listener and ended by one scheduled event.
 */
#include "timer_model.h"

#include <cstddef>

namespace sim {
namespace {

constexpr size_t kCr1 = offsetof(KoviTimerRegisters, CR1);
constexpr size_t kCr2 = offsetof(KoviTimerRegisters, CR2);
constexpr size_t kSmcr = offsetof(KoviTimerRegisters, SMCR);
constexpr size_t kDier = offsetof(KoviTimerRegisters, DIER);
constexpr size_t kSr = offsetof(KoviTimerRegisters, SR);
constexpr size_t kEgr = offsetof(KoviTimerRegisters, EGR);
constexpr size_t kCnt = offsetof(KoviTimerRegisters, CNT);
constexpr size_t kPsc = offsetof(KoviTimerRegisters, PSC);
constexpr size_t kCcr1 = offsetof(KoviTimerRegisters, CCR1);

// Held in 128 bits because cycles times 1e12 passes 2^64 beyond about 18 million cycles.
constexpr unsigned __int128 kPicosecondsPerSecond = 1'000'000'000'000ull;
constexpr uint32_t kStatusFlags = 0x1Fu; // UIF, CC1IF..CC4IF

Picoseconds after_cycles(Picoseconds from, uint64_t cycles, uint64_t hz) {
    // Rounds up, so the event never falls before the cycle: 1 cycle at 3 Hz gives 333333333334 ps,
    // and cycles_between at that instant gives back exactly 1, for rates under 1 THz.
    return from + static_cast<Picoseconds>(
                      (static_cast<unsigned __int128>(cycles) * kPicosecondsPerSecond + hz - 1) / hz
                  );
}

uint64_t cycles_between(Picoseconds from, Picoseconds to, uint64_t hz) {
    // Rounds down, so a partly elapsed cycle is not counted yet.
    return static_cast<uint64_t>(
        static_cast<unsigned __int128>(to - from) * hz / kPicosecondsPerSecond
    );
}

/// The output compare mode of `channel` (1..4).
uint32_t output_mode(const KoviTimerRegisters& r, uint32_t channel) {
    // Channels 1 and 2 live in CCMR1 and 3 and 4 in CCMR2. The odd channel of each pair uses the
    // low field with bit 16 as the mode's fourth bit, the even one the high field with bit 24, so
    // channel 3 reads CCMR2's low field and bit 16.
    const uint32_t ccmr = channel <= 2 ? r.CCMR1.stored : r.CCMR2.stored;
    const uint32_t position = channel % 2 == 1 ? TIM_CCMR_OC_LOW_Pos : TIM_CCMR_OC_HIGH_Pos;
    const uint32_t high_bit = channel % 2 == 1 ? 16u : 24u;
    return ((ccmr >> position) & TIM_CCMR_OCM_Msk) | (((ccmr >> high_bit) & 1u) << 3);
}

[[noreturn]] void refuse(const char* timer, const std::string& setting) {
    end_run(
        Outcome::fault,
        1,
        std::string(timer) + ": " + setting + " is not modelled (this system does not use it)"
    );
}

} // namespace

// --- TIM5 ----------------------------------------------------------------------------------------

GeneralPurposeTimer::GeneralPurposeTimer(uint32_t base, uint32_t irq_line, ClockTree& clocks)
    : BlockModel(base), clocks_(clocks), irq_(irq_line), name_("TIM5") {
    clocks_.subscribe(*this);
    reset(ResetKind::power_on);
}

GeneralPurposeTimer::~GeneralPurposeTimer() {
    clocks_.unsubscribe(*this);
    cancel(event_);
}

void GeneralPurposeTimer::reset(ResetKind) {
    cancel(event_);
    event_ = 0;
    clear_registers();
    // ARR resets to all ones, so an untouched TIM5 counts through its full 32-bit range before an
    // update.
    block().ARR.stored = 0xFFFFFFFFu;
    cr1_ = psc_ = psc_preload_ = stopped_count_ = 0;
    updates_ = 0;
    levels_ = {};
    update_line();
}

void GeneralPurposeTimer::on_trigger_output(std::function<void()> listener) {
    trigger_listeners_.push_back(std::move(listener));
}

uint64_t GeneralPurposeTimer::clock_hz() const {
    return clocks_.timer_hz(PeripheralBus::apb1);
}

uint32_t GeneralPurposeTimer::ccr(uint32_t channel) const {
    // The compare registers are four consecutive words from CCR1, so channel 3 is at kCcr1 + 8;
    // word() is non-const, hence the cast.
    return *const_cast<GeneralPurposeTimer*>(this)->word(kCcr1 + 4 * (channel - 1));
}

uint32_t GeneralPurposeTimer::count_now() const {
    if (!running()) {
        return stopped_count_;
    }
    return static_cast<uint32_t>(
        cycles_between(period_start_ps_, now_ps(), clock_hz()) / count_cycles()
    );
}

bool GeneralPurposeTimer::pwm_output(uint32_t channel) const {
    return (block().CCER.stored & TIM_CCER_CCE(channel)) != 0;
}

bool GeneralPurposeTimer::output_level(uint32_t channel, uint32_t count) const {
    // With CCR 250 the output is active for counts 0..249, and CCPx inverts that.
    const bool active = count < ccr(channel); // PWM mode 1
    const bool inverted = (block().CCER.stored & TIM_CCER_CCP(channel)) != 0;
    return active != inverted;
}

void GeneralPurposeTimer::check_settings() const {
    if ((cr1_ & (TIM_CR1_DIR | TIM_CR1_CMS_Msk)) != 0) {
        refuse("TIM5", "down or centre-aligned counting (CR1 DIR, CMS)");
    }
    if ((cr1_ & TIM_CR1_OPM) != 0) {
        refuse("TIM5", "one-pulse mode (CR1 OPM)");
    }
    if ((block().SMCR.stored & TIM_SMCR_SMS_Msk) != 0) {
        refuse("TIM5", "a slave mode (SMCR SMS)");
    }
    const uint32_t mms = block().CR2.stored & TIM_CR2_MMS_Msk;
    if (mms != 0 && mms != TIM_CR2_MMS_UPDATE) {
        refuse("TIM5", "a trigger output other than the update event (CR2 MMS)");
    }
    for (uint32_t channel = 1; channel <= kChannels; ++channel) {
        if (pwm_output(channel) && output_mode(block(), channel) != TIM_OCM_PWM1) {
            refuse("TIM5", "an output compare mode other than PWM mode 1 (CCMR OCxM)");
        }
    }
}

void GeneralPurposeTimer::start_period(Picoseconds at, uint32_t count) {
    cancel(event_);
    event_ = 0;
    // The start is back-dated by the time count takes, so count_now() reads count right away:
    // count 10 with count_cycles() of 2 at 1 MHz starts the period 20,000,000 ps earlier.
    period_start_ps_ =
        at - static_cast<Picoseconds>(
                 (static_cast<unsigned __int128>(count) * count_cycles() * kPicosecondsPerSecond) /
                 clock_hz()
             );
    next_count_ = count;
    set_outputs(count);
    schedule_next();
}

/// The next point of this period after `next_count_`: a channel's compare match or the update.
void GeneralPurposeTimer::schedule_next() {
    const uint64_t arr = block().ARR.stored;
    // The update counts as point ARR + 1. A compare value qualifies only when it is above
    // next_count_ and below that, so CCR 0 is handled by update_event and a CCR above ARR never
    // matches: ARR 999 with CCR1 250 gives points 250, then 1000.
    uint64_t next = arr + 1;
    for (uint32_t channel = 1; channel <= kChannels; ++channel) {
        const uint64_t match = ccr(channel);
        if (match > next_count_ && match < next) {
            next = match;
        }
    }
    next_count_ = static_cast<uint32_t>(next);
    const Picoseconds at = after_cycles(period_start_ps_, next * count_cycles(), clock_hz());
    event_ = schedule_at_ps(at, [this] { on_point(); });
}

void GeneralPurposeTimer::on_point() {
    event_ = 0;
    const uint64_t arr = block().ARR.stored;
    // The period's end is timed before update_event loads psc_ from the preload, so it is measured
    // in the cycles of the period that ends, and the next period starts exactly there at count 0.
    if (next_count_ == arr + 1) {
        const Picoseconds at =
            after_cycles(period_start_ps_, (arr + 1) * count_cycles(), clock_hz());
        update_event();
        start_period(at, 0);
        return;
    }
    for (uint32_t channel = 1; channel <= kChannels; ++channel) {
        if (ccr(channel) == next_count_) {
            block().SR.stored |= TIM_SR_CCIF(channel);
        }
    }
    set_outputs(next_count_);
    update_line();
    schedule_next();
}

void GeneralPurposeTimer::update_event() {
    ++updates_;
    block().SR.stored |= TIM_SR_UIF;
    psc_ = psc_preload_;
    for (uint32_t channel = 1; channel <= kChannels; ++channel) {
        if (ccr(channel) == 0) {
            block().SR.stored |= TIM_SR_CCIF(channel); // count 0 matches at the update
        }
    }
    update_line();
    // The listeners run after the flags and the line are updated, and only when MMS selects the
    // update event.
    if ((block().CR2.stored & TIM_CR2_MMS_Msk) == TIM_CR2_MMS_UPDATE) {
        for (const auto& listener : trigger_listeners_) {
            listener();
        }
    }
}

void GeneralPurposeTimer::set_outputs(uint32_t count) {
    for (uint32_t channel = 1; channel <= kChannels; ++channel) {
        const bool level = pwm_output(channel) && output_level(channel, count);
        // A channel whose output is disabled is driven low, and the listener hears only changes of
        // level.
        if (level != levels_[channel - 1]) {
            levels_[channel - 1] = level;
            if (output_listener_) {
                output_listener_(channel, level);
            }
        }
    }
}

void GeneralPurposeTimer::update_line() {
    // The line is high while any of UIF and CC1IF..CC4IF is set together with its DIER bit.
    irq_.set((block().SR.stored & block().DIER.stored & kStatusFlags) != 0);
}

void GeneralPurposeTimer::clock_changing() {
    if (running()) {
        // The count is frozen at the old rate before the clock changes, and clock_changed restarts
        // from it at the new rate.
        stopped_count_ = count_now();
        cancel(event_);
        event_ = 0;
    }
}

void GeneralPurposeTimer::clock_changed() {
    if (running()) {
        start_period(now_ps(), stopped_count_);
    }
}

bool GeneralPurposeTimer::follows_time(size_t offset) const {
    return offset == kCnt;
}

uint32_t GeneralPurposeTimer::read32(size_t offset) {
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCnt:
        return count_now();
    case kPsc:
        // The preload is what the firmware wrote; psc_ takes it only at an update event or UG.
        return psc_preload_;
    case kEgr:
        return 0;
    default:
        return *word(offset);
    }
}

void GeneralPurposeTimer::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1: {
        const bool was_running = running();
        // Taken before cr1_ changes, because count_now depends on running().
        const uint32_t count = count_now();
        cr1_ = value;
        if (!was_running && running()) {
            // Settings are checked at each start, so a refused mode fails the run as counting
            // begins.
            check_settings();
            start_period(now_ps(), count);
        } else if (was_running && !running()) {
            stopped_count_ = count;
            cancel(event_);
            event_ = 0;
        }
        break;
    }
    case kSr:
        // Bits written as 1 are kept, so writing ~TIM_SR_UIF clears only UIF.
        block().SR.stored &= value; // write 0 to clear
        update_line();
        break;
    case kDier:
        block().DIER.stored = value;
        update_line();
        break;
    case kEgr:
        if ((value & TIM_EGR_UG) != 0) {
            // The counter starts again with the preloaded prescaler; UG is an update event
            // unless URS keeps the flag clear.
            psc_ = psc_preload_;
            if ((cr1_ & TIM_CR1_URS) == 0) {
                block().SR.stored |= TIM_SR_UIF;
                update_line();
            }
            stopped_count_ = 0;
            if (running()) {
                start_period(now_ps(), 0);
            }
        }
        break;
    case kCnt:
        stopped_count_ = value;
        if (running()) {
            start_period(now_ps(), value);
        }
        break;
    case kPsc:
        // Only the preload changes; the running period keeps its prescaler until the next update.
        psc_preload_ = value & 0xFFFFu;
        break;
    default:
        *word(offset) = value;
        // SMCR is stored without a restart; any other write, such as ARR or a CCR, is checked and
        // takes effect from the present count.
        if (running() && offset != kSmcr) {
            check_settings();
            start_period(now_ps(), count_now()); // a new reload or compare value from now on
        }
        break;
    }
}

// --- TIM8 ----------------------------------------------------------------------------------------

AdvancedTimer::AdvancedTimer(uint32_t base, ClockTree& clocks) : BlockModel(base), clocks_(clocks) {
    reset(ResetKind::power_on);
}

AdvancedTimer::~AdvancedTimer() {
    cancel(end_event_);
}

void AdvancedTimer::reset(ResetKind) {
    cancel(end_event_);
    end_event_ = 0;
    clear_registers();
    block().ARR.stored = 0xFFFF;
    cr1_ = sr_ = 0;
    bursts_ = 0;
}

bool AdvancedTimer::output_enabled() const {
    const uint32_t ccer = block().CCER.stored;
    for (uint32_t channel = 1; channel <= 4; ++channel) {
        // A burst is reported only when some channel drives a PWM mode 1 output and the main
        // output enable is set.
        if ((ccer & (TIM_CCER_CCE(channel) | TIM_CCER_CCNE(channel))) != 0 &&
            output_mode(block(), channel) == TIM_OCM_PWM1 &&
            (block().BDTR.stored & TIM_BDTR_MOE) != 0) {
            return true;
        }
    }
    return false;
}

void AdvancedTimer::check_settings() const {
    // TIM8 is modelled only in one-pulse mode, so every start must have OPM set.
    if ((cr1_ & TIM_CR1_OPM) == 0) {
        refuse("TIM8", "continuous counting (CR1 OPM clear)");
    }
    if ((cr1_ & (TIM_CR1_DIR | TIM_CR1_CMS_Msk)) != 0) {
        refuse("TIM8", "down or centre-aligned counting (CR1 DIR, CMS)");
    }
    if (block().DIER.stored != 0) {
        refuse("TIM8", "interrupts and DMA requests (DIER)");
    }
    const uint32_t ccer = block().CCER.stored;
    for (uint32_t channel = 1; channel <= 4; ++channel) {
        if ((ccer & (TIM_CCER_CCE(channel) | TIM_CCER_CCNE(channel))) != 0 &&
            output_mode(block(), channel) != TIM_OCM_PWM1) {
            refuse("TIM8", "an output compare mode other than PWM mode 1 (CCMR OCxM)");
        }
    }
}

void AdvancedTimer::trigger_input(uint32_t ts) {
    const uint32_t smcr = block().SMCR.stored;
    // Only a trigger on the selected input in trigger mode counts, and a trigger while a burst
    // runs is ignored.
    if ((smcr & TIM_SMCR_SMS_Msk) != TIM_SMCR_SMS_TRIGGER || (smcr & TIM_SMCR_TS_Msk) != ts) {
        return;
    }
    if (!running()) {
        cr1_ |= TIM_CR1_CEN; // trigger mode: the trigger starts the counter
        start_burst();
    }
}

void AdvancedTimer::start_burst() {
    check_settings();
    const uint64_t hz = clocks_.timer_hz(PeripheralBus::apb2);
    const uint64_t period_cycles =
        (uint64_t{block().PSC.stored & 0xFFFFu} + 1) * (uint64_t{block().ARR.stored & 0xFFFFu} + 1);
    const uint32_t periods = (block().RCR.stored & 0xFFFFu) + 1;
    const Picoseconds period_ps =
        static_cast<Picoseconds>(period_cycles * kPicosecondsPerSecond / hz);
    ++bursts_;
    if (output_enabled() && burst_listener_) {
        burst_listener_(periods, period_ps);
    }
    end_event_ = schedule_at_ps(after_cycles(now_ps(), period_cycles * periods, hz), [this] {
        end_burst();
    });
}

void AdvancedTimer::end_burst() {
    end_event_ = 0;
    // UIF lives in sr_, which SR reads and writes reach instead of the stored word.
    sr_ |= TIM_SR_UIF;
    cr1_ &= ~TIM_CR1_CEN; // one-pulse mode stops at the update event
}

uint32_t AdvancedTimer::read32(size_t offset) {
    switch (offset) {
    case kCr1:
        return cr1_;
    case kSr:
        return sr_;
    case kEgr:
        return 0;
    default:
        return *word(offset);
    }
}

void AdvancedTimer::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1: {
        const bool was_running = running();
        cr1_ = value;
        if (!was_running && running()) {
            start_burst();
        } else if (was_running && !running()) {
            // Clearing CEN stops the burst early, and no UIF is set.
            cancel(end_event_);
            end_event_ = 0;
        }
        break;
    }
    case kSr:
        sr_ &= value;
        break;
    case kEgr:
        break; // the burst reads PSC, ARR and RCR when it starts
    default:
        *word(offset) = value;
        break;
    }
}

} // namespace sim
