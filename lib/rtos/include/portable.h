#pragma once
// The kernel's port: its types and macros (portmacro.h) and the functions the portable kernel
// calls. Each platform's port (port/<platform>/) implements all of them.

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

/// Creates the execution context of a new task (not run yet) on its stack of `stack_depth` words.
void* pvPortCreateTaskContext(
    TaskFunction_t code,
    void* parameters,
    const char* name,
    StackType_t* stack,
    uint32_t stack_depth
);
/// Ends a task's context; a running task's context ends at its next switch.
void vPortDeleteTaskContext(void* context);
/// Deepest stack use of a task's context so far, in bytes.
size_t xPortTaskStackUsedBytes(void* context);
/// Waits for an interrupt (idle task with nothing to run). `xTimeoutsPending` is pdFALSE when no
/// task waits with a time-out: a tick alone can then wake nobody.
void vPortIdleWait(BaseType_t xTimeoutsPending);

#ifdef __cplusplus
}
#endif
