#pragma once
// Processor-core services: early set-up of the debug, flash and cache blocks, busy-wait delays
// and time-outs measured on the cycle counter, and the system reset.

#include <stdbool.h>
#include <stdint.h>

#include <hal/registers/cortex_core.h>
#include <hal/registers/system_core_clock.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start; ///< cycle counter at creation
    uint32_t value; ///< time-out in cycles
} KoviHalCortexTimer;

/// Debug trace and monitor on, the cycle counter zeroed and running, flash prefetch on, the
/// instruction cache direct-mapped and enabled. First thing after reset.
void kovi_hal_cortex_init_early(void);
/// Waits actively for `microseconds` on the debug unit's cycle counter (DWT), which
/// kovi_hal_cortex_init_early starts; the wait is exact across the counter's wrap.
void kovi_hal_cortex_delay_us(uint32_t microseconds);
/// A time-out of `timeout_us` starting now.
KoviHalCortexTimer kovi_hal_cortex_timer_get(uint32_t timeout_us);
bool kovi_hal_cortex_timer_is_expired(KoviHalCortexTimer timer);
/// The processor's system reset request.
KOVI_CORE_NORETURN void kovi_hal_cortex_system_reset(void);

#ifdef __cplusplus
}
#endif
