#pragma once
// Processor-core services: busy-wait delays and time-outs measured on the cycle counter.

#include <stdbool.h>
#include <stdint.h>

#include <hal/registers/system_core_clock.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start; ///< cycle counter at creation
    uint32_t value; ///< time-out in cycles
} KoviHalCortexTimer;

/// Waits actively for `microseconds` on the cycle counter.
void kovi_hal_cortex_delay_us(uint32_t microseconds);
/// A time-out of `timeout_us` starting now.
KoviHalCortexTimer kovi_hal_cortex_timer_get(uint32_t timeout_us);
bool kovi_hal_cortex_timer_is_expired(KoviHalCortexTimer timer);

#ifdef __cplusplus
}
#endif
