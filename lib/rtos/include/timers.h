/*
 * Declares software timers and pended calls, both run in one timer task. Calls from tasks and
 * interrupts only post commands to that task's queue. The task applies the commands and runs
 * callbacks in its own context, so a slow callback holds up every other timer.
 * xTimerCreateTimerTask starts the task when the scheduler starts.
 */
#pragma once
// Software timers and pended function calls, both run by the timer task "TimersSrv".

#ifndef INC_FREERTOS_H
#include "FreeRTOS.h"
#endif
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tmrTimerControl* TimerHandle_t;
// The callback receives the expired timer's handle, so one callback can serve several timers told
// apart by their IDs.
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void*, uint32_t);

TimerHandle_t xTimerCreateStatic(
    const char* const pcTimerName,
    const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload,
    void* const pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer
);

/// Commands go through the timer task's queue; xTicksToWait bounds the wait for room in it.
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait);
BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait);
// The FromISR forms cannot wait for room in the queue; they return pdFAIL when it is full.
BaseType_t xTimerStartFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerStopFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerChangePeriodFromISR(
    TimerHandle_t xTimer, TickType_t xNewPeriod, BaseType_t* pxHigherPriorityTaskWoken
);
BaseType_t xTimerResetFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
void* pvTimerGetTimerID(const TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
const char* pcTimerGetName(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

/// Runs xFunctionToPend(pvParameter1, ulParameter2) in the timer task.
BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    TickType_t xTicksToWait
);
// Lets an interrupt defer work to task context. pdFAIL means the queue was full and the function
// will not run.
BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken
);

/* Kernel-internal: created by the scheduler start. */
BaseType_t xTimerCreateTimerTask(void);

// The buffers returned here must outlive the scheduler, for example static arrays, because the
// timer task runs from them.
void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer,
    StackType_t** ppxTimerTaskStackBuffer,
    uint32_t* pulTimerTaskStackSize
);

#ifdef __cplusplus
}
#endif
