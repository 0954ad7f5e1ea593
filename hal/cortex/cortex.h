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

typedef enum {
    KoviHalCortexJumpDFU = 0,   ///< the system boot-loader at 0x0BF90000
    KoviHalCortexJumpSRAM = 1,  ///< an image in RAM at 0x20000000
    KoviHalCortexJumpFlash = 2, ///< the image in internal flash at 0x08000000
} KoviHalCortexJumpType;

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
/// Leaves this image for another: interrupts off and cleared, the tick stopped, the cache off,
/// the vector table moved to the image, then kovi_hal_cortex_switch. Does not return; a jump
/// that does stops the system with "Jump failed".
KOVI_CORE_NORETURN void kovi_hal_cortex_jump(KoviHalCortexJumpType jump_type);
/// The start address of an image; any other type stops the system with "Invalid parameter".
uint32_t kovi_hal_cortex_resolve_jump_address(KoviHalCortexJumpType jump_type);
/// Starts the image at `address` with its own stack pointer and reset entry (its first two
/// words), the base priority and control register cleared.
void kovi_hal_cortex_switch(void* address);

#ifdef __cplusplus
}
#endif
