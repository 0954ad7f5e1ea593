#pragma once
// The core clock as firmware knows it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Core clock frequency in hertz; 4 MHz out of reset, raised by the clock set-up.
extern uint32_t SystemCoreClock;
/// Recomputes SystemCoreClock from the clock controller's configuration; the clock set-up calls
/// it after every change of the system clock.
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif
