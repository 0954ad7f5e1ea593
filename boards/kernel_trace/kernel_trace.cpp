// The kernel trace (kernel_trace.h). Each phase is driven by "main" at the top priority; the
// other tasks only run when main blocks, and every line they print follows from who is ready at
// what priority at that moment, never from how long anything takes.

#include "kernel_trace.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

#include "FreeRTOS.h"
#include "queue.h"
#include "semphr.h"
#include "task.h"
#include "timers.h"

namespace {

// Main outranks every test task, so each of them runs only while main is blocked. The checker, at
// main + 1, is the one exception.
constexpr UBaseType_t kMainPriority = 10;
// The inheritance phase needs kLow < kMid < kHigh; low must read kHigh while it holds the mutex
// that high waits on.
constexpr UBaseType_t kHigh = 4;
constexpr UBaseType_t kMid = 3;
constexpr UBaseType_t kLow = 2;
// The consumer and irq-wait outrank the phase tasks but stay below main. The FPU and errno pairs
// share one priority so taskYIELD hands over between them.
constexpr UBaseType_t kConsumerPriority = 5;
constexpr UBaseType_t kInterruptWaiterPriority = 6;
constexpr UBaseType_t kSharedPriority = 7;
// irq-wait takes the semaphore five times; at a 2000 µs period that is about 10 ms of timer
// interrupts.
constexpr uint32_t kTimerInterrupts = 5;
constexpr uint32_t kTimerPeriodUs = 2000;
// Twenty rounds give sums of 0.25×20 = 5 and 1.5×20 = 30, both exact in float, so the check can
// compare with ==.
constexpr int kFpuRounds = 20;

// Cleared by any failed expect and read once, after the errno phase.
bool passed = true;

// Prefixes each line with the running task's name, left-aligned in 8 columns. If the text
// overflows the 120-byte buffer, the length is clipped to the 119 characters actually written.
void trace(const char* format, ...) {
    char line[120];
    int length = snprintf(line, sizeof line, "%-8s ", pcTaskGetName(nullptr));
    va_list args;
    va_start(args, format);
    length += vsnprintf(line + length, sizeof line - static_cast<size_t>(length), format, args);
    va_end(args);
    if (length >= static_cast<int>(sizeof line)) {
        length = sizeof line - 1;
    }
    kernel_trace_board_write_line(line, static_cast<size_t>(length));
}

// Records a failure without stopping, so later phases still run and print.
void expect(bool condition, const char* what) {
    if (!condition) {
        passed = false;
        trace("FAILED: %s", what);
    }
}

// One task's static TCB and stack; `Words` is handed to xTaskCreateStatic as the stack depth.
template <size_t Words> struct TaskMemory {
    StaticTask_t tcb;
    StackType_t stack[Words];
};

TaskMemory<512> main_memory, high_memory, mid_memory, low_memory, consumer_memory,
    interrupt_waiter_memory, fpu_a_memory, fpu_b_memory, errno_a_memory, errno_b_memory,
    checker_memory;
// Only tasks that others notify keep their handles.
TaskHandle_t main_task, high_task, mid_task, low_task;

StaticSemaphore_t mutex_storage;
SemaphoreHandle_t mutex;

uint32_t queue_storage[2];
StaticQueue_t queue_control;
QueueHandle_t queue;

StaticSemaphore_t interrupt_semaphore_storage;
SemaphoreHandle_t interrupt_semaphore;

StaticTimer_t one_shot_storage;

// Stack depth follows from the TaskMemory type, so a task cannot be given a depth larger than its
// buffer.
template <size_t Words>
TaskHandle_t start_task(
    TaskFunction_t code,
    const char* name,
    UBaseType_t priority,
    TaskMemory<Words>& memory,
    void* parameter = nullptr
) {
    return xTaskCreateStatic(code, name, Words, parameter, priority, memory.stack, &memory.tcb);
}

// pdTRUE clears the whole count. The last wait in each task blocks for good, which keeps the task
// function from returning, as FreeRTOS requires.
void wait_for_main() {
    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
}

// Priorities and inheritance. Each task first reports in, in priority order, then waits for its
// part of the mutex phase: low takes the mutex and wakes high, which blocks on it and lends low its
// priority, so mid, woken by low next, cannot run until low gives the mutex back.
void high(void*) {
    trace("runs at priority %u", static_cast<unsigned>(uxTaskPriorityGet(nullptr)));
    wait_for_main();
    trace("waits for the mutex");
    xSemaphoreTake(mutex, portMAX_DELAY);
    trace("takes the mutex");
    xSemaphoreGive(mutex);
    wait_for_main();
}

void mid(void*) {
    trace("runs at priority %u", static_cast<unsigned>(uxTaskPriorityGet(nullptr)));
    wait_for_main();
    trace("runs after the mutex is back");
    wait_for_main();
}

void low(void*) {
    trace("runs at priority %u", static_cast<unsigned>(uxTaskPriorityGet(nullptr)));
    wait_for_main();
    xSemaphoreTake(mutex, portMAX_DELAY);
    trace("takes the mutex");
    // High preempts low here: it runs, blocks on the mutex, and lifts low to kHigh before the next
    // line runs.
    xTaskNotifyGive(high_task);
    const UBaseType_t inherited = uxTaskPriorityGet(nullptr);
    trace("holds the mutex at priority %u", static_cast<unsigned>(inherited));
    expect(inherited == kHigh, "the mutex holder inherits the waiter's priority");
    // Mid is now ready at 3, but low runs at 4, so mid waits.
    xTaskNotifyGive(mid_task);
    trace("gives the mutex");
    // The give drops low to 2 and readies high, which takes and gives the mutex and blocks. Mid
    // then prints its line before low continues.
    xSemaphoreGive(mutex);
    trace("back at priority %u", static_cast<unsigned>(uxTaskPriorityGet(nullptr)));
    expect(uxTaskPriorityGet(nullptr) == kLow, "the holder's priority drops back");
    xTaskNotifyGive(main_task);
    wait_for_main();
}

void consumer(void*) {
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        uint32_t item = 0;
        xQueueReceive(queue, &item, portMAX_DELAY);
        trace("receives %u", static_cast<unsigned>(item));
        expect(item == expected, "queue items arrive in order");
    }
    xTaskNotifyGive(main_task);
    wait_for_main();
}

// Each take needs a give from kernel_trace_timer_interrupt. After the fifth take, main is told to
// stop the timer.
void interrupt_waiter(void*) {
    for (uint32_t count = 1; count <= kTimerInterrupts; ++count) {
        xSemaphoreTake(interrupt_semaphore, portMAX_DELAY);
        trace("timer interrupt %u", static_cast<unsigned>(count));
    }
    xTaskNotifyGive(main_task);
    wait_for_main();
}

// Two tasks at one priority hand the processor to each other after every step of a floating-point
// sum; each sum is right only when the switch keeps each task's FPU registers.
volatile float fpu_results[2];

void fpu_sum(void* parameter) {
    // The pointer parameter carries the index 0 or 1, which picks both the step and the result
    // slot.
    const auto index = reinterpret_cast<uintptr_t>(parameter);
    float sum = 0.0f;
    const float step = index == 0 ? 0.25f : 1.5f;
    for (int round = 0; round < kFpuRounds; ++round) {
        sum += step;
        // Yields after every add so the other task of the same priority runs between steps, and
        // the running sum is carried across each switch.
        taskYIELD();
    }
    fpu_results[index] = sum;
    xTaskNotifyGive(main_task);
    wait_for_main();
}

// Two tasks set errno, hand over and read it back: each must see its own value.
volatile int errno_results[2];

void errno_keeper(void* parameter) {
    const auto index = reinterpret_cast<uintptr_t>(parameter);
    // Index 0 sets EINVAL and index 1 sets ERANGE. The two yields let the other task set its own
    // value in between.
    errno = index == 0 ? EINVAL : ERANGE;
    taskYIELD();
    taskYIELD();
    errno_results[index] = errno;
    xTaskNotifyGive(main_task);
    wait_for_main();
}

// Runs in the timer service task, not in main; it only wakes main.
void one_shot(TimerHandle_t) {
    trace("software timer fires");
    xTaskNotifyGive(main_task);
}

// Created above main's priority, so it runs as soon as it is created. Giving a mutex main holds is
// expected to trip the kernel's check, so the lines after the give run only if that check does not
// stop the system.
void checker(void*) {
    trace("gives the mutex main holds, a failed kernel check");
    xSemaphoreGive(mutex);
    trace("FAILED: the check did not stop the system");
    kernel_trace_board_finish(false);
}

// Counts one give per take only because main outranks every giver: each give lets main run and
// clear it before the next. Two gives pending at once would count as one.
void wait_for_tasks(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    }
}

void main_body(void*) {
    trace("start");

    trace("phase: priorities");
    low_task = start_task(low, "low", kLow, low_memory);
    mid_task = start_task(mid, "mid", kMid, mid_memory);
    high_task = start_task(high, "high", kHigh, high_memory);
    // The delay lets the three tasks report in, high first, then mid, then low, as each blocks in
    // wait_for_main.
    vTaskDelay(2);

    trace("phase: mutex with priority inheritance");
    mutex = xSemaphoreCreateMutexStatic(&mutex_storage);
    xTaskNotifyGive(low_task);
    // Low notifies main only after the whole mutex exchange and its checks.
    wait_for_tasks(1);

    trace("phase: queue");
    queue = xQueueCreateStatic(
        2, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage), &queue_control
    );
    start_task(consumer, "consumer", kConsumerPriority, consumer_memory);
    // The queue holds two items. Main sends 1 and 2, then blocks on 3 until the consumer takes 1.
    // The send then completes and main preempts the consumer to print "sent 3".
    for (uint32_t item = 1; item <= 3; ++item) {
        xQueueSend(queue, &item, portMAX_DELAY);
        trace("sent %u", static_cast<unsigned>(item));
    }
    wait_for_tasks(1);

    trace("phase: timer interrupt");
    interrupt_semaphore = xSemaphoreCreateBinaryStatic(&interrupt_semaphore_storage);
    start_task(interrupt_waiter, "irq-wait", kInterruptWaiterPriority, interrupt_waiter_memory);
    kernel_trace_board_start_timer(kTimerPeriodUs);
    wait_for_tasks(1);
    // Stopped only after irq-wait has seen all five interrupts.
    kernel_trace_board_stop_timer();

    trace("phase: software timer");
    TimerHandle_t timer =
        xTimerCreateStatic("one-shot", 5, pdFALSE, nullptr, one_shot, &one_shot_storage);
    xTimerStart(timer, portMAX_DELAY);
    wait_for_tasks(1);

    trace("phase: FPU registers per task");
    start_task(fpu_sum, "fpu-a", kSharedPriority, fpu_a_memory, reinterpret_cast<void*>(0));
    start_task(fpu_sum, "fpu-b", kSharedPriority, fpu_b_memory, reinterpret_cast<void*>(1));
    wait_for_tasks(2);
    // Printed as integers: when correct, the sums times 4 and times 2 read 20/4 and 60/2.
    trace(
        "sums %d/4 and %d/2",
        static_cast<int>(fpu_results[0] * 4),
        static_cast<int>(fpu_results[1] * 2)
    );
    expect(
        fpu_results[0] == 0.25f * kFpuRounds && fpu_results[1] == 1.5f * kFpuRounds,
        "each task keeps its FPU registers"
    );

    trace("phase: errno per task");
    start_task(
        errno_keeper, "errno-a", kSharedPriority, errno_a_memory, reinterpret_cast<void*>(0)
    );
    start_task(
        errno_keeper, "errno-b", kSharedPriority, errno_b_memory, reinterpret_cast<void*>(1)
    );
    wait_for_tasks(2);
    trace(
        "errno %s and %s",
        errno_results[0] == EINVAL ? "EINVAL" : "wrong",
        errno_results[1] == ERANGE ? "ERANGE" : "wrong"
    );
    expect(errno_results[0] == EINVAL && errno_results[1] == ERANGE, "each task keeps its errno");

    trace("end: %s", passed ? "passed" : "FAILED");
    // A failing run ends here. Only a passing run goes on to the failed-check phase, whose
    // expected end is the system stopping.
    if (!passed) {
        kernel_trace_board_finish(false);
    }

    trace("phase: failed check");
    // Main takes the mutex so that the checker gives one it does not hold.
    xSemaphoreTake(mutex, portMAX_DELAY);
    start_task(checker, "checker", kMainPriority + 1, checker_memory);
    // Main sleeps for good; the run ends in the checker.
    vTaskDelay(portMAX_DELAY);
}

} // namespace

// Interrupt side: gives the semaphore and, if that readied a task above the interrupted one,
// switches to it on exit.
void kernel_trace_timer_interrupt(void) {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(interrupt_semaphore, &woken);
    portYIELD_FROM_ISR(woken);
}

void kernel_trace_run(void) {
    // Only main exists when the scheduler starts; main creates every other task.
    main_task = start_task(main_body, "main", kMainPriority, main_memory);
    vTaskStartScheduler();
}
