#pragma once
// The kernel's glue to the processor: the tick and the idle task's sleep.

#ifdef __cplusplus
extern "C" {
#endif

/// Called by the system tick exception; reaches the kernel once the scheduler runs.
void kovi_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
