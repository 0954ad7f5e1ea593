// Software timers and pended function calls, run by the timer task. Commands reach the task
// through its queue, so timer state is only ever touched by the timer task itself.

#include <new>

#include "FreeRTOS.h"
#include "kernel_internal.h"
#include "queue.h"
#include "timers.h"

namespace rtos {
namespace {

// Timer is built inside a caller's StaticTimer_t, and the handle given out is the Timer's own
// address. item must stay the first member, because run_expired_timers turns a list entry straight
// back into its Timer.
struct Timer {
    ListItem item; // in the active list, sorted by expiry tick
    const char* name;
    TickType_t period;
    bool auto_reload;
    // Set by arm and cleared by disarm, so it tells whether the timer is in the active list; only
    // the timer task changes it.
    bool active;
    void* id;
    TimerCallbackFunction_t callback;
};

// xTimerCreateStatic constructs the Timer in place inside the caller's buffer, so that buffer type
// must be large enough to hold it.
static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t must hold a timer");

enum class Command : uint8_t { start, stop, change_period, reset, remove, pended_call };

// One message type carries every command. Fields a command does not use stay zero from value
// initialisation, and pended calls leave timer null.
struct Message {
    Command command;
    Timer* timer;
    uint64_t issued_tick; // start and reset count from when they were issued
    TickType_t period;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

// The queue's storage and slots are static members, so creating the queue allocates nothing.
struct TimerService {
    StaticQueue_t queue_storage;
    Message messages[configTIMER_QUEUE_LENGTH];
    QueueHandle_t queue = nullptr;
    List active; // only the timer task touches it
    TaskHandle_t task = nullptr;
};

TimerService service;

// A handle is a Timer address cast back; only null is checked.
Timer* timer_of(TimerHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<Timer*>(handle);
}

// Removing first lets a timer that is already running be re-armed without being listed twice. The
// list stays sorted by expiry tick.
void arm(Timer* timer, uint64_t expiry) {
    list_remove(timer->item);
    timer->item.value = expiry;
    timer->active = true;
    list_insert_sorted(service.active, timer->item);
}

void disarm(Timer* timer) {
    list_remove(timer->item);
    timer->active = false;
}

// now is read once, so a pass handles only the timers due by then. An auto-reload timer is
// re-armed from its previous expiry, not from now, so lateness does not shift its schedule. With
// period 10, expiry 100 and now 125, it fires for 100, 110 and 120 in this pass and stays armed
// for 130. The callback runs on the timer task, after the re-arm.
void run_expired_timers() {
    const uint64_t now = tick_now();
    while (ListItem* first = list_first(service.active)) {
        // The list is sorted, so the first entry not yet due ends the pass.
        if (first->value > now) {
            return;
        }
        auto* timer = reinterpret_cast<Timer*>(first);
        const uint64_t expiry = first->value;
        disarm(timer);
        if (timer->auto_reload) {
            arm(timer, expiry + timer->period);
        }
        timer->callback(reinterpret_cast<TimerHandle_t>(timer));
    }
}

void process(const Message& message) {
    Timer* timer = message.timer;
    switch (message.command) {
    case Command::start:
    // Start and reset count from issued_tick, so time spent waiting in the queue does not lengthen
    // the delay. Issued at 1000 with period 50 and processed at 1004, the timer expires at 1050.
    case Command::reset:
        arm(timer, message.issued_tick + timer->period);
        break;
    // The new period counts from when the command is processed, not from when it was issued.
    case Command::change_period:
        timer->period = message.period;
        arm(timer, tick_now() + timer->period);
        break;
    case Command::stop:
    // Deleting only unlinks the timer; its storage stays with the caller.
    case Command::remove:
        disarm(timer);
        break;
    // message.timer is null for a pended call and is not used here.
    case Command::pended_call:
        message.function(message.parameter1, message.parameter2);
        break;
    }
}

// Gives the receive timeout. With nothing armed it is portMAX_DELAY, so the task sleeps until a
// command arrives. When the first timer is already due it is 0, so the receive does not block.
TickType_t ticks_to_next_expiry() {
    ListItem* first = list_first(service.active);
    if (first == nullptr) {
        return portMAX_DELAY;
    }
    const uint64_t now = tick_now();
    return first->value > now ? static_cast<TickType_t>(first->value - now) : 0;
}

void timer_task(void*) {
    for (;;) {
        Message message;
        // Blocks until a command arrives or the earliest timer comes due.
        if (xQueueReceive(service.queue, &message, ticks_to_next_expiry()) == pdPASS) {
            // Timers that came due while the task waited fire before the command can change them.
            run_expired_timers();
            process(message);
            // Drains the rest of the queue without blocking.
            while (xQueueReceive(service.queue, &message, 0) == pdPASS) {
                process(message);
            }
        }
        // Runs after a timeout and also after commands, because those may have armed timers that
        // are already due.
        run_expired_timers();
    }
}

/// Timers may be created and started before the scheduler runs: the queue exists from the first.
void create_command_queue() {
    // xTimerCreateStatic and xTimerCreateTimerTask both call this, so only the first call sets up
    // the list and the queue.
    if (service.queue != nullptr) {
        return;
    }
    list_init(service.active);
    service.queue = xQueueCreateStatic(
        configTIMER_QUEUE_LENGTH,
        sizeof(Message),
        reinterpret_cast<uint8_t*>(service.messages),
        &service.queue_storage
    );
}

BaseType_t send(const Message& message, TickType_t ticks) {
    configASSERT(service.queue != nullptr);
    // A task cannot block before the scheduler runs, so the wait is dropped and a full queue fails
    // at once.
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) {
        ticks = 0;
    }
    return xQueueSend(service.queue, &message, ticks);
}

// Never waits. woken reports, as xQueueSendFromISR does, whether a higher-priority task was
// unblocked.
BaseType_t send_from_isr(const Message& message, BaseType_t* woken) {
    configASSERT(service.queue != nullptr);
    return xQueueSendFromISR(service.queue, &message, woken);
}

// Stamps issued_tick with the caller's time, which start and reset count from.
Message timer_message(Command command, TimerHandle_t handle, TickType_t period = 0) {
    Message message{};
    message.command = command;
    message.timer = timer_of(handle);
    message.issued_tick = tick_now();
    message.period = period;
    return message;
}

} // namespace
} // namespace rtos

using namespace rtos;

extern "C" {

// The task's memory comes from the application through vApplicationGetTimerTaskMemory. Returns
// pdFAIL when the task was not created.
BaseType_t xTimerCreateTimerTask(void) {
    create_command_queue();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    service.task = xTaskCreateStatic(
        timer_task,
        configTIMER_SERVICE_TASK_NAME,
        depth,
        nullptr,
        configTIMER_TASK_PRIORITY,
        stack,
        tcb
    );
    return service.task != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(
    const char* const pcTimerName,
    const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload,
    void* const pvTimerID,
    TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer
) {
    configASSERT(pxTimerBuffer != nullptr && pxCallbackFunction != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    create_command_queue();
    // Value initialisation leaves the timer inactive; it runs only after a start command is
    // processed.
    auto* timer = new (pxTimerBuffer) Timer{};
    timer->name = pcTimerName;
    timer->period = xTimerPeriodInTicks;
    timer->auto_reload = xAutoReload != pdFALSE;
    timer->id = pvTimerID;
    timer->callback = pxCallbackFunction;
    return reinterpret_cast<TimerHandle_t>(timer);
}

// Each of these returns whether the command was queued. The timer itself changes only when the
// timer task processes the command.
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send(timer_message(Command::start, xTimer), xTicksToWait);
}
BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send(timer_message(Command::stop, xTimer), xTicksToWait);
}
BaseType_t
xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait) {
    // A zero period is rejected before queueing, as it is at creation.
    configASSERT(xNewPeriod > 0);
    return send(timer_message(Command::change_period, xTimer, xNewPeriod), xTicksToWait);
}
BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send(timer_message(Command::reset, xTimer), xTicksToWait);
}
BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send(timer_message(Command::remove, xTimer), xTicksToWait);
}
BaseType_t xTimerStartFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return send_from_isr(timer_message(Command::start, xTimer), pxHigherPriorityTaskWoken);
}
BaseType_t xTimerStopFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return send_from_isr(timer_message(Command::stop, xTimer), pxHigherPriorityTaskWoken);
}
BaseType_t xTimerChangePeriodFromISR(
    TimerHandle_t xTimer, TickType_t xNewPeriod, BaseType_t* pxHigherPriorityTaskWoken
) {
    configASSERT(xNewPeriod > 0);
    return send_from_isr(
        timer_message(Command::change_period, xTimer, xNewPeriod), pxHigherPriorityTaskWoken
    );
}
BaseType_t xTimerResetFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken) {
    return send_from_isr(timer_message(Command::reset, xTimer), pxHigherPriorityTaskWoken);
}

// Reflects only commands already processed, so it can still read false right after xTimerStart
// returns.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    CriticalSection lock;
    return timer_of(xTimer)->active ? pdTRUE : pdFALSE;
}
void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    CriticalSection lock;
    return timer_of(xTimer)->id;
}
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    CriticalSection lock;
    timer_of(xTimer)->id = pvNewID;
}
const char* pcTimerGetName(TimerHandle_t xTimer) {
    return timer_of(xTimer)->name;
}
TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return timer_of(xTimer)->period;
}
// Returns the stored 64-bit expiry narrowed to TickType_t. disarm leaves that value, so a stopped
// timer still reports its last expiry.
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    return static_cast<TickType_t>(timer_of(xTimer)->item.value);
}
// Takes effect the next time the timer expires in run_expired_timers.
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    CriticalSection lock;
    timer_of(xTimer)->auto_reload = xAutoReload != pdFALSE;
}
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(service.task != nullptr);
    return service.task;
}

// The function runs on the timer task, in queue order with the timer commands.
BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    TickType_t xTicksToWait
) {
    configASSERT(xFunctionToPend != nullptr);
    Message message{};
    message.command = Command::pended_call;
    message.function = xFunctionToPend;
    message.parameter1 = pvParameter1;
    message.parameter2 = ulParameter2;
    return send(message, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend,
    void* pvParameter1,
    uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken
) {
    configASSERT(xFunctionToPend != nullptr);
    Message message{};
    message.command = Command::pended_call;
    message.function = xFunctionToPend;
    message.parameter1 = pvParameter1;
    message.parameter2 = ulParameter2;
    return send_from_isr(message, pxHigherPriorityTaskWoken);
}

} // extern "C"
