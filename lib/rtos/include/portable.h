#pragma once
// The port's types and macros, and the port functions the portable kernel calls.

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Starts the first task; returns only if the scheduler could not start.
BaseType_t xPortStartScheduler(void);
void vPortEndScheduler(void);

/// Allocation is the runtime's heap; the kernel itself never calls these.
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);

#ifdef __cplusplus
}
#endif
