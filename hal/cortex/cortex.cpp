#include "cortex.h"

#include <core/check.h>
#include <hal/registers/cortex_core.h>

namespace {

uint32_t cycles_for(uint32_t microseconds) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000;
    // A product that does not fit the 32-bit counter would wait for a wrong, shorter time.
    kovi_check(cycles_per_us == 0 || microseconds <= UINT32_MAX / cycles_per_us);
    return microseconds * cycles_per_us;
}

} // namespace

KoviHalCortexTimer kovi_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    return {kovi_core_get_cycle_count(), value};
}

bool kovi_hal_cortex_timer_is_expired(KoviHalCortexTimer timer) {
    // Unsigned difference: correct across one wrap of the counter.
    return kovi_core_get_cycle_count() - timer.start >= timer.value;
}

void kovi_hal_cortex_delay_us(uint32_t microseconds) {
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(microseconds);
    while (!kovi_hal_cortex_timer_is_expired(timer)) {
    }
}
