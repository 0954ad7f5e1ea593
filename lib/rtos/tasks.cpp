// Tasks and the scheduler: ready lists per priority, round robin among equals, the tick with its
// delayed tasks, scheduler suspension, notifications and thread-local pointers.

#include <algorithm>
#include <cstring>
#include <new>

#include "FreeRTOS.h"
#include "kernel_internal.h"
#include "task.h"
#include "timers.h"

namespace rtos {
namespace {

// Each task control block is built with placement new inside the caller's StaticTask_t buffer, so
// that buffer must be large enough and aligned enough to hold a Tcb.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t must hold a task control block");
static_assert(
    alignof(Tcb) <= alignof(StaticTask_t), "StaticTask_t must align a task control block"
);
static_assert(configMAX_PRIORITIES <= 32, "priorities 0 to 31");

// All scheduler state lives in this single global instance. A task's state_item sits in exactly
// one of ready, delayed, blocked_forever or suspended. Its event_item sits in a waiter list or in
// pending_ready.
struct Scheduler {
    List ready[configMAX_PRIORITIES];
    List delayed;         // sorted by wake tick
    List blocked_forever; // blocked without a deadline
    List suspended;
    List pending_ready; // woken while the scheduler was suspended (linked by event_item)
    Tcb* current = nullptr;
    Tcb* idle = nullptr;
    // The 64-bit count lets deadlines be compared without wrap handling. API calls return it
    // truncated to TickType_t.
    uint64_t tick = 0;
    // This is the nesting depth of vTaskSuspendAll. Ready lists are left untouched until
    // xTaskResumeAll brings it back to zero.
    UBaseType_t suspended_depth = 0;
    // Counts ticks that arrived while the scheduler was suspended. xTaskResumeAll replays them one
    // at a time.
    TickType_t pended_ticks = 0;
    // Records a switch that was due but could not happen yet, for example while suspended. It is
    // cleared only by vTaskSwitchContext.
    bool yield_pending = false;
    bool running = false;
    bool lists_ready = false;
    UBaseType_t task_count = 0;
};

Scheduler scheduler;

// A null handle means the calling task. Before the scheduler starts, that is whichever task
// xTaskCreateStatic last made current.
Tcb* tcb_of(TaskHandle_t handle) {
    return handle != nullptr ? reinterpret_cast<Tcb*>(handle) : scheduler.current;
}
TaskHandle_t handle_of(Tcb* tcb) {
    return reinterpret_cast<TaskHandle_t>(tcb);
}

// Both xTaskCreateStatic and vTaskStartScheduler call this. The flag stops a second call from
// re-initialising lists that already hold tasks.
void initialise_lists() {
    if (scheduler.lists_ready) {
        return;
    }
    for (List& list : scheduler.ready) {
        list_init(list);
    }
    list_init(scheduler.delayed);
    list_init(scheduler.blocked_forever);
    list_init(scheduler.suspended);
    list_init(scheduler.pending_ready);
    scheduler.lists_ready = true;
}

/// Waiting lists put the most urgent task first.
uint64_t urgency_rank(UBaseType_t priority) {
    // Sorted lists keep smaller values first, so a higher priority gets a smaller rank. With
    // configMAX_PRIORITIES of 5, priority 4 ranks 1 and priority 0 ranks 5. A valid priority never
    // ranks 0.
    return configMAX_PRIORITIES - priority;
}

/// The running task is the last of its ready list (selection moves it there), so a task made
/// ready at the same priority runs before the running task's next turn.
void add_ready(Tcb* task) {
    task->state = TaskState::ready;
    List& list = scheduler.ready[task->priority];
    Tcb* running = scheduler.current;
    // Example: if ready[2] holds [B, A] with A running, readying C gives [B, C, A]. Without the
    // running task in this list, the task is simply appended.
    if (running != nullptr && running != task && running->state_item.container == &list) {
        list_insert_before(running->state_item, task->state_item);
    } else {
        list_append(list, task->state_item);
    }
}

bool more_urgent_than_current(const Tcb* task) {
    // The test is strictly greater, so a task of equal priority waits for the next tick or yield
    // instead of preempting at once.
    return scheduler.current != nullptr && task->priority > scheduler.current->priority;
}

/// Moves a task between priorities, keeping its place in whichever list it is in.
void change_priority(Tcb* task, UBaseType_t priority) {
    task->priority = priority;
    // A waiter list is ordered by rank, so the item is taken out and re-sorted under its new rank.
    // pending_ready is plain FIFO, so there only the stored rank is updated, for later use.
    if (task->event_item.container != nullptr &&
        task->event_item.container != &scheduler.pending_ready) {
        List* waiters = task->event_item.container;
        list_remove(task->event_item);
        task->event_item.value = urgency_rank(priority);
        list_insert_sorted(*waiters, task->event_item);
    } else {
        task->event_item.value = urgency_rank(priority);
    }
    // A ready task is re-queued through add_ready so it lands in the list of its new priority. A
    // blocked task's state_item stays where it is, since the delayed list is keyed by wake tick
    // rather than priority.
    if (task->state == TaskState::ready && task->state_item.container != &scheduler.pending_ready) {
        list_remove(task->state_item);
        add_ready(task);
    }
}

void select_next_task() {
    // The scan runs from the highest priority down. The first task found is rotated to the tail
    // and made current, which gives round robin among equals: [A, B] picks A and becomes [B, A].
    // If every list is empty, current is left unchanged.
    for (int priority = configMAX_PRIORITIES - 1; priority >= 0; --priority) {
        List& list = scheduler.ready[priority];
        if (!list_empty(list)) {
            ListItem* first = list_first(list);
            list_remove(*first);
            list_append(list, *first);
            scheduler.current = first->owner;
            return;
        }
    }
}

void move_pending_ready_tasks() {
    // Tasks are drained in the order they were woken. Unlike unblock, an equal priority also
    // requests a yield, because add_ready has already placed the woken task ahead of the running
    // one. This needs current to be non-null.
    while (ListItem* item = list_first(scheduler.pending_ready)) {
        Tcb* task = item->owner;
        list_remove(*item);
        add_ready(task);
        if (task->priority >= scheduler.current->priority) {
            scheduler.yield_pending = true;
        }
    }
}

void notify_switched_in() {
#if configUSE_TASK_SWITCHED_IN_HOOK == 1
    vApplicationTaskSwitchedIn(scheduler.current->stack);
#endif
}

TickType_t expected_idle_ticks() {
    // Returns 0 unless the idle task is running alone at idle priority. With nothing delayed it
    // returns portMAX_DELAY. Otherwise it returns the ticks until the earliest wake, for example
    // tick 100 and wake 130 give 30. The cap at portMAX_DELAY - 1 keeps a finite wait from reading
    // as forever.
    if (scheduler.current->priority > tskIDLE_PRIORITY ||
        scheduler.ready[tskIDLE_PRIORITY].count > 1) {
        return 0;
    }
    ListItem* first = list_first(scheduler.delayed);
    if (first == nullptr) {
        return portMAX_DELAY;
    }
    const uint64_t ticks = first->value - scheduler.tick;
    return ticks >= portMAX_DELAY ? portMAX_DELAY - 1 : static_cast<TickType_t>(ticks);
}

void idle_task(void*) {
    for (;;) {
        // Another ready task at idle priority gets the processor each time round the loop.
        if (scheduler.ready[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();
        }
#if configUSE_TICKLESS_IDLE == 1
        if (expected_idle_ticks() >= configEXPECTED_IDLE_TIME_BEFORE_SLEEP) {
            // The estimate is taken again while suspended, because a task may have become ready or
            // delayed between the first check and the suspension.
            vTaskSuspendAll();
            const TickType_t expected = expected_idle_ticks();
            if (expected >= configEXPECTED_IDLE_TIME_BEFORE_SLEEP) {
                portSUPPRESS_TICKS_AND_SLEEP(expected);
            }
            (void)xTaskResumeAll();
        }
#endif
        // Nothing else can become ready without an interrupt.
        if (scheduler.current->priority == tskIDLE_PRIORITY &&
            scheduler.ready[tskIDLE_PRIORITY].count == 1 && list_empty(scheduler.pending_ready)) {
            // The flag tells the port whether any task is waiting on a wake tick.
            vPortIdleWait(list_empty(scheduler.delayed) ? pdFALSE : pdTRUE);
        }
    }
}

void copy_name(Tcb* task, const char* name) {
    // Zero-filling, then copying at most size - 1 bytes, keeps the name terminated even when
    // pcName is too long. A null name leaves it empty.
    std::memset(task->name, 0, sizeof task->name);
    if (name != nullptr) {
        std::strncpy(task->name, name, sizeof task->name - 1);
    }
}

} // namespace

/* ---- internals shared with the other objects ---- */

Tcb* current_task() {
    return scheduler.current;
}
uint64_t tick_now() {
    return scheduler.tick;
}
bool in_interrupt() {
    return xPortIsInsideInterrupt() != pdFALSE;
}

Deadline deadline_after(TickType_t ticks) {
    // portMAX_DELAY means no deadline. Otherwise the deadline is absolute: at tick 1000, a wait of
    // 50 gives {false, 1050}.
    if (ticks == portMAX_DELAY) {
        return {true, 0};
    }
    return {false, scheduler.tick + ticks};
}

bool deadline_passed(const Deadline& deadline) {
    // An aborted wait is reported as a timeout exactly once, because the flag is consumed here.
    if (scheduler.current->delay_aborted) {
        scheduler.current->delay_aborted = false;
        return true;
    }
    return !deadline.forever && scheduler.tick >= deadline.tick;
}

void block_current(List* waiters, const Deadline& deadline) {
    // Callers in this file hold a CriticalSection around this call. The task leaves its ready list
    // and may join a waiter list sorted by urgency. It then goes to blocked_forever or to delayed,
    // where it is sorted by wake tick.
    configASSERT(scheduler.running && scheduler.suspended_depth == 0 && !in_interrupt());
    Tcb* task = scheduler.current;
    list_remove(task->state_item);
    task->state = TaskState::blocked;
    if (waiters != nullptr) {
        task->event_item.value = urgency_rank(task->priority);
        list_insert_sorted(*waiters, task->event_item);
    }
    if (deadline.forever) {
        list_append(scheduler.blocked_forever, task->state_item);
    } else {
        task->state_item.value = deadline.tick;
        list_insert_sorted(scheduler.delayed, task->state_item);
    }
    portYIELD_WITHIN_API();
}

bool unblock(Tcb* task) {
    // The task leaves both lists before either path below, so it can be in neither a waiter list
    // nor the delayed list afterwards.
    list_remove(task->event_item);
    list_remove(task->state_item);
    // While the scheduler is suspended the ready lists are left alone. The task is queued on
    // pending_ready through its event_item, and xTaskResumeAll moves it later; no switch is
    // reported.
    if (scheduler.suspended_depth != 0) {
        task->state = TaskState::ready;
        list_append(scheduler.pending_ready, task->event_item);
        return false;
    }
    add_ready(task);
    const bool switch_due = more_urgent_than_current(task);
    if (switch_due) {
        scheduler.yield_pending = true;
    }
    return switch_due;
}

bool wake_first(List& waiters) {
    ListItem* first = list_first(waiters);
    // Waiters are ordered by urgency, so this wakes the highest-priority waiter. An empty list
    // returns false.
    return first != nullptr && unblock(first->owner);
}

void yield_or_flag(bool switch_due, BaseType_t* higher_priority_task_woken) {
    if (!switch_due) {
        return;
    }
    // From an interrupt, a switch is only reported through the out flag, which may be null. In a
    // task it happens at once.
    if (in_interrupt()) {
        if (higher_priority_task_woken != nullptr) {
            *higher_priority_task_woken = pdTRUE;
        }
    } else {
        portYIELD_WITHIN_API();
    }
}

void inherit_priority(Tcb* holder) {
    Tcb* task = scheduler.current;
    // Only the effective priority is raised; base_priority is kept so it can be restored later. A
    // null holder or a holder that is not lower is left alone.
    if (holder != nullptr && holder->priority < task->priority) {
        change_priority(holder, task->priority);
    }
}

bool disinherit_priority(Tcb* holder) {
    configASSERT(holder == scheduler.current);
    // The holder keeps an inherited priority until it has given back every mutex. Example: base 1,
    // raised to 3, holding 2 mutexes. The first give keeps 3; the second restores 1 and returns
    // true so the caller can yield.
    configASSERT(holder->mutexes_held > 0);
    --holder->mutexes_held;
    if (holder->priority != holder->base_priority && holder->mutexes_held == 0) {
        change_priority(holder, holder->base_priority);
        return true;
    }
    return false;
}

void disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting) {
    if (holder == nullptr) {
        return;
    }
    // Example: base 1, currently 4, highest remaining waiter 2, gives 2. With no waiters left, the
    // idle priority makes this fall back to the base.
    const UBaseType_t priority = std::max(holder->base_priority, highest_waiting);
    // Only a holder of this one mutex can be sure no other mutex needs the higher priority.
    if (priority != holder->priority && holder->mutexes_held == 1) {
        change_priority(holder, priority);
    }
}

UBaseType_t highest_waiting_priority(List& waiters) {
    ListItem* first = list_first(waiters);
    // The waiter list is sorted by urgency, so its first item belongs to the highest-priority
    // waiter. An empty list yields the idle priority.
    return first != nullptr ? first->owner->priority : tskIDLE_PRIORITY;
}

} // namespace rtos

using namespace rtos;

extern "C" {

TaskHandle_t xTaskCreateStatic(
    TaskFunction_t pxTaskCode,
    const char* const pcName,
    const uint32_t ulStackDepth,
    void* const pvParameters,
    UBaseType_t uxPriority,
    StackType_t* const puxStackBuffer,
    StaticTask_t* const pxTaskBuffer
) {
    configASSERT(pxTaskCode != nullptr && puxStackBuffer != nullptr && pxTaskBuffer != nullptr);
    configASSERT(ulStackDepth > 0);
    configASSERT(uxPriority < configMAX_PRIORITIES);
    initialise_lists();
    // Tcb{} value-initialises the block. The owner links set next let list walks get from an item
    // back to its task.
    auto* task = new (pxTaskBuffer) Tcb{};
    task->state_item.owner = task;
    task->event_item.owner = task;
    task->priority = uxPriority;
    task->base_priority = uxPriority;
    task->event_item.value = urgency_rank(uxPriority);
    task->stack = puxStackBuffer;
    task->stack_depth = ulStackDepth;
    copy_name(task, pcName);
    task->port_context = pvPortCreateTaskContext(
        pxTaskCode, pvParameters, task->name, task->stack, task->stack_depth
    );

    bool switch_due = false;
    {
        InterruptMask mask;
        ++scheduler.task_count;
        // Before the scheduler runs, current follows the highest-priority task created so far. The
        // >= makes the latest of equal priority win, so that task is the one the port starts
        // first.
        if (scheduler.current == nullptr ||
            (!scheduler.running && task->priority >= scheduler.current->priority)) {
            scheduler.current = task;
        }
        add_ready(task);
        // Creating a task never switches before start. Afterwards, only a strictly higher priority
        // than the running task does.
        switch_due = scheduler.running && more_urgent_than_current(task);
    }
    if (switch_due) {
        portYIELD_WITHIN_API();
    }
    return handle_of(task);
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    bool self = false;
    {
        CriticalSection lock;
        Tcb* task = tcb_of(xTaskToDelete);
        configASSERT(task != nullptr && task->state != TaskState::deleted);
        // The task is removed from every list before it is marked deleted. Its Tcb and stack stay
        // in the caller's buffers, and only the port context is handed back.
        list_remove(task->state_item);
        list_remove(task->event_item);
        task->state = TaskState::deleted;
        --scheduler.task_count;
        self = task == scheduler.current;
        vPortDeleteTaskContext(task->port_context);
        if (self) {
            // A task may delete itself only while the scheduler runs unsuspended, because it must
            // switch away straight after.
            configASSERT(scheduler.running && scheduler.suspended_depth == 0);
            portYIELD_WITHIN_API();
        }
    }
}

void vTaskDelay(const TickType_t xTicksToDelay) {
    // A zero delay only gives the turn to other ready tasks of equal priority.
    if (xTicksToDelay == 0) {
        taskYIELD();
        return;
    }
    CriticalSection lock;
    block_current(nullptr, deadline_after(xTicksToDelay));
}

BaseType_t xTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement) {
    configASSERT(pxPreviousWakeTime != nullptr && xTimeIncrement > 0);
    CriticalSection lock;
    const auto now = static_cast<TickType_t>(scheduler.tick);
    // The previous wake is advanced by the increment in 32-bit arithmetic. Example: previous 100,
    // increment 50 and now 120 give wake 150 and a 30-tick delay. With now at 170 there is no
    // delay and pdFALSE is returned, but the stored wake still moves to 150.
    const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    bool should_delay = false;
    if (now < *pxPreviousWakeTime) {
        // The tick count wrapped since the previous wake.
        should_delay = wake < *pxPreviousWakeTime && wake > now;
    } else {
        should_delay = wake < *pxPreviousWakeTime || wake > now;
    }
    *pxPreviousWakeTime = wake;
    if (should_delay) {
        // wake - now is computed modulo TickType_t, so it stays correct when wake has wrapped past
        // zero.
        block_current(nullptr, deadline_after(wake - now));
    }
    return should_delay ? pdTRUE : pdFALSE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
    CriticalSection lock;
    Tcb* task = tcb_of(xTask);
    if (task->state != TaskState::blocked) {
        return pdFAIL;
    }
    // The flag is set only for a task sitting in a list, and its wait then ends as a timeout
    // through deadline_passed or xTaskCheckForTimeOut.
    task->delay_aborted =
        task->event_item.container != nullptr || task->state_item.container != nullptr;
    if (unblock(task)) {
        portYIELD_WITHIN_API();
    }
    return pdPASS;
}

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    CriticalSection lock;
    return tcb_of(xTask)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask) {
    InterruptMask mask;
    return tcb_of(xTask)->priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    CriticalSection lock;
    Tcb* task = tcb_of(xTask);
    if (task->base_priority == uxNewPriority) {
        return;
    }
    bool switch_due = false;
    if (task != scheduler.current) {
        // A switch is due if another task rises above the running one, or if the running task
        // drops below its current effective priority.
        switch_due = scheduler.current != nullptr && uxNewPriority > scheduler.current->priority;
    } else {
        switch_due = uxNewPriority < task->priority;
    }
    // While the task holds an inherited priority, only a raise above it shows at once.
    const bool inheriting = task->priority != task->base_priority;
    // Example: base 1 raised to 3 by inheritance. Setting 2 stores the base and keeps 3 until
    // disinheritance restores 2, while setting 5 takes effect at once.
    task->base_priority = uxNewPriority;
    if (!inheriting || uxNewPriority > task->priority) {
        change_priority(task, uxNewPriority);
    }
    if (switch_due && scheduler.running) {
        portYIELD_WITHIN_API();
    }
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    CriticalSection lock;
    Tcb* task = tcb_of(xTask);
    // The running task is stored as ready, so it is told apart from the rest by being current.
    if (task == scheduler.current && task->state == TaskState::ready) {
        return eRunning;
    }
    switch (task->state) {
    case TaskState::ready:
        return eReady;
    case TaskState::blocked:
        return eBlocked;
    case TaskState::suspended:
        return eSuspended;
    case TaskState::deleted:
        return eDeleted;
    }
    return eInvalid;
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    CriticalSection lock;
    Tcb* task = tcb_of(xTaskToSuspend);
    list_remove(task->state_item);
    list_remove(task->event_item);
    task->state = TaskState::suspended;
    // Cancelling a pending notification wait means a later notify only stores its value, because
    // wake_notified requires the waiting state.
    for (NotifyState& state : task->notify_state) {
        if (state == NotifyState::waiting) {
            state = NotifyState::idle;
        }
    }
    list_append(scheduler.suspended, task->state_item);
    if (task == scheduler.current) {
        if (scheduler.running) {
            configASSERT(scheduler.suspended_depth == 0);
            portYIELD_WITHIN_API();
        } else {
            // Before start, the suspended task cannot stay current, so another ready task is
            // chosen to be the first to run.
            scheduler.current = nullptr;
            select_next_task();
        }
    }
}

namespace {
bool resume(Tcb* task) {
    // Only a suspended task other than the caller can be resumed. The return value says whether it
    // outranks the running task, and it is always false while the scheduler is suspended.
    if (task == nullptr || task == scheduler.current || task->state != TaskState::suspended) {
        return false;
    }
    return unblock(task);
}
} // namespace

void vTaskResume(TaskHandle_t xTaskToResume) {
    CriticalSection lock;
    if (resume(reinterpret_cast<Tcb*>(xTaskToResume))) {
        portYIELD_WITHIN_API();
    }
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    InterruptMask mask;
    // A true result tells the interrupt handler to request a context switch on exit.
    return resume(reinterpret_cast<Tcb*>(xTaskToResume)) ? pdTRUE : pdFALSE;
}

void vTaskStartScheduler(void) {
    initialise_lists();
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    // The idle task's control block and stack come from the application, just like any other
    // static task.
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_depth);
    scheduler.idle = reinterpret_cast<Tcb*>(xTaskCreateStatic(
        idle_task, configIDLE_TASK_NAME, idle_depth, nullptr, tskIDLE_PRIORITY, idle_stack, idle_tcb
    ));
#if configUSE_TIMERS == 1
    configASSERT(xTimerCreateTimerTask() == pdPASS);
#endif
    portDISABLE_INTERRUPTS();
    // Interrupts stay disabled from here until the port starts the first task, and the count is
    // reset to 0 beforehand.
    scheduler.tick = 0;
    scheduler.running = true;
    notify_switched_in();
    (void)xPortStartScheduler();
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    scheduler.running = false;
    vPortEndScheduler();
}

void vTaskSuspendAll(void) {
    InterruptMask mask;
    // Calls nest. Each one must be matched by an xTaskResumeAll before the ready lists are touched
    // again.
    ++scheduler.suspended_depth;
}

BaseType_t xTaskResumeAll(void) {
    bool yielded = false;
    {
        CriticalSection lock;
        configASSERT(scheduler.suspended_depth > 0);
        // Only the outermost resume does any work. Pending tasks are readied first, and the pended
        // ticks are then replayed through xTaskIncrementTick, which now counts them. Three pended
        // ticks advance the tick three times, each time waking any delayed tasks that are due.
        if (--scheduler.suspended_depth == 0 && scheduler.task_count > 0) {
            move_pending_ready_tasks();
            while (scheduler.pended_ticks > 0) {
                --scheduler.pended_ticks;
                if (xTaskIncrementTick() != pdFALSE) {
                    scheduler.yield_pending = true;
                }
            }
            if (scheduler.yield_pending && scheduler.running) {
                yielded = true;
                portYIELD_WITHIN_API();
            }
        }
    }
    return yielded ? pdTRUE : pdFALSE;
}

BaseType_t xTaskGetSchedulerState(void) {
    if (!scheduler.running) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return scheduler.suspended_depth == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

TickType_t xTaskGetTickCount(void) {
    CriticalSection lock;
    // The 64-bit count is truncated to TickType_t, so the value wraps even though the internal
    // count does not.
    return static_cast<TickType_t>(scheduler.tick);
}

TickType_t xTaskGetTickCountFromISR(void) {
    InterruptMask mask;
    return static_cast<TickType_t>(scheduler.tick);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return scheduler.task_count;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    Tcb* task = tcb_of(xTaskToQuery);
    configASSERT(task != nullptr);
    // The returned pointer refers into the task's own block and is valid as long as that buffer
    // is.
    return task->name;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    // Used bytes are rounded up to whole stack words. With 4-byte words, 130 bytes counts as 33
    // words, so a depth of 100 leaves 67. Use at or beyond the depth reports 0.
    const size_t used_words =
        (xPortTaskStackUsedBytes(task->port_context) + sizeof(StackType_t) - 1) /
        sizeof(StackType_t);
    return used_words < task->stack_depth ? task->stack_depth - used_words : 0;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return handle_of(scheduler.current);
}
TaskHandle_t xTaskGetIdleTaskHandle(void) {
    configASSERT(scheduler.idle != nullptr);
    return handle_of(scheduler.idle);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    // An out-of-range index is ignored here, and the getter returns nullptr for one.
    if (xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        tcb_of(xTaskToSet)->local_storage[xIndex] = pvValue;
    }
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        return nullptr;
    }
    return tcb_of(xTaskToQuery)->local_storage[xIndex];
}

void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut) {
    configASSERT(pxTimeOut != nullptr);
    CriticalSection lock;
    // The 64-bit tick is split, with the high 32 bits in xOverflowCount and the low bits in
    // xTimeOnEntering.
    pxTimeOut->xOverflowCount = static_cast<BaseType_t>(scheduler.tick >> 32);
    pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(scheduler.tick);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr && pxTicksToWait != nullptr);
    CriticalSection lock;
    // An aborted delay counts as a timeout and leaves nothing to wait.
    if (scheduler.current->delay_aborted) {
        scheduler.current->delay_aborted = false;
        *pxTicksToWait = 0;
        return pdTRUE;
    }
    // An infinite wait never times out.
    if (*pxTicksToWait == portMAX_DELAY) {
        return pdFALSE;
    }
    const uint64_t entered =
        (static_cast<uint64_t>(pxTimeOut->xOverflowCount) << 32) | pxTimeOut->xTimeOnEntering;
    const uint64_t elapsed = scheduler.tick - entered;
    // When time remains, the wait is shortened and the entry point moved to now, so the next check
    // measures from here. Example: entered at 1000, now 1030 and a wait of 100 leave 70, with the
    // entry moved to 1030.
    if (elapsed < *pxTicksToWait) {
        *pxTicksToWait -= static_cast<TickType_t>(elapsed);
        pxTimeOut->xOverflowCount = static_cast<BaseType_t>(scheduler.tick >> 32);
        pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(scheduler.tick);
        return pdFALSE;
    }
    *pxTicksToWait = 0;
    return pdTRUE;
}

/* ---- notifications ---- */

namespace {
bool apply_notification(
    Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous
) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous != nullptr) {
        *previous = task->notify_value[index];
    }
    const NotifyState before = task->notify_state[index];
    // Every action marks the slot received, including a refused write without overwrite.
    task->notify_state[index] = NotifyState::received;
    switch (action) {
    case eSetBits:
        task->notify_value[index] |= value;
        break;
    case eIncrement:
        ++task->notify_value[index];
        break;
    case eSetValueWithOverwrite:
        task->notify_value[index] = value;
        break;
    case eSetValueWithoutOverwrite:
        // A notification still unread blocks this write. The value is kept and false is returned.
        if (before == NotifyState::received) {
            return false;
        }
        task->notify_value[index] = value;
        break;
    case eNoAction:
        break;
    }
    return true;
}

/// Wakes a task that was waiting for a notification; true when a switch is due.
bool wake_notified(Tcb* task, NotifyState before) {
    // Only a task that was waiting on this slot, and is still blocked, is woken.
    return before == NotifyState::waiting && task->state == TaskState::blocked && unblock(task);
}
} // namespace

BaseType_t xTaskGenericNotify(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue
) {
    configASSERT(xTaskToNotify != nullptr);
    CriticalSection lock;
    Tcb* task = tcb_of(xTaskToNotify);
    // The state is read before apply_notification marks it received, so that the waiting state is
    // still visible.
    const NotifyState before = task->notify_state[uxIndexToNotify];
    const bool applied =
        apply_notification(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue);
    if (wake_notified(task, before)) {
        portYIELD_WITHIN_API();
    }
    return applied ? pdPASS : pdFAIL;
}

BaseType_t xTaskGenericNotifyFromISR(
    TaskHandle_t xTaskToNotify,
    UBaseType_t uxIndexToNotify,
    uint32_t ulValue,
    eNotifyAction eAction,
    uint32_t* pulPreviousNotificationValue,
    BaseType_t* pxHigherPriorityTaskWoken
) {
    configASSERT(xTaskToNotify != nullptr);
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    InterruptMask mask;
    Tcb* task = tcb_of(xTaskToNotify);
    const NotifyState before = task->notify_state[uxIndexToNotify];
    const bool applied =
        apply_notification(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue);
    if (wake_notified(task, before) && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return applied ? pdPASS : pdFAIL;
}

void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, BaseType_t* pxHigherPriorityTaskWoken
) {
    (void)xTaskGenericNotifyFromISR(
        xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken
    );
}

BaseType_t xTaskGenericNotifyWait(
    UBaseType_t uxIndexToWaitOn,
    uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit,
    uint32_t* pulNotificationValue,
    TickType_t xTicksToWait
) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = scheduler.current;
    {
        CriticalSection lock;
        // A notification received before the call returns at once without clearing entry bits.
        // Otherwise the slot waits, and blocks only when a timeout was given.
        if (task->notify_state[uxIndexToWaitOn] != NotifyState::received) {
            task->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
            task->notify_state[uxIndexToWaitOn] = NotifyState::waiting;
            if (xTicksToWait > 0) {
                block_current(nullptr, deadline_after(xTicksToWait));
            }
        }
    }
    // This section runs once the task is back, whether through a notification, a timeout or an
    // abort. The abort flag is dropped because nothing else here reads it.
    CriticalSection lock;
    task->delay_aborted = false;
    if (pulNotificationValue != nullptr) {
        *pulNotificationValue = task->notify_value[uxIndexToWaitOn];
    }
    const bool received = task->notify_state[uxIndexToWaitOn] == NotifyState::received;
    if (received) {
        // Exit bits are cleared only when a notification actually arrived.
        task->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
    }
    task->notify_state[uxIndexToWaitOn] = NotifyState::idle;
    return received ? pdTRUE : pdFALSE;
}

uint32_t ulTaskGenericNotifyTake(
    UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait
) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = scheduler.current;
    {
        CriticalSection lock;
        // Only a zero count blocks the task.
        if (task->notify_value[uxIndexToWaitOn] == 0) {
            task->notify_state[uxIndexToWaitOn] = NotifyState::waiting;
            if (xTicksToWait > 0) {
                block_current(nullptr, deadline_after(xTicksToWait));
            }
        }
    }
    CriticalSection lock;
    task->delay_aborted = false;
    const uint32_t value = task->notify_value[uxIndexToWaitOn];
    if (value != 0) {
        // The count before the change is returned, and 0 means the wait timed out. Example: with a
        // count of 3, clearing gives 0, decrementing gives 2, and both return 3.
        task->notify_value[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    task->notify_state[uxIndexToWaitOn] = NotifyState::idle;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    CriticalSection lock;
    Tcb* task = tcb_of(xTask);
    // Fails when no notification is pending; a pending one is discarded.
    if (task->notify_state[uxIndexToClear] != NotifyState::received) {
        return pdFAIL;
    }
    task->notify_state[uxIndexToClear] = NotifyState::idle;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(
    TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear
) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    CriticalSection lock;
    Tcb* task = tcb_of(xTask);
    const uint32_t before = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return before;
}

/* ---- port interface ---- */

BaseType_t xTaskIncrementTick(void) {
    // Ticks during suspension are only counted, and xTaskResumeAll replays them.
    if (scheduler.suspended_depth != 0) {
        ++scheduler.pended_ticks;
        return pdFALSE;
    }
    bool switch_due = false;
    const uint64_t tick = ++scheduler.tick;
    // Every delayed task whose wake tick has been reached is woken in wake order. Its event_item
    // is unlinked too, so a timed-out waiter also leaves its wait queue.
    while (ListItem* first = list_first(scheduler.delayed)) {
        if (first->value > tick) {
            break;
        }
        Tcb* task = first->owner;
        list_remove(task->state_item);
        list_remove(task->event_item);
        add_ready(task);
        if (task->priority >= scheduler.current->priority) {
            switch_due = true;
        }
    }
#if configUSE_PREEMPTION == 1 && configUSE_TIME_SLICING == 1
    // Time slicing: another ready task at the running task's priority asks for a switch on every
    // tick.
    if (scheduler.ready[scheduler.current->priority].count > 1) {
        switch_due = true;
    }
#endif
    if (scheduler.yield_pending) {
        switch_due = true;
    }
    return switch_due ? pdTRUE : pdFALSE;
}

void vTaskSwitchContext(void) {
    // A switch requested while suspended is deferred, and yield_pending makes xTaskResumeAll
    // perform it later.
    if (scheduler.suspended_depth != 0) {
        scheduler.yield_pending = true;
        return;
    }
    scheduler.yield_pending = false;
    // The C library keeps one errno: it leaves with the task that stops and comes back with the
    // task that runs.
    int* const c_library_errno = piPortErrnoLocation();
    scheduler.current->saved_errno = *c_library_errno;
    select_next_task();
    *c_library_errno = scheduler.current->saved_errno;
    notify_switched_in();
}

eSleepModeStatus eTaskConfirmSleepModeStatus(void) {
    // A task woken while suspended, a deferred switch, or a pended tick means there is work to do,
    // so sleep is abandoned.
    if (!list_empty(scheduler.pending_ready) || scheduler.yield_pending ||
        scheduler.pended_ticks != 0) {
        return eAbortSleep;
    }
    return eStandardSleep;
}

void vTaskStepTick(TickType_t xTicksToJump) {
    InterruptMask mask;
    ListItem* first = list_first(scheduler.delayed);
    // After tickless sleep, the count jumps without waking anyone. The jump must not pass the
    // earliest wake tick, or that task would be late.
    configASSERT(first == nullptr || scheduler.tick + xTicksToJump <= first->value);
    scheduler.tick += xTicksToJump;
}

} // extern "C"
