#pragma once
// Power: the device reset, the co-processor's reset into normal operation or its boot-loader,
// and whether the processor may sleep.

#include <stdbool.h>
#include <stdint.h>

#include <hal/registers/cortex_core.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /// Requests to keep the processor from sleeping; sleep is allowed while it is 0.
    volatile uint8_t insomnia;
} KoviHalPower;

extern KoviHalPower kovi_hal_power;

/// Restarts the device at once.
KOVI_CORE_NORETURN void kovi_hal_power_reset(void);
/// Resets the co-processor (reset line PA4 low for 20 ms) into normal operation or, with
/// `to_dfu`, into its UART boot-loader (boot-mode line PC7 held low through the reset and 150 ms
/// after it); both pins are released to analog mode afterwards.
void kovi_hal_power_reset_917(bool to_dfu);
/// Whether the processor may sleep: no insomnia request is held.
bool kovi_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
