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
} // namespace

BasicTimer::BasicTimer(uint32_t base, uint32_t irq_line) : BlockModel(base), irq_line_(irq_line) {}

BasicTimer::~BasicTimer() {
    if (update_event_ != 0) {
        cancel(update_event_);
    }
}

uint64_t BasicTimer::period_ns() const {
    const uint64_t ticks = (static_cast<uint64_t>(psc_) + 1) * (static_cast<uint64_t>(arr_) + 1);
    return ticks * 1000000000ull / core_frequency();
}

uint32_t BasicTimer::count_now() const {
    if ((cr1_ & TIM_CR1_CEN) == 0) {
        return 0;
    }
    const uint64_t tick_ns = (static_cast<uint64_t>(psc_) + 1) * 1000000000ull / core_frequency();
    return static_cast<uint32_t>(
        ((now() - counting_since_) / (tick_ns == 0 ? 1 : tick_ns)) %
        (static_cast<uint64_t>(arr_) + 1)
    );
}

void BasicTimer::restart() {
    if (update_event_ != 0) {
        cancel(update_event_);
        update_event_ = 0;
    }
    counting_since_ = now();
    schedule_next_update();
}

/// Updates follow each other at exact multiples of the period from the start, however late an
/// access delivered the previous one.
void BasicTimer::schedule_next_update() {
    if ((cr1_ & TIM_CR1_CEN) != 0 && arr_ != 0) {
        update_event_ = schedule_at(counting_since_ + period_ns(), [this] { on_update(); });
    }
}

void BasicTimer::on_update() {
    update_event_ = 0;
    ++updates_;
    sr_ |= TIM_SR_UIF;
    if ((dier_ & TIM_DIER_UIE) != 0) {
        raise_irq(irq_line_);
    }
    if ((cr1_ & TIM_CR1_OPM) != 0) {
        cr1_ &= ~TIM_CR1_CEN;
        return;
    }
    counting_since_ += period_ns();
    schedule_next_update();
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
        return count_now();
    case kPsc:
        return psc_;
    case kArr:
        return arr_;
    default:
        return 0;
    }
}

void BasicTimer::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1: {
        const bool was_running = (cr1_ & TIM_CR1_CEN) != 0;
        cr1_ = value & 0x8Fu;
        if (was_running != ((cr1_ & TIM_CR1_CEN) != 0)) {
            restart();
        }
        break;
    }
    case kDier:
        dier_ = value & TIM_DIER_UIE;
        break;
    case kSr:
        sr_ &= value; // write 0 to clear
        break;
    case kEgr:
        if ((value & TIM_EGR_UG) != 0) {
            restart(); // re-initialises the counter and loads the prescaler
        }
        break;
    case kPsc:
        psc_ = value & 0xFFFFu;
        break;
    case kArr:
        arr_ = value & 0xFFFFu;
        break;
    default:
        break;
    }
}

} // namespace sim
