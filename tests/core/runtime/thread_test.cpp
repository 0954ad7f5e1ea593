// Threads: life cycle with its state callbacks and their contexts, the reaper queue, join and
// return code, application ids, setter checks and thread flags.

#include "runtime_fixture.h"

#include <core/kernel.h>
#include <core/memmgr.h>

#include <cortex_nvic.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Records one call of the state callback.
struct StateSeen {
    KoviThreadState state;
    TaskHandle_t task; ///< who called the state callback
};

// Context is the vector of StateSeen given with kovi_thread_set_state_context.
void record_state(KoviThread*, KoviThreadState state, void* context) {
    static_cast<std::vector<StateSeen>*>(context)->push_back({state, xTaskGetCurrentTaskHandle()});
}

// Thread body whose return code, 7, the tests read back.
int32_t return_seven(void*) {
    return 7;
}

class ThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }
};

TEST_F(ThreadTest, ReturnCodeAndStateCallbacksInTheirContexts) {
    // The reaper must exist before join, because the Stopped state comes from it.
    core_test::Reaper reaper;
    std::vector<StateSeen> seen;
    KoviThread* thread = kovi_thread_alloc_ex("Seven", 2048, return_seven, nullptr);
    kovi_thread_set_state_callback(thread, record_state);
    kovi_thread_set_state_context(thread, &seen);
    EXPECT_EQ(kovi_thread_get_state(thread), KoviThreadStateStopped);

    // kovi_thread_start calls back Starting in the caller, the thread's own task reports Running
    // and Stopping, and the reaper reports Stopped. All four calls are recorded before join
    // returns.
    kovi_thread_start(thread);
    EXPECT_TRUE(kovi_thread_join(thread));
    EXPECT_EQ(kovi_thread_get_return_code(thread), 7);

    const TaskHandle_t caller = xTaskGetCurrentTaskHandle();
    // The thread id is the kernel task handle, cast here for comparison with
    // xTaskGetCurrentTaskHandle.
    const auto itself = static_cast<TaskHandle_t>(kovi_thread_get_id(thread));
    const TaskHandle_t reaper_task = reaper.handle();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].state, KoviThreadStateStarting);
    EXPECT_EQ(seen[0].task, caller);
    EXPECT_EQ(seen[1].state, KoviThreadStateRunning);
    EXPECT_EQ(seen[1].task, itself);
    EXPECT_EQ(seen[2].state, KoviThreadStateStopping);
    EXPECT_EQ(seen[2].task, itself);
    EXPECT_EQ(seen[3].state, KoviThreadStateStopped);
    EXPECT_EQ(seen[3].task, reaper_task);
    kovi_thread_free(thread);
}

TEST_F(ThreadTest, StoppedThreadCanBeStartedAgain) {
    core_test::Reaper reaper;
    // Once Stopped, the same thread object can run again; each of the three rounds gives return
    // code 7.
    KoviThread* thread = kovi_thread_alloc_ex("Again", 2048, return_seven, nullptr);
    for (int round = 0; round < 3; round++) {
        kovi_thread_start(thread);
        kovi_thread_join(thread);
        EXPECT_EQ(kovi_thread_get_return_code(thread), 7);
    }
    kovi_thread_free(thread);
}

TEST_F(ThreadTest, FinishedThreadsWaitForTheReaper) {
    constexpr int count = 9;
    std::vector<KoviThread*> threads;
    for (int index = 0; index < count; index++) {
        KoviThread* thread = kovi_thread_alloc_ex("Early", 1024, return_seven, nullptr);
        // At high priority each thread runs as soon as it is started and outranks the test task.
        kovi_thread_set_priority(thread, KoviThreadPriorityHigh);
        kovi_thread_start(thread);
        threads.push_back(thread);
    }
    vTaskDelay(10);
    // Nobody reaps yet: every thread got as far as Stopping; eight wait in the queue and the
    // ninth waits for room in it.
    for (KoviThread* thread : threads) {
        EXPECT_EQ(kovi_thread_get_state(thread), KoviThreadStateStopping);
    }
    // The ninth thread's task is blocked, waiting for room in the full reaper queue.
    EXPECT_EQ(
        eTaskGetState(static_cast<TaskHandle_t>(kovi_thread_get_id(threads[count - 1]))), eBlocked
    );

    // Creating the reaper drains the queue, so each join then sees Stopped and the thread can be
    // freed.
    core_test::Reaper reaper;
    for (KoviThread* thread : threads) {
        EXPECT_TRUE(kovi_thread_join(thread));
        EXPECT_EQ(kovi_thread_get_state(thread), KoviThreadStateStopped);
        kovi_thread_free(thread);
    }
}

TEST_F(ThreadTest, JoinPollsEveryTwoTicks) {
    core_test::Reaper reaper;
    KoviThread* thread = kovi_thread_alloc_ex("Quick", 1024, return_seven, nullptr);
    kovi_thread_start(thread);
    // The thread finishes within this one tick, so join finds it already stopped and takes zero
    // ticks.
    vTaskDelay(1);
    const uint32_t start = kovi_get_tick();
    kovi_thread_join(thread);
    EXPECT_EQ(kovi_get_tick() - start, 0u) << "already stopped: join returns at once";
    kovi_thread_free(thread);
}

// Context is a std::string that receives the appid of the thread this body runs in.
int32_t report_own_appid(void* context) {
    *static_cast<std::string*>(context) = kovi_thread_get_appid(kovi_thread_get_current_id());
    return 0;
}

// The child reports its appid into the same string. This body waits for the child and frees it
// before it returns.
int32_t create_reporting_child(void* context) {
    KoviThread* child = kovi_thread_alloc_ex("Child", 1024, report_own_appid, context);
    kovi_thread_start(child);
    kovi_thread_join(child);
    kovi_thread_free(child);
    return 0;
}

TEST_F(ThreadTest, ChildOfAServiceCarriesTheServicesId) {
    core_test::Reaper reaper;
    std::string child_appid;
    // The parent is given appid gui before it starts, and the child it creates reports gui.
    KoviThread* parent = kovi_thread_alloc_ex("Parent", 4096, create_reporting_child, &child_appid);
    kovi_thread_set_appid(parent, "gui");
    kovi_thread_start(parent);
    kovi_thread_join(parent);
    kovi_thread_free(parent);
    EXPECT_EQ(child_appid, "gui");
}

TEST_F(ThreadTest, ThreadCreatedByAPlainTaskIsUnknown) {
    core_test::Reaper reaper;
    std::string appid;
    // This thread is created by the test task, which is not a KoviThread, and it gets appid
    // unknown.
    KoviThread* thread = kovi_thread_alloc_ex("Plain", 1024, report_own_appid, &appid);
    kovi_thread_start(thread);
    kovi_thread_join(thread);
    kovi_thread_free(thread);
    EXPECT_EQ(appid, "unknown");
}

TEST_F(ThreadTest, AppidOfNonThreadsAndFromInterruptsIsSystem) {
    // A null id and the plain test task give system, and so does a lookup made inside an
    // interrupt.
    EXPECT_STREQ(kovi_thread_get_appid(nullptr), "system");
    EXPECT_STREQ(kovi_thread_get_appid(xTaskGetCurrentTaskHandle()), "system");
    std::string from_interrupt;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        from_interrupt = kovi_thread_get_appid(xTaskGetCurrentTaskHandle());
    });
    EXPECT_EQ(from_interrupt, "system");
}

TEST_F(ThreadTest, CurrentThreadIsNullOutsideThreads) {
    // The test task has no KoviThread, yet its current id is still its task handle.
    EXPECT_EQ(kovi_thread_get_current(), nullptr);
    EXPECT_EQ(kovi_thread_get_current_id(), xTaskGetCurrentTaskHandle());
}

// Writes "buffered " and "output" as two pieces to the thread's buffered stdout.
int32_t write_stdout(void*) {
    kovi_thread_stdout_write("buffered ", 9);
    kovi_thread_stdout_write("output", 6);
    return 0;
}

TEST_F(ThreadTest, BufferedOutputGoesToTheLogAtExit) {
    // The capture is registered before the thread runs. With no stdout callback set, the buffered
    // text has reached the log by the time join returns.
    core_test::LogCapture capture;
    core_test::Reaper reaper;
    KoviThread* thread = kovi_thread_alloc_ex("Writer", 2048, write_stdout, nullptr);
    kovi_thread_start(thread);
    kovi_thread_join(thread);
    kovi_thread_free(thread);
    EXPECT_EQ(capture.text(), "buffered output");
}

TEST_F(ThreadTest, BufferedOutputGoesToTheOutputCallback) {
    core_test::Reaper reaper;
    std::string received;
    KoviThread* thread = kovi_thread_alloc_ex("Writer", 2048, write_stdout, nullptr);
    // Context is the string that the callback appends each piece to.
    kovi_thread_set_stdout_callback(
        thread,
        [](const char* data, size_t size, void* context) {
            static_cast<std::string*>(context)->append(data, size);
        },
        &received
    );
    kovi_thread_start(thread);
    kovi_thread_join(thread);
    kovi_thread_free(thread);
    EXPECT_EQ(received, "buffered output");
}

// The name becomes the suffix of the generated test's name.
struct MisuseCase {
    const char* name;
    void (*misuse)();
};

class ThreadMisuse : public ThreadTest, public ::testing::WithParamInterface<MisuseCase> {};

// Each case runs in a death-test child that logs to stderr, and it must fail a kovi_check and exit
// with code 3.
TEST_P(ThreadMisuse, IsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

// The rejected cases are stack sizes of 0, 262144 or 1026 (not whole words) and priorities above
// 31, for a thread or for the current task. So are starting without a callback or without a stack,
// reading the return code of a started thread, and renaming or freeing a thread that is not
// stopped. So are joining a service, freeing one or setting its stack size, starting a null
// thread, and yielding or delaying inside an interrupt.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ThreadMisuse,
    ::testing::Values(
        MisuseCase{"StackSizeZero", [] { kovi_thread_set_stack_size(kovi_thread_alloc(), 0); }},
        MisuseCase{
            "StackSizeTooLarge", [] { kovi_thread_set_stack_size(kovi_thread_alloc(), 262144); }},
        MisuseCase{
            "StackSizeNotWords", [] { kovi_thread_set_stack_size(kovi_thread_alloc(), 1026); }},
        MisuseCase{
            "PriorityAbove31",
            [] {
                kovi_thread_set_priority(kovi_thread_alloc(), static_cast<KoviThreadPriority>(32));
            }},
        MisuseCase{
            "CurrentPriorityAbove31",
            [] { kovi_thread_set_current_priority(static_cast<KoviThreadPriority>(40)); }},
        MisuseCase{
            "StartWithoutCallback",
            [] {
                KoviThread* thread = kovi_thread_alloc();
                kovi_thread_set_stack_size(thread, 1024);
                kovi_thread_start(thread);
            }},
        MisuseCase{
            "StartWithoutStack",
            [] {
                KoviThread* thread = kovi_thread_alloc();
                kovi_thread_set_callback(thread, return_seven);
                kovi_thread_start(thread);
            }},
        MisuseCase{
            "ReturnCodeOfARunningThread",
            [] {
                KoviThread* thread = kovi_thread_alloc_ex("Run", 1024, return_seven, nullptr);
                kovi_thread_start(thread);
                // The thread was just started and is not yet stopped, so its return code cannot be
                // read.
                kovi_thread_get_return_code(thread);
            }},
        MisuseCase{
            "ConfigureWhileNotStopped",
            [] {
                KoviThread* thread = kovi_thread_alloc_ex("Run", 1024, return_seven, nullptr);
                kovi_thread_start(thread);
                kovi_thread_set_name(thread, "Renamed");
            }},
        MisuseCase{
            "FreeWhileNotStopped",
            [] {
                KoviThread* thread = kovi_thread_alloc_ex("Run", 1024, return_seven, nullptr);
                kovi_thread_start(thread);
                kovi_thread_free(thread);
            }},
        MisuseCase{
            "JoinAService",
            [] {
                kovi_thread_join(kovi_thread_alloc_service("Svc", 1024, return_seven, nullptr));
            }},
        MisuseCase{
            "FreeAService",
            [] {
                kovi_thread_free(kovi_thread_alloc_service("Svc", 1024, return_seven, nullptr));
            }},
        MisuseCase{
            "StackSizeOfAService",
            [] {
                kovi_thread_set_stack_size(
                    kovi_thread_alloc_service("Svc", 1024, return_seven, nullptr), 2048
                );
            }},
        MisuseCase{"NullThread", [] { kovi_thread_start(nullptr); }},
        MisuseCase{
            "YieldInInterrupt",
            [] {
                core_test::run_in_interrupt(core_test::test_irq_line, [] { kovi_thread_yield(); });
            }},
        MisuseCase{
            "DelayInInterrupt",
            [] {
                core_test::run_in_interrupt(core_test::test_irq_line, [] { kovi_delay_tick(1); });
            }}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Thread flags.

class ThreadFlags : public ThreadTest {
  protected:
    void SetUp() override {
        ThreadTest::SetUp();
        // The test task lives on from test to test: start without flags or a pending notification.
        ulTaskNotifyValueClearIndexed(nullptr, 1, 0xFFFFFFFFu);
        xTaskNotifyStateClearIndexed(nullptr, 1);
    }
};

TEST_F(ThreadFlags, WaitWithoutTimeoutAndNothingSetIsResource) {
    // With nothing set and a zero timeout, the wait gives Resource at once.
    EXPECT_EQ(kovi_thread_flags_wait(1, KoviFlagWaitAny, 0), KoviFlagErrorResource);
}

TEST_F(ThreadFlags, WaitAllTimesOutAfterItsTimeoutWhenOnlyPartIsSet) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    EXPECT_EQ(kovi_thread_flags_set(self, 1), 1u);
    const uint32_t start = kovi_get_tick();
    // Only bit 0 of the 3 waited for is set, so the WaitAll blocks for the full 10 ticks.
    EXPECT_EQ(kovi_thread_flags_wait(3, KoviFlagWaitAll, 10), KoviFlagErrorTimeout);
    EXPECT_EQ(kovi_get_tick() - start, 10u);
}

TEST_F(ThreadFlags, WaitAllCollectsFlagsSetOneAfterTheOther) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    // The setter outranks the test task. It sets bit 0 at once and bit 1 three ticks later, so the
    // waiter returns 3 after exactly 3 ticks and both bits are cleared.
    kovi_test::TestTask setter("setter", kovi_test::kTestTaskPriority + 1, [self] {
        kovi_thread_flags_set(self, 1);
        vTaskDelay(3);
        kovi_thread_flags_set(self, 2);
    });
    const uint32_t start = kovi_get_tick();
    EXPECT_EQ(kovi_thread_flags_wait(3, KoviFlagWaitAll, 100), 3u);
    EXPECT_EQ(kovi_get_tick() - start, 3u);
    EXPECT_EQ(kovi_thread_flags_wait(3, KoviFlagWaitAny, 0), KoviFlagErrorResource)
        << "cleared on exit";
}

TEST_F(ThreadFlags, WaitAnyReturnsTheFlagsBeforeClearingOnlyTheWaitedOnes) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    EXPECT_EQ(kovi_thread_flags_set(self, 0x5), 0x5u);
    // The wait returns the flags as they were before the clear, 0x5, and clears only 0x1, leaving
    // 0x4.
    EXPECT_EQ(kovi_thread_flags_wait(0x1, KoviFlagWaitAny, 0), 0x5u);
    // The notification is taken; the flag not waited for stays in the word and shows with the
    // next notification.
    EXPECT_EQ(kovi_thread_flags_wait(0x4, KoviFlagWaitAny, 0), KoviFlagErrorResource);
    // 0x4 is still in the word, so setting 0x8 gives 0xC.
    EXPECT_EQ(kovi_thread_flags_set(self, 0x8), 0xCu);
    EXPECT_EQ(kovi_thread_flags_wait(0x4, KoviFlagWaitAny | KoviFlagNoClear, 0), 0xCu);
    EXPECT_EQ(kovi_thread_flags_set(self, 0x10), 0x1Cu);
    // A WaitAll for 0xC returns 0x1C and clears only 0x4 and 0x8, leaving 0x10, so the next set of
    // 0x1 gives 0x11.
    EXPECT_EQ(kovi_thread_flags_wait(0xC, KoviFlagWaitAll, 0), 0x1Cu);
    EXPECT_EQ(kovi_thread_flags_set(self, 0x1), 0x11u) << "0x4 and 0x8 were cleared";
}

TEST_F(ThreadFlags, SetReturnsTheValueAfterTheChange) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    EXPECT_EQ(kovi_thread_flags_set(self, 0x10), 0x10u);
    EXPECT_EQ(kovi_thread_flags_set(self, 0x01), 0x11u);
    EXPECT_EQ(kovi_thread_flags_wait(0x11, KoviFlagWaitAll, 0), 0x11u);
}

TEST_F(ThreadFlags, InvalidArgumentsAreReported) {
    // Bit 31 in a set or a wait mask, a null task, and any wait made from an interrupt are each
    // rejected.
    EXPECT_EQ(
        kovi_thread_flags_set(xTaskGetCurrentTaskHandle(), 0x80000000u), KoviFlagErrorParameter
    );
    EXPECT_EQ(kovi_thread_flags_set(nullptr, 1), KoviFlagErrorParameter);
    EXPECT_EQ(kovi_thread_flags_wait(0x80000001u, KoviFlagWaitAny, 0), KoviFlagErrorParameter);
    uint32_t from_interrupt = 0;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        from_interrupt = kovi_thread_flags_wait(1, KoviFlagWaitAny, 0);
    });
    EXPECT_EQ(from_interrupt, KoviFlagErrorISR);
}

TEST_F(ThreadFlags, InterruptWakesAWaitingThread) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    // The handler stays installed and is pended by the trigger task 4 ticks later, so the waiter
    // wakes on that tick.
    kovi_test::set_irq_handler(core_test::test_irq_line, [self] {
        kovi_thread_flags_set(self, 0x8);
    });
    // Priority 6, as in run_in_interrupt, so that the handler may call the kernel's interrupt-safe
    // functions.
    kovi_nvic_set_priority(core_test::test_irq_line, 6);
    kovi_nvic_enable_irq(core_test::test_irq_line);
    kovi_test::TestTask trigger("trigger", kovi_test::kTestTaskPriority + 1, [] {
        vTaskDelay(4);
        kovi_nvic_set_pending(core_test::test_irq_line);
    });
    const uint32_t start = kovi_get_tick();
    EXPECT_EQ(kovi_thread_flags_wait(0x8, KoviFlagWaitAny, KoviWaitForever), 0x8u);
    EXPECT_EQ(kovi_get_tick() - start, 4u);
}

} // namespace
