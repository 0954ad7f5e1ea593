// Queues, and the semaphores and mutexes built on them: a semaphore is a queue of items of size
// zero whose count is the semaphore's count; a mutex is a binary semaphore with an owner and
// priority inheritance.

#include <cstring>
#include <new>

#include "FreeRTOS.h"
#include "kernel_internal.h"
#include "queue.h"
#include "semphr.h"

namespace rtos {
namespace {

// A ring of length slots, each item_size bytes, in caller-owned storage, with count items starting
// at read_index. Semaphores and mutexes have item_size 0 and no storage, so only count moves.
// Senders and receivers hold the tasks blocked on full and empty. Holder and recursion matter only
// for mutexes. The whole record is built inside the caller's StaticQueue_t.
struct Queue {
    uint8_t* storage;
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;
    UBaseType_t read_index; // the oldest item
    List senders;
    List receivers;
    uint8_t type;
    Tcb* holder;
    UBaseType_t recursion;
};

static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t must hold a queue");

Queue* queue_of(QueueHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<Queue*>(handle);
}

bool is_mutex(const Queue* queue) {
    return queue->type == queueQUEUE_TYPE_MUTEX || queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// The index wraps modulo length, so callers may pass read_index plus count past the end. For
// example, length 4, read_index 3 and count 2 give slot 1.
uint8_t* slot(Queue* queue, UBaseType_t index) {
    return queue->storage + (index % queue->length) * queue->item_size;
}

/// Stores one item; returns true when releasing a mutex dropped its holder's priority.
bool store_item(Queue* queue, const void* item, BaseType_t position) {
    // With item_size 0 only the count rises, and giving back a held mutex clears its holder first.
    // Otherwise the item is copied to the front, over the oldest item, or to the back.
    bool priority_dropped = false;
    if (queue->item_size == 0) {
        if (is_mutex(queue) && queue->holder != nullptr) {
            priority_dropped = disinherit_priority(queue->holder);
            queue->holder = nullptr;
        }
    } else if (position == queueSEND_TO_FRONT) {
        // Adding length before subtracting keeps the unsigned index from going below zero. For
        // example, length 4 and read_index 0 give 3, so the new item becomes the oldest.
        queue->read_index = (queue->read_index + queue->length - 1) % queue->length;
        std::memcpy(slot(queue, queue->read_index), item, queue->item_size);
    } else if (position == queueOVERWRITE && queue->count == queue->length) {
        // A full overwrite only happens on a queue of length 1, as xQueueGenericSend asserts. The
        // slot at read_index therefore holds the single item, and the count must not rise, hence
        // the early return.
        std::memcpy(slot(queue, queue->read_index), item, queue->item_size);
        return false;
    } else {
        std::memcpy(slot(queue, queue->read_index + queue->count), item, queue->item_size);
    }
    ++queue->count;
    return priority_dropped;
}

// With remove false this is a peek: the oldest item is copied and nothing changes. A null buffer
// or zero item size skips the copy but still consumes the item.
void take_item(Queue* queue, void* buffer, bool remove) {
    if (queue->item_size != 0 && buffer != nullptr) {
        std::memcpy(buffer, slot(queue, queue->read_index), queue->item_size);
    }
    if (!remove) {
        return;
    }
    if (queue->item_size != 0) {
        queue->read_index = (queue->read_index + 1) % queue->length;
    }
    --queue->count;
    // Before any task exists start-up code takes mutexes too: taken, but without a holder.
    if (is_mutex(queue) && current_task() != nullptr) {
        queue->holder = current_task();
        ++queue->holder->mutexes_held;
    }
}

/// The mutex is taken, and by the caller: the running task, or start-up code before any task
/// exists (a mutex it takes has no holder).
bool held_by_caller(const Queue* queue) {
    // A count of 0 means the mutex is taken. Before any task exists, both holder and
    // current_task() are null, so start-up code matches as the caller.
    return queue->count == 0 && queue->holder == current_task();
}

bool has_room(const Queue* queue, BaseType_t position) {
    // An overwrite always has room, because it replaces the oldest item when the queue is full.
    return queue->count < queue->length || position == queueOVERWRITE;
}

// Clears only the run-time state; storage, length, item_size and type stay as created.
void initialise(Queue* queue) {
    queue->count = 0;
    queue->read_index = 0;
    queue->holder = nullptr;
    queue->recursion = 0;
    list_init(queue->senders);
    list_init(queue->receivers);
}

/// Receive, peek and semaphore take from a task.
BaseType_t receive(Queue* queue, void* buffer, TickType_t ticks, bool remove) {
    configASSERT(!(buffer == nullptr && queue->item_size != 0));
    configASSERT(!(ticks != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    // The deadline is fixed once before the loop, so each wake-up and retry spends the same total
    // wait rather than starting it over.
    const Deadline deadline = deadline_after(ticks);
    bool inherited = false;
    for (;;) {
        CriticalSection lock;
        if (queue->count > 0) {
            take_item(queue, buffer, remove);
            // A removal frees a slot, so a blocked sender may go on. A peek leaves the item in
            // place, so another blocked reader may also see it.
            const bool switch_due =
                remove ? wake_first(queue->senders) : wake_first(queue->receivers);
            yield_or_flag(switch_due, nullptr);
            return pdPASS;
        }
        if (ticks == 0 || deadline_passed(deadline)) {
            // A time-out after this task raised the holder's priority lowers it again. It keeps
            // only what the receivers still waiting need.
            if (inherited) {
                disinherit_after_timeout(queue->holder, highest_waiting_priority(queue->receivers));
            }
            return errQUEUE_EMPTY;
        }
        // Before blocking on a taken mutex, the holder inherits the waiter's priority so it can
        // finish and give the mutex back.
        if (is_mutex(queue)) {
            inherit_priority(queue->holder);
            inherited = true;
        }
        // After waking, the loop checks the queue again, since another task may have taken the
        // item first.
        block_current(&queue->receivers, deadline);
    }
}

// Never blocks, and refuses mutexes because an interrupt cannot be a holder. A peek wakes no one,
// since it frees no room.
BaseType_t receive_from_isr(Queue* queue, void* buffer, BaseType_t* woken, bool remove) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    configASSERT(!is_mutex(queue));
    InterruptMask mask;
    if (queue->count == 0) {
        return pdFAIL;
    }
    take_item(queue, buffer, remove);
    if (remove) {
        yield_or_flag(wake_first(queue->senders), woken);
    }
    return pdPASS;
}

} // namespace
} // namespace rtos

using namespace rtos;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(
    const UBaseType_t uxQueueLength,
    const UBaseType_t uxItemSize,
    uint8_t* pucQueueStorage,
    StaticQueue_t* pxStaticQueue,
    const uint8_t ucQueueType
) {
    // A queue needs storage exactly when its items have a size; semaphores and mutexes pass no
    // storage and item size 0.
    configASSERT(uxQueueLength > 0 && pxStaticQueue != nullptr);
    configASSERT((pucQueueStorage == nullptr) == (uxItemSize == 0));
    auto* queue = new (pxStaticQueue) Queue{};
    queue->storage = pucQueueStorage;
    queue->length = uxQueueLength;
    queue->item_size = uxItemSize;
    queue->type = ucQueueType;
    initialise(queue);
    return reinterpret_cast<QueueHandle_t>(queue);
}

QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t handle = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    // For a mutex, count 1 means free and 0 means taken.
    queue_of(handle)->count = 1; // a new mutex is free
    return handle;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(
    const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount, StaticQueue_t* pxStaticQueue
) {
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t handle = xQueueGenericCreateStatic(
        uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE
    );
    queue_of(handle)->count = uxInitialCount;
    return handle;
}

void vQueueDelete(QueueHandle_t xQueue) {
    Queue* queue = queue_of(xQueue);
    configASSERT(list_empty(queue->senders) && list_empty(queue->receivers));
    // The storage and the record belong to the caller, so deleting only clears the length. No task
    // may still be waiting.
    queue->length = 0;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    Queue* queue = queue_of(xQueue);
    CriticalSection lock;
    queue->count = 0;
    queue->read_index = 0;
    // A plain reset empties the queue but keeps the waiting tasks. A reset of a new queue also
    // clears the holder, the recursion and both waiting lists.
    if (xNewQueue == pdFALSE) {
        // Writers waiting for room can go on.
        yield_or_flag(wake_first(queue->senders), nullptr);
    } else {
        initialise(queue);
    }
    return pdPASS;
}

BaseType_t xQueueGenericSend(
    QueueHandle_t xQueue,
    const void* const pvItemToQueue,
    TickType_t xTicksToWait,
    const BaseType_t xCopyPosition
) {
    Queue* queue = queue_of(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && queue->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && queue->length != 1));
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    // Only the task holding a mutex may give it back. A mutex taken by start-up code has no holder
    // and is not checked.
    if (is_mutex(queue) && queue->holder != nullptr) {
        configASSERT(queue->holder == current_task());
    }
    const Deadline deadline = deadline_after(xTicksToWait);
    for (;;) {
        CriticalSection lock;
        if (has_room(queue, xCopyPosition)) {
            const bool priority_dropped = store_item(queue, pvItemToQueue, xCopyPosition);
            const bool switch_due = wake_first(queue->receivers);
            // Giving back a mutex can drop the holder below a task it woke or below one already
            // ready, so either result calls for a switch.
            yield_or_flag(switch_due || priority_dropped, nullptr);
            return pdPASS;
        }
        if (xTicksToWait == 0 || deadline_passed(deadline)) {
            return errQUEUE_FULL;
        }
        block_current(&queue->senders, deadline);
    }
}

BaseType_t xQueueGenericSendFromISR(
    QueueHandle_t xQueue,
    const void* const pvItemToQueue,
    BaseType_t* const pxHigherPriorityTaskWoken,
    const BaseType_t xCopyPosition
) {
    Queue* queue = queue_of(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && queue->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && queue->length != 1));
    configASSERT(!is_mutex(queue));
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    InterruptMask mask;
    if (!has_room(queue, xCopyPosition)) {
        return errQUEUE_FULL;
    }
    // The priority result is ignored because mutexes are excluded above.
    store_item(queue, pvItemToQueue, xCopyPosition);
    yield_or_flag(wake_first(queue->receivers), pxHigherPriorityTaskWoken);
    return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken) {
    // Giving a semaphore sends an item of no data to the back.
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    return receive(queue_of(xQueue), pvBuffer, xTicksToWait, true);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    return receive(queue_of(xQueue), pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xQueue);
    configASSERT(queue->item_size == 0);
    return receive(queue, nullptr, xTicksToWait, true);
}

BaseType_t xQueueReceiveFromISR(
    QueueHandle_t xQueue, void* const pvBuffer, BaseType_t* const pxHigherPriorityTaskWoken
) {
    return receive_from_isr(queue_of(xQueue), pvBuffer, pxHigherPriorityTaskWoken, true);
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer) {
    return receive_from_isr(queue_of(xQueue), pvBuffer, nullptr, false);
}

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue) {
    InterruptMask mask;
    return queue_of(xQueue)->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue) {
    return uxQueueMessagesWaiting(xQueue);
}

UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue) {
    InterruptMask mask;
    const Queue* queue = queue_of(xQueue);
    return queue->length - queue->count;
}

BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue) {
    return uxQueueMessagesWaiting(xQueue) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue) {
    return uxQueueSpacesAvailable(xQueue) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // A holder taking again only counts the extra level and leaves the mutex's count at 0.
    if (held_by_caller(queue)) {
        ++queue->recursion;
        return pdPASS;
    }
    const BaseType_t taken = receive(queue, nullptr, xTicksToWait, true);
    if (taken == pdPASS) {
        queue->recursion = 1;
    }
    return taken;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (!held_by_caller(queue)) {
        return pdFAIL;
    }
    // Only the last give releases the mutex. For example, after three takes, the third give sends.
    // That send cannot block, because a taken mutex has count 0 and length 1.
    if (--queue->recursion == 0) {
        (void)xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    InterruptMask mask;
    const Queue* queue = queue_of(xSemaphore);
    // Any other kind of queue reports no holder.
    return is_mutex(queue) ? reinterpret_cast<TaskHandle_t>(queue->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    return xQueueGetMutexHolder(xSemaphore);
}

} // extern "C"
