#pragma once
// The image's entry: the reset entry the boot code starts, the chip's system set-up it calls
// first, and the system's main.

#include <core/check.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The clock tree back on the reset oscillator and the vector table at this image's.
void SystemInit(void);
/// The entry the boot code jumps to: SystemInit, then main; never returns.
KOVI_NORETURN void Reset_Handler(void);
#ifndef __cplusplus
/// The runtime and the HAL's early phase, the "Init" thread, the scheduler; never returns
/// ("Kernel is Dead" should the scheduler return).
int main(void);
#endif

#ifdef __cplusplus
}
#endif
