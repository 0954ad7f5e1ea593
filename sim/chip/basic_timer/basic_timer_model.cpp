#include "basic_timer_model.h"

#include <cstddef>

namespace sim {
namespace {
constexpr size_t kCr1 = offsetof(KoviBasicTimerRegisters, CR1);
constexpr size_t kDier = offsetof(KoviBasicTimerRegisters, DIER);
constexpr size_t kSr = offsetof(KoviBasicTimerRegisters, SR);
constexpr size_t kEgr = offsetof(KoviBasicTimerRegisters, EGR);
constexpr size_t kCnt = offsetof(KoviBasicTimerRegisters, CNT);
constexpr size_t kPsc = offsetof(KoviBasicTimerRegisters, PSC);
constexpr size_t kArr = offsetof(KoviBasicTimerRegisters, ARR);

constexpr unsigned __int128 kPicosecondsPerSecond = 1000000000000ull;

uint64_t cycles_between(Picoseconds from, Picoseconds to, uint64_t hz) {
    return static_cast<uint64_t>(
        static_cast<unsigned __int128>(to - from) * hz / kPicosecondsPerSecond
    );
}

/// The first picosecond at or after which `cycles` cycles at `hz` have passed since `from`.
Picoseconds after_cycles(Picoseconds from, uint64_t cycles, uint64_t hz) {
    return from + static_cast<Picoseconds>(
                      (static_cast<unsigned __int128>(cycles) * kPicosecondsPerSecond + hz - 1) / hz
                  );
}
} // namespace

BasicTimer::BasicTimer(uint32_t base, uint32_t irq_line, ClockTree& clocks)
    : BlockModel(base), clocks_(clocks), irq_(irq_line) {
    clocks_.subscribe(*this);
}

BasicTimer::~BasicTimer() {
    clocks_.unsubscribe(*this);
    cancel(update_event_);
}

void BasicTimer::reset(ResetKind) {
    cancel(update_event_);
    update_event_ = 0;
    cr1_ = dier_ = sr_ = psc_ = psc_preload_ = 0;
    arr_ = arr_preload_ = 0xFFFF;
    anchor_position_ = 0;
    periods_since_anchor_ = 0;
    updates_ = 0;
    update_line();
}

bool BasicTimer::running() const {
    return (cr1_ & TIM_CR1_CEN) != 0;
}

uint64_t BasicTimer::clock_hz() const {
    return clocks_.timer_hz(PeripheralBus::apb1);
}

uint64_t BasicTimer::period_cycles() const {
    return (static_cast<uint64_t>(psc_) + 1) * (static_cast<uint64_t>(arr_) + 1);
}

uint64_t BasicTimer::position_now() const {
    if (!running()) {
        return anchor_position_;
    }
    return (anchor_position_ + cycles_between(anchor_ps_, now_ps(), clock_hz())) % period_cycles();
}

void BasicTimer::anchor(uint64_t position) {
    cancel(update_event_);
    update_event_ = 0;
    anchor_ps_ = now_ps();
    anchor_position_ = position;
    periods_since_anchor_ = 0;
    schedule_next_update();
}

/// Update k after the anchor comes when k periods less the anchor's position have passed, at
/// the exact picosecond: updates follow each other at whole periods however late an access
/// delivered the previous one.
void BasicTimer::schedule_next_update() {
    if (!running()) {
        return;
    }
    const uint64_t cycles = (periods_since_anchor_ + 1) * period_cycles() - anchor_position_;
    update_ps_ = after_cycles(anchor_ps_, cycles, clock_hz());
    update_event_ = schedule_at_ps(update_ps_, [this] { on_update(); });
}

void BasicTimer::on_update() {
    update_event_ = 0;
    if ((cr1_ & TIM_CR1_UDIS) == 0) {
        ++updates_;
        sr_ |= TIM_SR_UIF;
        update_line();
        const uint64_t period = period_cycles();
        load_preloads();
        if (period_cycles() != period) {
            // The next period runs at the new length, counted from this update's exact time.
            anchor_ps_ = update_ps_;
            anchor_position_ = 0;
            periods_since_anchor_ = 0;
            if ((cr1_ & TIM_CR1_OPM) == 0) {
                schedule_next_update();
                return;
            }
        }
    }
    if ((cr1_ & TIM_CR1_OPM) != 0) {
        cr1_ &= ~TIM_CR1_CEN;
        anchor_position_ = 0;
        return;
    }
    ++periods_since_anchor_;
    schedule_next_update();
}

void BasicTimer::load_preloads() {
    psc_ = psc_preload_;
    if ((cr1_ & TIM_CR1_ARPE) != 0) {
        arr_ = arr_preload_;
    }
}

void BasicTimer::update_line() {
    irq_.set((sr_ & TIM_SR_UIF) != 0 && (dier_ & TIM_DIER_UIE) != 0);
}

void BasicTimer::clock_changing() {
    // Bring the count up to now at the old clock; the rest of the period runs at the new one.
    anchor_position_ = position_now();
    anchor_ps_ = now_ps();
    periods_since_anchor_ = 0;
    cancel(update_event_);
    update_event_ = 0;
}

void BasicTimer::clock_changed() {
    schedule_next_update();
}

bool BasicTimer::follows_time(size_t offset) const {
    return offset == kCnt;
}

uint32_t BasicTimer::read32(size_t offset) {
    switch (offset) {
    case kCr1:
        return cr1_;
    case kDier:
        return dier_;
    case kSr:
        return sr_;
    case kCnt:
        return static_cast<uint32_t>(position_now() / (static_cast<uint64_t>(psc_) + 1));
    case kPsc:
        return psc_preload_;
    case kArr:
        return arr_preload_;
    default:
        return 0;
    }
}

void BasicTimer::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1: {
        const uint64_t position = position_now();
        const bool was_running = running();
        cr1_ = value & 0x8Fu;
        if (was_running != running()) {
            anchor(position); // the counter holds its value while stopped
        }
        break;
    }
    case kDier:
        dier_ = value & TIM_DIER_UIE;
        update_line();
        break;
    case kSr:
        sr_ &= value; // write 0 to clear
        update_line();
        break;
    case kEgr:
        if ((value & TIM_EGR_UG) != 0) {
            // Counter and prescaler start again; unless UDIS, this is an update event.
            if ((cr1_ & TIM_CR1_UDIS) == 0) {
                load_preloads();
                if ((cr1_ & TIM_CR1_URS) == 0) {
                    sr_ |= TIM_SR_UIF;
                    update_line();
                }
            }
            anchor(0);
        }
        break;
    case kCnt: {
        const uint64_t count = value & 0xFFFFu;
        anchor(count <= arr_ ? count * (static_cast<uint64_t>(psc_) + 1) : 0);
        break;
    }
    case kPsc:
        psc_preload_ = value & 0xFFFFu; // reaches the counter at the next update event
        break;
    case kArr: {
        arr_preload_ = value & 0xFFFFu;
        if ((cr1_ & TIM_CR1_ARPE) == 0) {
            const uint64_t position = position_now();
            arr_ = arr_preload_;
            // A counter already past the new reload value starts its period again.
            anchor(position < period_cycles() ? position : 0);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace sim
