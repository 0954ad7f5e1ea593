#pragma once
// The kernel's glue to the processor: the tick, the idle task's tick-less sleep and the stack
// guard of the running thread.

#ifdef __cplusplus
extern "C" {
#endif

/// Logs "Init OK"; the early phase calls it once the kernel can be used.
void kovi_hal_os_init(void);
/// Called by the system tick exception; reaches the kernel once the scheduler runs.
void kovi_hal_os_tick(void);
/// The system tick exception's entry.
void KoviSysTick_Handler(void);

#ifdef __cplusplus
}
#endif
