/*
 * Declares the task API: static creation into stack and control-block storage from the caller,
 * delays, priorities, scheduler control, time-out tracking, thread-local slots and notifications.
 * A TaskHandle_t is an opaque pointer to a task control block. The notification macros forward to
 * a few generic functions, filling in tskDEFAULT_INDEX_TO_NOTIFY and NULL for outputs they do not
 * need. The last group is what the port calls on each tick and at each switch, followed by the
 * hooks the application provides.
 */
#pragma once
// Tasks, scheduling, ticks, task notifications and thread-local pointers.

#ifndef INC_FREERTOS_H
#include "FreeRTOS.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tskTaskControlBlock* TaskHandle_t;

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

// Tells xTaskGenericNotify how to change the slot's value. eSetBits ORs ulValue in. eIncrement
// adds one and ignores ulValue, which is why the Give macros pass 0. eSetValueWithOverwrite always
// stores ulValue. eSetValueWithoutOverwrite stores it only when no notification is pending in that
// slot.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite
} eNotifyAction;

// The answer eTaskConfirmSleepModeStatus gives a port about to stop the tick: abort the sleep,
// sleep until the next wake time, or sleep with no tick deadline because no task waits with a
// time-out.
typedef enum { eAbortSleep = 0, eStandardSleep, eNoTasksWaitingTimeout } eSleepModeStatus;

// Filled by vTaskSetTimeOutState and read by xTaskCheckForTimeOut. The overflow count keeps a
// wrapped tick count from being mistaken for elapsed time.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

// The idle task's priority, the lowest; larger numbers are more urgent.
#define tskIDLE_PRIORITY ((UBaseType_t)0U)

// Values returned by xTaskGetSchedulerState. taskSCHEDULER_SUSPENDED is 0, so compare against
// these names rather than testing the result for truth.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// The interrupt-side pair returns the previous mask, which must be passed back to
// taskEXIT_CRITICAL_FROM_ISR so that nested sections restore the right level.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

/* Creation and deletion. */
TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const uint32_t ulStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    StackType_t* const puxStackBuffer,
    StaticTask_t* const pxTaskBuffer
);
void vTaskDelete(TaskHandle_t xTaskToDelete);

/* Delays. */
void vTaskDelay(const TickType_t xTicksToDelay);
// Wakes at *pxPreviousWakeTime + xTimeIncrement and advances *pxPreviousWakeTime by the increment,
// so the period does not drift: with 100 and 10, the wakes fall at 110, 120, 130 however long each
// iteration ran. Returns pdFALSE when that time had already passed and the task did not block.
BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement);
// The do-while(0) wrapper makes the macro behave as one statement after an unbraced if; the result
// is discarded.
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement)                                        \
    do {                                                                                           \
        (void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement));                             \
    } while (0)
// Makes a blocked task ready before its time-out, and its wait then reports a time-out. Returns
// pdFAIL when the task was not blocked.
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);

/* Priorities and state. */
UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
// Returns pdTRUE when the resumed task is more urgent than the interrupted one, so the interrupt
// should request a switch on exit.
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

/* Scheduler. */
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
// Stops task switches without masking interrupts. Calls nest, and each needs a matching
// xTaskResumeAll, which returns pdTRUE when it has already yielded.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

/* Information. */
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);

/* Thread-local pointers (configNUM_THREAD_LOCAL_STORAGE_POINTERS slots). */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

/* Time-outs for code that waits in several steps. */
void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut);
// Returns pdTRUE once the time in *pxTicksToWait has passed since vTaskSetTimeOutState. Otherwise
// it reduces *pxTicksToWait to what remains, so a wait made in several steps keeps one total
// budget. Example: a budget of 50 set at tick 1000 and checked at tick 1030 leaves 20.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait);

/* Task notifications (configTASK_NOTIFICATION_ARRAY_ENTRIES slots). */
BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue
);
// Same actions as xTaskGenericNotify, for interrupts. *pxHigherPriorityTaskWoken becomes pdTRUE
// when the notified task is more urgent than the interrupted one, and the interrupt should then
// request a switch.
BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken
);
// The interrupt-side form of eIncrement; it returns nothing because an increment is always
// applied.
void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, BaseType_t* pxHigherPriorityTaskWoken
);
// Clears ulBitsToClearOnEntry unless a notification is already pending, then waits for one. It
// stores the value in *pulNotificationValue before clearing ulBitsToClearOnExit, and returns
// pdFALSE on a time-out.
BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait
);
// Uses the slot as a counting semaphore and returns the count before the exit step, 0 on a
// time-out. With xClearCountOnExit it zeroes the count; without it the count drops by one.
// Example: a count of 3 returns 3 and leaves 0 or 2.
uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait
);
// Returns pdTRUE when a pending notification was discarded.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
// Returns the value before the clear, so passing 0 bits only reads it.
uint32_t ulTaskGenericNotifyValueClear(
    TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear
);

// The slot used by every macro without the Indexed suffix.
#define tskDEFAULT_INDEX_TO_NOTIFY 0
#define xTaskNotify(xTaskToNotify, ulValue, eAction)                                               \
    xTaskGenericNotify((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction)                       \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue)               \
    xTaskGenericNotify(                                                                            \
        (xTaskToNotify),                                                                           \
        tskDEFAULT_INDEX_TO_NOTIFY,                                                                \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        (pulPreviousNotifyValue)                                                                   \
    )
#define xTaskNotifyAndQueryIndexed(                                                                \
    xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotifyValue                       \
)                                                                                                  \
    xTaskGenericNotify(                                                                            \
        (xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotifyValue)         \
    )
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)             \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        tskDEFAULT_INDEX_TO_NOTIFY,                                                                \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        NULL,                                                                                      \
        (pxHigherPriorityTaskWoken)                                                                \
    )
#define xTaskNotifyIndexedFromISR(                                                                 \
    xTaskToNotify, uxIndexToNotify, ulValue, eAction, pxHigherPriorityTaskWoken                    \
)                                                                                                  \
    xTaskGenericNotifyFromISR(                                                                     \
        (xTaskToNotify),                                                                           \
        (uxIndexToNotify),                                                                         \
        (ulValue),                                                                                 \
        (eAction),                                                                                 \
        NULL,                                                                                      \
        (pxHigherPriorityTaskWoken)                                                                \
    )
#define xTaskNotifyGive(xTaskToNotify)                                                             \
    xTaskGenericNotify((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify)                                     \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken)                           \
    vTaskGenericNotifyGiveFromISR(                                                                 \
        (xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (pxHigherPriorityTaskWoken)                   \
    )
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken)   \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(                                                                           \
    ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait                  \
)                                                                                                  \
    xTaskGenericNotifyWait(                                                                        \
        tskDEFAULT_INDEX_TO_NOTIFY,                                                                \
        (ulBitsToClearOnEntry),                                                                    \
        (ulBitsToClearOnExit),                                                                     \
        (pulNotificationValue),                                                                    \
        (xTicksToWait)                                                                             \
    )
#define xTaskNotifyWaitIndexed(                                                                    \
    uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait \
)                                                                                                  \
    xTaskGenericNotifyWait(                                                                        \
        (uxIndexToWaitOn),                                                                         \
        (ulBitsToClearOnEntry),                                                                    \
        (ulBitsToClearOnExit),                                                                     \
        (pulNotificationValue),                                                                    \
        (xTicksToWait)                                                                             \
    )
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait)                                          \
    ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait)                  \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask)                                                               \
    xTaskGenericNotifyStateClear((xTask), tskDEFAULT_INDEX_TO_NOTIFY)
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear)                                        \
    xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear)                                               \
    ulTaskGenericNotifyValueClear((xTask), tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear)                        \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

/* Port interface: the tick and the switch. */
BaseType_t xTaskIncrementTick(void);
// The port calls this at each switch to choose the most urgent ready task as the next to run.
void vTaskSwitchContext(void);
eSleepModeStatus eTaskConfirmSleepModeStatus(void);
// Moves the tick count forward by xTicksToJump after the port slept with the tick stopped, so
// delays and time-outs still count the time slept.
void vTaskStepTick(TickType_t xTicksToJump);

/* Application hooks. */
void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer,
    StackType_t** ppxIdleTaskStackBuffer,
    uint32_t* pulIdleTaskStackSize
);
#if configUSE_TASK_SWITCHED_IN_HOOK == 1
/// Called with the lowest address of the stack of the task about to run.
void vApplicationTaskSwitchedIn(StackType_t* pxStackBase);
#endif

#ifdef __cplusplus
}
#endif
