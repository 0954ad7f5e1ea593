// Scheduling: priorities, pre-emption, time slicing, delays, suspension, deletion, scheduler
// suspension, thread-local pointers, stack use, hooks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "cortex_core.h"
#include "kernel_hooks.h"
#include "kernel_test.h"
#include "semphr.h"
#include "task.h"

using kovi_test::TestTask;

namespace {

// Tasks in these tests are created one priority above this to run before their creator's next
// line, or below it to run only once the test task blocks.
constexpr UBaseType_t kTest = kovi_test::kTestTaskPriority;

/// Spins on the cycle counter (the way firmware busy-waits) until the tick count moves.
void spin_until_tick(TickType_t tick) {
    // The loop reads the cycle counter on each pass, the way firmware busy-waits, and stops as
    // soon as the tick count reaches or passes the target, so a target already behind returns at
    // once.
    while (xTaskGetTickCount() < tick) {
        (void)kovi_core_get_cycle_count();
    }
}

} // namespace

// The tick difference must equal the request exactly, with no extra tick added for the partial
// tick the delay starts in, for small and larger counts alike.
TEST(TaskDelay, WakesExactlyThatManyTicksLater) {
    for (TickType_t ticks : {1u, 2u, 10u, 37u}) {
        const TickType_t start = xTaskGetTickCount();
        vTaskDelay(ticks);
        // Streaming the requested count names the case that failed.
        EXPECT_EQ(xTaskGetTickCount() - start, ticks) << ticks;
    }
}

TEST(TaskDelay, OneTickIsOneMillisecondOfVirtualTime) {
    // Starting mid-tick would let the ten-tick delay cover less than ten full milliseconds.
    vTaskDelay(1); // start on a tick boundary
    const uint64_t start = kovi_test::now_ns();
    vTaskDelay(10);
    const uint64_t elapsed = kovi_test::now_ns() - start;
    EXPECT_GE(elapsed, 10'000'000u);
    // The upper bound leaves 10 µs of virtual time on top of the 10 ms.
    EXPECT_LT(elapsed, 10'010'000u); // plus the few cycles the switches cost
}

// A zero delay acts as a yield: the equal-priority peer, created but not yet run, gets the
// processor, and the test task continues after it.
TEST(TaskDelay, ZeroOnlyYieldsToEqualPriority) {
    std::vector<std::string> order;
    // An equal-priority task is not more urgent, so creating it does not switch to it.
    TestTask peer("peer", kTest, [&] { order.push_back("peer"); });
    order.push_back("test");
    vTaskDelay(0);
    order.push_back("test again");
    EXPECT_EQ(order, (std::vector<std::string>{"test", "peer", "test again"}));
}

// xTaskDelayUntil wakes at last plus the period and moves last forward, so the wake times stay
// first + 5, 10 and 15 however long the work in each period takes.
TEST(TaskDelay, DelayUntilKeepsAFixedPeriod) {
    TickType_t last = xTaskGetTickCount();
    const TickType_t first = last;
    for (int i = 1; i <= 3; ++i) {
        // Two ticks of busy work inside each five-tick period; if the delay counted from the call
        // instead, the wakes would drift to seven-tick steps.
        spin_until_tick(xTaskGetTickCount() + 2); // work that takes part of the period
        EXPECT_EQ(xTaskDelayUntil(&last, 5), pdTRUE);
        EXPECT_EQ(xTaskGetTickCount(), first + 5u * i);
    }
    // A period already over does not block.
    spin_until_tick(xTaskGetTickCount() + 7);
    // After the loop last is first + 15; seven more ticks bring the count to first + 22, past the
    // next wake time first + 20, so the call returns pdFALSE without blocking.
    EXPECT_EQ(xTaskDelayUntil(&last, 5), pdFALSE);
}

TEST(TaskDelay, AbortDelayWakesABlockedTask) {
    bool woke = false;
    // The sleeper outranks the test task, so it runs on creation and is blocked in its delay
    // before the constructor returns.
    TestTask sleeper("sleeper", kTest + 1, [&] {
        vTaskDelay(1000);
        woke = true;
    });
    EXPECT_EQ(eTaskGetState(sleeper.handle()), eBlocked);
    const TickType_t start = xTaskGetTickCount();
    // Aborting the delay readies the more urgent sleeper, which runs to its end before the call
    // returns, so woke is set while the tick count has not moved.
    EXPECT_EQ(xTaskAbortDelay(sleeper.handle()), pdPASS);
    EXPECT_TRUE(woke);
    EXPECT_EQ(xTaskGetTickCount(), start);
    // The second abort fails because the sleeper is no longer blocked.
    EXPECT_EQ(xTaskAbortDelay(sleeper.handle()), pdFAIL);
}

TEST(TaskPriority, CreatingAMoreUrgentTaskRunsItAtOnceAndALessUrgentOneLater) {
    std::vector<std::string> order;
    TestTask high("high", kTest + 1, [&] { order.push_back("high"); });
    TestTask low("low", kTest - 1, [&] { order.push_back("low"); });
    order.push_back("test");
    vTaskDelay(1);
    // The high task ran inside its constructor; the low one runs only when the test task blocks in
    // its one-tick delay.
    EXPECT_EQ(order, (std::vector<std::string>{"high", "test", "low"}));
}

TEST(TaskPriority, RaisingAndLoweringPrioritiesSwitchesAtOnce) {
    std::vector<std::string> order;
    TestTask other("other", kTest - 1, [&] { order.push_back("other"); });
    EXPECT_EQ(uxTaskPriorityGet(other.handle()), kTest - 1);
    // Raising the other task above the test task switches to it inside vTaskPrioritySet, before
    // the next push.
    vTaskPrioritySet(other.handle(), kTest + 1);
    order.push_back("after raise");
    EXPECT_EQ(order, (std::vector<std::string>{"other", "after raise"}));

    bool ran = false;
    // The peer ranks below the test task and does not run yet.
    TestTask peer("peer", kTest - 2, [&] { ran = true; });
    // A null handle means the calling task; dropping below the peer switches to it before the call
    // returns.
    vTaskPrioritySet(nullptr, kTest - 3);
    EXPECT_TRUE(ran);
    EXPECT_EQ(uxTaskPriorityGet(nullptr), kTest - 3);
}

TEST(TaskPriority, TimeSlicingAtTheTickBetweenEqualPriorities) {
    struct Slice {
        TickType_t tick;
        char task;
    };
    std::vector<Slice> slices;
    // volatile makes each spinner pass re-read the flag that the test task sets.
    volatile bool stop = false;
    auto spinner = [&](char name) {
        // name is copied because the spinner parameter ends when the outer lambda returns; slices
        // and stop are taken by reference.
        return [&, name] {
            while (!stop) {
                // Only a change of running task is recorded, so each entry marks the start of one
                // slice and the tick it began on.
                if (slices.empty() || slices.back().task != name) {
                    slices.push_back({xTaskGetTickCount(), name});
                }
                (void)kovi_core_get_cycle_count();
            }
        };
    };
    TestTask a("a", 3, spinner('a'));
    TestTask b("b", 3, spinner('b'));
    vTaskDelay(8);
    stop = true;
    // The two-tick delay lets both spinners see stop and leave their loops.
    vTaskDelay(2);
    ASSERT_GE(slices.size(), 6u);
    // The last entry, recorded around the stop, is left out of the checks; every other slice must
    // follow the previous one by exactly one tick and belong to the other spinner.
    for (size_t i = 1; i + 1 < slices.size(); ++i) {
        EXPECT_NE(slices[i].task, slices[i - 1].task);
        EXPECT_EQ(slices[i].tick, slices[i - 1].tick + 1) << "each slice lasts exactly one tick";
    }
}

TEST(TaskPriority, InterruptWakingAMoreUrgentTaskSwitchesAtExceptionReturn) {
    // The same scenario runs once with and once without a yield request from the handler.
    for (bool yield_from_isr : {true, false}) {
        std::vector<std::string> order;
        StaticSemaphore_t storage;
        // A new binary semaphore starts empty, so the waiter blocks on it.
        SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&storage);
        uint64_t woken_at = 0;
        TestTask waiter("waiter", kTest + 1, [&] {
            xSemaphoreTake(semaphore, portMAX_DELAY);
            woken_at = kovi_test::now_ns();
            order.push_back("waiter");
        });
        uint64_t isr_at = 0;
        // The handler runs as an interrupt taken while the test task runs; the lines after this
        // call are the interrupted code.
        kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(semaphore, &woken);
            // The give readies a task more urgent than the interrupted one, so woken is set.
            EXPECT_EQ(woken, pdTRUE);
            order.push_back("isr end");
            isr_at = kovi_test::now_ns();
            if (yield_from_isr) {
                portYIELD_FROM_ISR(woken);
            }
        });
        order.push_back("interrupted code");
        if (yield_from_isr) {
            EXPECT_EQ(order, (std::vector<std::string>{"isr end", "waiter", "interrupted code"}));
            // Equal readings show the waiter started in the same virtual nanosecond the handler
            // ended.
            EXPECT_EQ(woken_at, isr_at);
        } else {
            // Without the request the switch waits for the next scheduling point (the tick).
            EXPECT_EQ(order, (std::vector<std::string>{"isr end", "interrupted code"}));
            // The tick interrupt one tick later performs the switch that was not requested.
            spin_until_tick(xTaskGetTickCount() + 1);
            EXPECT_EQ(order.back(), "waiter");
        }
    }
}

TEST(TaskState, SuspendResumeAndDelete) {
    int runs = 0;
    TestTask worker("worker", kTest - 1, [&] {
        for (;;) {
            ++runs;
            vTaskDelay(10);
        }
    });
    // The less urgent worker first runs only when the test task blocks here, and is blocked in its
    // ten-tick delay afterwards.
    vTaskDelay(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(eTaskGetState(worker.handle()), eBlocked);
    vTaskSuspend(worker.handle());
    EXPECT_EQ(eTaskGetState(worker.handle()), eSuspended);
    // Fifteen ticks pass the worker's ten-tick deadline while it is suspended.
    vTaskDelay(15);
    EXPECT_EQ(runs, 1) << "a suspended task does not wake at its deadline";
    vTaskResume(worker.handle());
    // Resuming after the deadline has passed leaves the worker ready, not blocked, and being less
    // urgent it waits for the test task to block.
    EXPECT_EQ(eTaskGetState(worker.handle()), eReady);
    vTaskDelay(1);
    EXPECT_EQ(runs, 2);
    const UBaseType_t tasks = uxTaskGetNumberOfTasks();
    vTaskDelete(worker.handle());
    EXPECT_EQ(eTaskGetState(worker.handle()), eDeleted);
    // The handle still reports eDeleted, and the task count drops by one.
    EXPECT_EQ(uxTaskGetNumberOfTasks(), tasks - 1);
    const int at_delete = runs;
    vTaskDelay(5);
    EXPECT_EQ(runs, at_delete);
    // A null handle asks about the caller, which is the running task.
    EXPECT_EQ(eTaskGetState(nullptr), eRunning);
}

TEST(TaskState, ATaskCanDeleteItself) {
    bool after_delete = false;
    StaticTask_t tcb;
    static StackType_t stack[512];
    // A task function must be a captureless lambda, so the flag's address travels through the
    // void* parameter.
    struct Context {
        bool* after;
    } context{&after_delete};
    TaskHandle_t handle = xTaskCreateStatic(
        [](void* raw) {
            // Deleting the calling task does not return, so the flag assignment after it never
            // runs.
            vTaskDelete(nullptr);
            *static_cast<Context*>(raw)->after = true;
        },
        "self",
        512,
        &context,
        kTest + 1,
        stack,
        &tcb
    );
    // The task outranks the test task, so it ran and deleted itself before xTaskCreateStatic
    // returned.
    EXPECT_EQ(eTaskGetState(handle), eDeleted);
    vTaskDelay(2);
    EXPECT_FALSE(after_delete);
}

TEST(TaskState, ResumeFromInterruptReportsWhetherToYield) {
    bool ran = false;
    TestTask sleeper("sleeper", kTest + 1, [&] {
        // The sleeper runs on creation and suspends itself at once.
        vTaskSuspend(nullptr);
        ran = true;
    });
    EXPECT_EQ(eTaskGetState(sleeper.handle()), eSuspended);
    BaseType_t yield = pdFALSE;
    kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
        // The resumed task outranks the interrupted test task, so pdTRUE is returned and the
        // switch at exception return runs the sleeper before trigger_irq returns.
        yield = xTaskResumeFromISR(sleeper.handle());
        portYIELD_FROM_ISR(yield);
    });
    EXPECT_EQ(yield, pdTRUE);
    EXPECT_TRUE(ran);
}

TEST(Scheduler, SuspensionHoldsSwitchesUntilResumed) {
    std::vector<std::string> order;
    TestTask low("low", kTest - 1, [&] { order.push_back("low"); });
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
    vTaskSuspendAll();
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
    bool high_ran = false;
    // With the scheduler suspended, creating a more urgent task does not switch to it.
    TestTask high("high", kTest + 1, [&] { high_ran = true; });
    const TickType_t tick = xTaskGetTickCount();
    // Ticks that pass meanwhile are counted when the scheduler resumes.
    for (int i = 0; i < 2000; ++i) {
        (void)kovi_core_get_cycle_count();
    }
    EXPECT_FALSE(high_ran);
    // The tick count stays frozen while the scheduler is suspended, even though ticks pass during
    // the busy loop.
    EXPECT_EQ(xTaskGetTickCount(), tick);
    // pdTRUE reports that resuming caused a switch; the high task runs before the call returns.
    EXPECT_EQ(xTaskResumeAll(), pdTRUE);
    EXPECT_TRUE(high_ran);
    // The busy loop spanned two ticks, and both are added to the count at resume.
    EXPECT_EQ(xTaskGetTickCount(), tick + 2);
    // The low task never ran because the test task never blocked.
    EXPECT_TRUE(order.empty());
}

TEST(Scheduler, InterruptWakeWhileSuspendedIsDeliveredAtResume) {
    StaticSemaphore_t storage;
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinaryStatic(&storage);
    bool woke = false;
    TestTask waiter("waiter", kTest + 1, [&] {
        xSemaphoreTake(semaphore, portMAX_DELAY);
        woke = true;
    });
    vTaskSuspendAll();
    kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(semaphore, &woken);
        // The yield request cannot switch while the scheduler is suspended, so the readied waiter
        // is held until resume.
        portYIELD_FROM_ISR(woken);
    });
    EXPECT_FALSE(woke);
    EXPECT_EQ(xTaskResumeAll(), pdTRUE);
    EXPECT_TRUE(woke);
}

TEST(Scheduler, KernelTasksExistWithTheirNamesAndPriorities) {
    TaskHandle_t idle = xTaskGetIdleTaskHandle();
    EXPECT_STREQ(pcTaskGetName(idle), "(-_-)");
    // The idle task sits at priority 0; the task running the tests is named gtest.
    EXPECT_EQ(uxTaskPriorityGet(idle), 0u);
    EXPECT_STREQ(pcTaskGetName(nullptr), "gtest");
    EXPECT_STREQ(pcTaskGetName(xTaskGetCurrentTaskHandle()), "gtest");
    EXPECT_NE(xTaskGetCurrentTaskHandle(), idle);
}

TEST(Scheduler, CurrentTaskHandleIsTheRunningTasksOwn) {
    const TaskHandle_t test_task = xTaskGetCurrentTaskHandle();
    TaskHandle_t seen_by_other = nullptr;
    TestTask other("other", kTest + 1, [&] { seen_by_other = xTaskGetCurrentTaskHandle(); });
    EXPECT_EQ(seen_by_other, other.handle());
    EXPECT_NE(seen_by_other, test_task);
    EXPECT_EQ(xTaskGetCurrentTaskHandle(), test_task);
}

// The kernel keeps 31 characters plus the terminator.
TEST(Scheduler, TaskNamesAreCutTo31Characters) {
    TestTask named("a-name-that-is-much-longer-than-the-kernel-keeps", kTest - 1, [] {});
    EXPECT_STREQ(pcTaskGetName(named.handle()), "a-name-that-is-much-longer-than");
}

TEST(Scheduler, IdleSleepsThroughTheApplicationHookWithTheExpectedIdleTime) {
    vTaskDelay(20);
    const auto& record = sim::kernel_hook_record();
    // Twenty ticks with the test task blocked leave the idle task free to sleep, and the hook
    // record shows the expected idle time it was given.
    EXPECT_GT(record.sleep_calls, 0u);
    EXPECT_GE(record.last_expected_idle_ticks, 2u);
    EXPECT_LE(record.last_expected_idle_ticks, 20u);
}

TEST(Scheduler, EverySwitchReportsTheNewTasksStack) {
    static StackType_t stack[256];
    StaticTask_t tcb;
    StackType_t* seen = nullptr;
    struct Context {
        StackType_t** seen;
    } context{&seen};
    TaskHandle_t handle = xTaskCreateStatic(
        [](void* raw) {
            *static_cast<Context*>(raw)->seen = sim::kernel_hook_record().last_switched_in_stack;
            vTaskSuspend(nullptr);
        },
        "stack",
        256,
        &context,
        kTest + 1,
        stack,
        &tcb
    );
    // The reported stack equals the buffer given to xTaskCreateStatic.
    EXPECT_EQ(seen, stack);
    // The self-suspended task is deleted before tcb, a local, goes out of scope.
    vTaskDelete(handle);
}

TEST(TaskErrno, EveryTaskKeepsItsOwnAcrossSwitches) {
    // The other task reads through this same reference, yet sees 0 and later 22, so the one
    // location's value is saved and restored at each switch.
    int& task_errno = *piPortErrnoLocation();
    task_errno = 11;
    int seen_at_start = -1;
    int seen_after_blocking = -1;
    TestTask other("other", kTest + 1, [&] {
        seen_at_start = task_errno;
        task_errno = 22;
        vTaskDelay(2);
        seen_after_blocking = task_errno;
    });
    // The other task ran first and is blocked now.
    EXPECT_EQ(seen_at_start, 0);
    // The other task's write of 22 did not reach the test task's value.
    EXPECT_EQ(task_errno, 11);
    task_errno = 33;
    vTaskDelay(5);
    EXPECT_TRUE(other.finished());
    EXPECT_EQ(seen_after_blocking, 22);
    // Each task got back its own value after blocking: 22 for the other task, 33 here.
    EXPECT_EQ(task_errno, 33);
}

TEST(TaskLocalStorage, TwoPointersPerTask) {
    int a = 0;
    int b = 0;
    vTaskSetThreadLocalStoragePointer(nullptr, 0, &a);
    vTaskSetThreadLocalStoragePointer(nullptr, 1, &b);
    // Non-null starting values show the other task really wrote null.
    void* seen_by_other[2] = {&a, &a};
    TestTask other("other", kTest + 1, [&] {
        seen_by_other[0] = pvTaskGetThreadLocalStoragePointer(nullptr, 0);
        seen_by_other[1] = pvTaskGetThreadLocalStoragePointer(nullptr, 1);
    });
    EXPECT_EQ(seen_by_other[0], nullptr);
    EXPECT_EQ(seen_by_other[1], nullptr);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), &a);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &b);
    // Another task's slot can be set through its handle.
    vTaskSetThreadLocalStoragePointer(other.handle(), 1, &b);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other.handle(), 1), &b);
    EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 2), nullptr); // only two slots
    // The slots are cleared because a and b are locals that end with this test.
    vTaskSetThreadLocalStoragePointer(nullptr, 0, nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, 1, nullptr);
}

/// Touches `bytes` of stack at the bottom of its frame. The block is allocated dynamically so that
/// it lies below everything else the frame holds: a fixed array can have spill slots beneath it
/// (the address sanitizer's frame layout puts them there), which would make every call reach the
/// same depth whatever it touches.
[[gnu::noinline]] void use_stack(size_t bytes) {
    // alloca puts the block below everything else in the frame, and volatile keeps the writes.
    auto* block = static_cast<volatile uint8_t*>(__builtin_alloca(bytes));
    for (size_t i = 0; i < bytes; ++i) {
        // Writing from the top of the block down makes the deepest byte the last one touched.
        block[bytes - 1 - i] = 1;
    }
}

TEST(TaskStack, HighWaterMarkFollowsTheDeepestStackUse) {
    // Both uses reach well below what the mark's own call needs (a few KiB of frames under the
    // address sanitizer), so each measurement sees the use, not the measuring. A first tiny use
    // runs once what only a first call runs beneath the block (lazy symbol binding of the
    // sanitizer's bookkeeping calls), so that both measured uses run the same code beneath it.
    constexpr size_t kSmall = 8192;
    constexpr size_t kLarge = 32768;
    UBaseType_t at_start = 0;
    UBaseType_t after_small = 0;
    UBaseType_t after_large = 0;
    TestTask worker(
        "deep",
        kTest + 1,
        [&] {
            use_stack(1);
            // The mark is the least free stack ever seen, in StackType_t words, not bytes.
            at_start = uxTaskGetStackHighWaterMark(nullptr);
            use_stack(kSmall);
            after_small = uxTaskGetStackHighWaterMark(nullptr);
            use_stack(kLarge);
            after_large = uxTaskGetStackHighWaterMark(nullptr);
            use_stack(kSmall);
        },
        16384
    );
    // After use the mark is below the stack size passed at creation.
    EXPECT_LT(at_start, 16384u);
    EXPECT_LT(after_small, at_start);
    // The larger use reaches 32768 − 8192 = 24576 bytes deeper, so the mark falls by that many
    // bytes divided by the word size.
    EXPECT_EQ(after_small - after_large, (kLarge - kSmall) / sizeof(StackType_t));
    // Read from the test task by handle after the final smaller use, the mark still holds its
    // deepest value.
    EXPECT_EQ(uxTaskGetStackHighWaterMark(worker.handle()), after_large) << "the mark never rises";
}

// The timeout records the current tick and the wait budget is ten ticks.
TEST(TaskTimeOut, CheckForTimeOutCountsDownAcrossWaits) {
    TimeOut_t timeout;
    vTaskSetTimeOutState(&timeout);
    TickType_t remaining = 10;
    vTaskDelay(4);
    EXPECT_EQ(xTaskCheckForTimeOut(&timeout, &remaining), pdFALSE);
    // Four of the ten ticks have passed, so six remain and the timeout has not expired.
    EXPECT_EQ(remaining, 6u);
    vTaskDelay(6);
    EXPECT_EQ(xTaskCheckForTimeOut(&timeout, &remaining), pdTRUE);
    // The remaining six ticks have now passed, so the timeout reports expiry and the remaining
    // time is zero.
    EXPECT_EQ(remaining, 0u);
}

TEST(TaskAssert, KernelAssertionReachesTheHook) {
    // Valid priorities run up to configMAX_PRIORITIES minus one, so this value trips the kernel
    // assertion, whose message the death test matches.
    EXPECT_DEATH(vTaskPrioritySet(nullptr, configMAX_PRIORITIES), "FreeRTOS Assert");
}
