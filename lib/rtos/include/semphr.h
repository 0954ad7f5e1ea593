/*
 * Maps the semaphore and mutex API onto queue calls through macros, so a semaphore handle is a
 * queue handle and each macro expands to a single queue function. A give never waits, since
 * semGIVE_BLOCK_TIME is zero, and it passes NULL as the item.
 */
#pragma once
// Semaphores and mutexes, built on the queue's waiting lists (items of size zero).

#include "queue.h"

typedef QueueHandle_t SemaphoreHandle_t;

#define semGIVE_BLOCK_TIME ((TickType_t)0U)

// A binary semaphore is a queue of length 1 with items of size 0, so it is either available or
// taken and needs no storage area, hence the NULL.
#define xSemaphoreCreateBinaryStatic(pxStaticSemaphore)                                            \
    xQueueGenericCreateStatic(                                                                     \
        (UBaseType_t)1, 0, NULL, (pxStaticSemaphore), queueQUEUE_TYPE_BINARY_SEMAPHORE             \
    )
#define xSemaphoreCreateCountingStatic(uxMaxCount, uxInitialCount, pxStaticSemaphore)              \
    xQueueCreateCountingSemaphoreStatic((uxMaxCount), (uxInitialCount), (pxStaticSemaphore))
#define xSemaphoreCreateMutexStatic(pxStaticSemaphore)                                             \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (pxStaticSemaphore))
#define xSemaphoreCreateRecursiveMutexStatic(pxStaticSemaphore)                                    \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (pxStaticSemaphore))
#define vSemaphoreDelete(xSemaphore) vQueueDelete((QueueHandle_t)(xSemaphore))

#define xSemaphoreTake(xSemaphore, xBlockTime) xQueueSemaphoreTake((xSemaphore), (xBlockTime))
// The block time is zero, so a give that finds the semaphore already full returns at once instead
// of waiting for room.
#define xSemaphoreGive(xSemaphore)                                                                 \
    xQueueGenericSend((QueueHandle_t)(xSemaphore), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
// The recursive forms go with a mutex created by xSemaphoreCreateRecursiveMutexStatic; each take
// needs a matching give before another task can take the mutex.
#define xSemaphoreTakeRecursive(xMutex, xBlockTime) xQueueTakeMutexRecursive((xMutex), (xBlockTime))
#define xSemaphoreGiveRecursive(xMutex) xQueueGiveMutexRecursive((xMutex))
#define xSemaphoreTakeFromISR(xSemaphore, pxHigherPriorityTaskWoken)                               \
    xQueueReceiveFromISR((QueueHandle_t)(xSemaphore), NULL, (pxHigherPriorityTaskWoken))
#define xSemaphoreGiveFromISR(xSemaphore, pxHigherPriorityTaskWoken)                               \
    xQueueGiveFromISR((QueueHandle_t)(xSemaphore), (pxHigherPriorityTaskWoken))
// The count is the number of items queued, so it reads 1 for an available binary semaphore and 0
// for a taken one.
#define uxSemaphoreGetCount(xSemaphore) uxQueueMessagesWaiting((QueueHandle_t)(xSemaphore))
#define uxSemaphoreGetCountFromISR(xSemaphore)                                                     \
    uxQueueMessagesWaitingFromISR((QueueHandle_t)(xSemaphore))
#define xSemaphoreGetMutexHolder(xSemaphore) xQueueGetMutexHolder((xSemaphore))
#define xSemaphoreGetMutexHolderFromISR(xSemaphore) xQueueGetMutexHolderFromISR((xSemaphore))
