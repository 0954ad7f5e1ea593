// The synchronisation objects' own results: status codes by context and timeout, and the level
// queries the event loop asks. The event loop's tests cover the reporting to a loop.

#include "runtime_fixture.h"

#include <core/event_flag.h>
#include <core/event_loop_link.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/kovi_stream_buffer.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Every test first makes sure the runtime is started, then waits one tick so that its body starts
// right after a tick, which the exact tick differences measured below rely on.
class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_test::ensure_runtime();
        vTaskDelay(1);
    }
};

TEST_F(SyncTest, MessageQueueFullAndEmptyByTimeoutAndContext) {
    // The queue has two slots for uint32_t messages; putting 1 and then 2 fills it, so the count
    // is 2 and the space is 0.
    KoviMessageQueue* queue = kovi_message_queue_alloc(2, sizeof(uint32_t));
    const uint32_t one = 1;
    const uint32_t two = 2;
    EXPECT_EQ(kovi_message_queue_put(queue, &one, 0), KoviStatusOk);
    EXPECT_EQ(kovi_message_queue_put(queue, &two, 0), KoviStatusOk);
    EXPECT_EQ(kovi_message_queue_get_count(queue), 2u);
    EXPECT_EQ(kovi_message_queue_get_space(queue), 0u);

    // On a full queue a zero timeout fails at once with Resource, while a timeout of 10 blocks
    // exactly 10 ticks before it returns Timeout.
    EXPECT_EQ(kovi_message_queue_put(queue, &one, 0), KoviStatusErrorResource);
    const uint32_t start = kovi_get_tick();
    EXPECT_EQ(kovi_message_queue_put(queue, &one, 10), KoviStatusErrorTimeout);
    EXPECT_EQ(kovi_get_tick() - start, 10u);
    // A null message pointer is a parameter error, even with a zero timeout.
    EXPECT_EQ(kovi_message_queue_put(queue, nullptr, 0), KoviStatusErrorParameter);

    // In an interrupt a nonzero timeout is refused as a parameter error, and a put to the full
    // queue still gives Resource. A get with a zero timeout succeeds and takes out the oldest
    // value, 1.
    KoviStatus from_interrupt[3] = {};
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        from_interrupt[0] = kovi_message_queue_put(queue, &one, 5);
        from_interrupt[1] = kovi_message_queue_put(queue, &one, 0);
        uint32_t value = 0;
        from_interrupt[2] = kovi_message_queue_get(queue, &value, 0);
    });
    EXPECT_EQ(from_interrupt[0], KoviStatusErrorParameter);
    EXPECT_EQ(from_interrupt[1], KoviStatusErrorResource);
    EXPECT_EQ(from_interrupt[2], KoviStatusOk);

    uint32_t value = 0;
    // Only 2 is left after the interrupt took 1, so this get shows first-in, first-out order. The
    // now empty queue then gives Resource at once, and Timeout after 3 ticks.
    EXPECT_EQ(kovi_message_queue_get(queue, &value, 0), KoviStatusOk);
    EXPECT_EQ(value, 2u) << "first in, first out";
    EXPECT_EQ(kovi_message_queue_get(queue, &value, 0), KoviStatusErrorResource);
    EXPECT_EQ(kovi_message_queue_get(queue, &value, 3), KoviStatusErrorTimeout);
    kovi_message_queue_free(queue);
}

TEST_F(SyncTest, MessageQueueLevels) {
    // In is true while a message is held and Out while there is room, so with a capacity of 1 a
    // single put flips both.
    KoviMessageQueue* queue = kovi_message_queue_alloc(1, 4);
    const KoviEventLoopContract& contract = kovi_message_queue_event_loop_contract;
    EXPECT_FALSE(contract.get_level(queue, KoviEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(queue, KoviEventLoopEventOut));
    const uint32_t message = 5;
    kovi_message_queue_put(queue, &message, 0);
    EXPECT_TRUE(contract.get_level(queue, KoviEventLoopEventIn));
    EXPECT_FALSE(contract.get_level(queue, KoviEventLoopEventOut));
    EXPECT_NE(contract.get_link(queue), nullptr);
    uint32_t out = 0;
    kovi_message_queue_get(queue, &out, 0);
    kovi_message_queue_free(queue);
}

// Asking a semaphore's contract about the flag-edge event ends the process with code 3. The log
// goes to stderr first, so the parent can match the Fatal Error text.
TEST_F(SyncTest, LevelQueryOfAnotherDirectionIsFatal) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            KoviSemaphore* semaphore = kovi_semaphore_alloc(2, 1);
            kovi_semaphore_event_loop_contract.get_level(semaphore, KoviEventLoopEventFlagEdge);
        },
        ::testing::ExitedWithCode(3),
        "Fatal Error"
    );
}

TEST_F(SyncTest, TwoStateSemaphoreGivenAtCreation) {
    // With a maximum of 1 and an initial count of 1, one acquire succeeds. A second acquire fails
    // at once with Resource, or with Timeout after 4 ticks. One release refills the semaphore, and
    // a release beyond the maximum is a Resource error.
    KoviSemaphore* semaphore = kovi_semaphore_alloc(1, 1);
    EXPECT_EQ(kovi_semaphore_get_count(semaphore), 1u);
    EXPECT_EQ(kovi_semaphore_acquire(semaphore, 0), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_acquire(semaphore, 0), KoviStatusErrorResource);
    EXPECT_EQ(kovi_semaphore_acquire(semaphore, 4), KoviStatusErrorTimeout);
    EXPECT_EQ(kovi_semaphore_release(semaphore), KoviStatusOk);
    EXPECT_EQ(kovi_semaphore_release(semaphore), KoviStatusErrorResource);
    kovi_semaphore_free(semaphore);
}

TEST_F(SyncTest, CountingSemaphoreCountsAndLevels) {
    // A counting semaphore with a maximum of 3 starts at 0, so In is false, Out is true and the
    // space is 3. Three releases fill it, and a fourth gives Resource.
    KoviSemaphore* semaphore = kovi_semaphore_alloc(3, 0);
    const KoviEventLoopContract& contract = kovi_semaphore_event_loop_contract;
    EXPECT_FALSE(contract.get_level(semaphore, KoviEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(semaphore, KoviEventLoopEventOut));
    EXPECT_EQ(kovi_semaphore_get_space(semaphore), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(kovi_semaphore_release(semaphore), KoviStatusOk);
    }
    EXPECT_EQ(kovi_semaphore_release(semaphore), KoviStatusErrorResource);
    EXPECT_EQ(kovi_semaphore_get_count(semaphore), 3u);
    EXPECT_EQ(kovi_semaphore_get_space(semaphore), 0u);
    EXPECT_TRUE(contract.get_level(semaphore, KoviEventLoopEventIn));
    EXPECT_FALSE(contract.get_level(semaphore, KoviEventLoopEventOut));

    // In an interrupt a timeout of 1 is a parameter error. A zero-timeout acquire takes one token,
    // leaving a count of 2 of the maximum 3, so the space is 1.
    KoviStatus from_interrupt[2] = {};
    uint32_t space_in_interrupt = 0;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        from_interrupt[0] = kovi_semaphore_acquire(semaphore, 1);
        from_interrupt[1] = kovi_semaphore_acquire(semaphore, 0);
        space_in_interrupt = kovi_semaphore_get_space(semaphore);
    });
    EXPECT_EQ(from_interrupt[0], KoviStatusErrorParameter);
    EXPECT_EQ(from_interrupt[1], KoviStatusOk);
    EXPECT_EQ(space_in_interrupt, 1u);
    kovi_semaphore_free(semaphore);
}

TEST_F(SyncTest, SemaphoreReleasedByAnInterruptWakesTheWaiter) {
    KoviSemaphore* semaphore = kovi_semaphore_alloc(1, 0);
    // This task is one priority above the test task, so it runs first; the test then blocks in
    // acquire while this task sleeps 6 ticks. The release made from the interrupt wakes the waiter
    // on that same tick, so exactly 6 ticks pass.
    kovi_test::TestTask trigger("trigger", kovi_test::kTestTaskPriority + 1, [semaphore] {
        vTaskDelay(6);
        core_test::run_in_interrupt(core_test::test_irq_line, [semaphore] {
            kovi_semaphore_release(semaphore);
        });
    });
    const uint32_t start = kovi_get_tick();
    EXPECT_EQ(kovi_semaphore_acquire(semaphore, KoviWaitForever), KoviStatusOk);
    EXPECT_EQ(kovi_get_tick() - start, 6u);
    kovi_semaphore_free(semaphore);
}

TEST_F(SyncTest, MutexOwnerRecursionAndResults) {
    // A new mutex has no owner, and releasing an unowned mutex is Resource. Two acquires by the
    // owner need two releases, and a third release is Resource again.
    KoviMutex* recursive = kovi_mutex_alloc(KoviMutexTypeRecursive);
    EXPECT_EQ(kovi_mutex_get_owner(recursive), nullptr);
    EXPECT_EQ(kovi_mutex_release(recursive), KoviStatusErrorResource);
    EXPECT_EQ(kovi_mutex_acquire(recursive, 0), KoviStatusOk);
    EXPECT_EQ(kovi_mutex_acquire(recursive, 0), KoviStatusOk);
    EXPECT_EQ(kovi_mutex_get_owner(recursive), xTaskGetCurrentTaskHandle());
    EXPECT_EQ(kovi_mutex_release(recursive), KoviStatusOk);
    EXPECT_EQ(kovi_mutex_release(recursive), KoviStatusOk);
    EXPECT_EQ(kovi_mutex_release(recursive), KoviStatusErrorResource);

    KoviMutex* plain = kovi_mutex_alloc(KoviMutexTypeNormal);
    // A normal mutex also refuses a release by a task that does not hold it.
    EXPECT_EQ(kovi_mutex_release(plain), KoviStatusErrorResource);
    EXPECT_EQ(kovi_mutex_acquire(plain, 0), KoviStatusOk);
    KoviStatus other_results[2] = {};
    // This higher-priority task runs at once. Its zero-timeout try fails with Resource, then it
    // blocks for 7 ticks, which lets this task check the first result. The 8-tick delay lets that
    // 7-tick wait end before its Timeout result is checked.
    kovi_test::TestTask other("other", kovi_test::kTestTaskPriority + 1, [&] {
        other_results[0] = kovi_mutex_acquire(plain, 0);
        other_results[1] = kovi_mutex_acquire(plain, 7);
    });
    EXPECT_EQ(other_results[0], KoviStatusErrorResource);
    vTaskDelay(8);
    EXPECT_EQ(other_results[1], KoviStatusErrorTimeout);

    KoviStatus from_interrupt[2] = {};
    KoviThreadId owner_in_interrupt = nullptr;
    // From an interrupt, acquire and release are both refused with ErrorISR. The owner lookup
    // still works and reports this task, so this task's own release afterwards succeeds.
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        from_interrupt[0] = kovi_mutex_acquire(plain, 0);
        from_interrupt[1] = kovi_mutex_release(plain);
        owner_in_interrupt = kovi_mutex_get_owner(plain);
    });
    EXPECT_EQ(from_interrupt[0], KoviStatusErrorISR);
    EXPECT_EQ(from_interrupt[1], KoviStatusErrorISR);
    EXPECT_EQ(owner_in_interrupt, xTaskGetCurrentTaskHandle());
    EXPECT_EQ(kovi_mutex_release(plain), KoviStatusOk);
    kovi_mutex_free(plain);
    kovi_mutex_free(recursive);
}

TEST_F(SyncTest, EventFlagWaitAllWithoutTimeoutLeavesTheFlags) {
    // With only bit 0 set, waiting for all of 3 without a timeout gives Resource and leaves the
    // flags as they are; with a timeout of 5 it gives Timeout.
    KoviEventFlag* flag = kovi_event_flag_alloc();
    EXPECT_EQ(kovi_event_flag_set(flag, 1), 1u);
    EXPECT_EQ(kovi_event_flag_wait(flag, 3, KoviFlagWaitAll, 0), KoviFlagErrorResource);
    EXPECT_EQ(kovi_event_flag_get(flag), 1u);
    EXPECT_EQ(kovi_event_flag_wait(flag, 3, KoviFlagWaitAll, 5), KoviFlagErrorTimeout);
    // Once bit 1 is also set, the WaitAll returns 3 and clears both bits.
    EXPECT_EQ(kovi_event_flag_set(flag, 2), 3u);
    EXPECT_EQ(kovi_event_flag_wait(flag, 3, KoviFlagWaitAll, 0), 3u);
    EXPECT_EQ(kovi_event_flag_get(flag), 0u) << "cleared on success";
    EXPECT_EQ(kovi_event_flag_set(flag, 0x30), 0x30u);
    // With NoClear, a WaitAny for 0x10 returns the whole word 0x30 and keeps it. Clear returns the
    // word as it was before the clear, 0x30, which leaves 0x20.
    EXPECT_EQ(kovi_event_flag_wait(flag, 0x10, KoviFlagWaitAny | KoviFlagNoClear, 0), 0x30u);
    EXPECT_EQ(kovi_event_flag_clear(flag, 0x10), 0x30u);
    EXPECT_EQ(kovi_event_flag_get(flag), 0x20u);
    kovi_event_flag_free(flag);
}

TEST_F(SyncTest, EventFlagSetFromAnInterruptGoesThroughTheTimerTask) {
    // A set or clear made in an interrupt returns its value at once, but the flag word changes
    // only when the timer task runs; the waits allow 2 ticks for that.
    KoviEventFlag* flag = kovi_event_flag_alloc();
    uint32_t result = 0;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        result = kovi_event_flag_set(flag, 0x4);
    });
    EXPECT_EQ(result, 0x4u);
    EXPECT_EQ(kovi_event_flag_wait(flag, 0x4, KoviFlagWaitAny, 2), 0x4u);
    core_test::run_in_interrupt(core_test::test_irq_line, [&] { kovi_event_flag_set(flag, 0x3); });
    EXPECT_EQ(kovi_event_flag_wait(flag, 0x3, KoviFlagWaitAll | KoviFlagNoClear, 2), 0x3u);
    uint32_t before_clear = 0;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        before_clear = kovi_event_flag_clear(flag, 0x1);
    });
    EXPECT_EQ(before_clear, 0x3u);
    // The timer task (priority 2) applies the clear once this task lets it run.
    vTaskDelay(1);
    EXPECT_EQ(kovi_event_flag_get(flag), 0x2u);
    kovi_event_flag_free(flag);
}

TEST_F(SyncTest, EventFlagBit24IsAFailedCheck) {
    // Setting bit 24 fails a kovi_check, which logs to stderr and exits with code 3.
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_event_flag_set(kovi_event_flag_alloc(), 1u << 24);
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

TEST_F(SyncTest, SemaphoreInitialAboveMaximumIsAFailedCheck) {
    // An initial count of 2 above the maximum of 1 fails a check at allocation.
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_semaphore_alloc(1, 2);
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

TEST_F(SyncTest, StreamBufferHoldsItsSizeAndNoMore) {
    // This is a 16-byte buffer with a trigger level of 1. A 20-byte send stores only the first 16
    // bytes, and a further byte is refused with 0. While the buffer is full, In is set and Out is
    // clear. A receive of up to 20 bytes returns the 16 in order, after which In is clear.
    KoviStreamBuffer* stream = kovi_stream_buffer_alloc(16, 1);
    std::array<uint8_t, 20> data{};
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(kovi_stream_buffer_send(stream, data.data(), 20, 0), 16u);
    EXPECT_EQ(kovi_stream_buffer_send(stream, data.data(), 1, 0), 0u);
    EXPECT_EQ(kovi_stream_buffer_bytes_available(stream), 16u);
    EXPECT_TRUE(kovi_stream_buffer_event_loop_contract.get_level(stream, KoviEventLoopEventIn));
    EXPECT_FALSE(kovi_stream_buffer_event_loop_contract.get_level(stream, KoviEventLoopEventOut));
    std::array<uint8_t, 20> received{};
    EXPECT_EQ(kovi_stream_buffer_receive(stream, received.data(), 20, 0), 16u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, received.begin()));
    EXPECT_FALSE(kovi_stream_buffer_event_loop_contract.get_level(stream, KoviEventLoopEventIn));
    kovi_stream_buffer_free(stream);
}

TEST_F(SyncTest, StreamBufferFedFromAnInterrupt) {
    KoviStreamBuffer* stream = kovi_stream_buffer_alloc(8, 4);
    // The feeder outranks the reader and sends bytes 1 to 4 from an interrupt, one every 2 ticks,
    // so the fourth arrives about 8 ticks in.
    kovi_test::TestTask feeder("feeder", kovi_test::kTestTaskPriority + 1, [stream] {
        for (uint8_t byte = 1; byte <= 4; byte++) {
            vTaskDelay(2);
            core_test::run_in_interrupt(core_test::test_irq_line, [stream, byte] {
                kovi_stream_buffer_send(stream, &byte, 1, 0);
            });
        }
    });
    std::array<uint8_t, 8> received{};
    // The reader wakes once the trigger level of 4 bytes is held.
    EXPECT_EQ(kovi_stream_buffer_receive(stream, received.data(), 8, 100), 4u);
    EXPECT_EQ(received[0], 1u);
    EXPECT_EQ(received[3], 4u);
    kovi_stream_buffer_free(stream);
}

// Holds the tick of each timer callback and the task that ran the latest one.
struct TimerLog {
    std::vector<uint32_t> ticks;
    TaskHandle_t task = nullptr;
};

// Timer callback; context is the TimerLog passed to kovi_timer_alloc.
void note_timer(void* context) {
    auto* log = static_cast<TimerLog*>(context);
    log->ticks.push_back(xTaskGetTickCount());
    log->task = xTaskGetCurrentTaskHandle();
}

TEST_F(SyncTest, PeriodicTimerRunsInTheTimerTaskUntilStopped) {
    TimerLog log;
    KoviTimer* timer = kovi_timer_alloc(note_timer, KoviTimerTypePeriodic, &log);
    const uint32_t start = kovi_get_tick();
    // A period of 100 over a 350-tick wait fires at 100, 200 and 300 ticks after start. Stopping
    // before 400 and waiting 200 more shows that no call follows the stop.
    EXPECT_EQ(kovi_timer_start(timer, 100), KoviStatusOk);
    vTaskDelay(350);
    EXPECT_TRUE(kovi_timer_is_running(timer));
    EXPECT_EQ(kovi_timer_stop(timer), KoviStatusOk);
    vTaskDelay(200);
    ASSERT_EQ(log.ticks.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(log.ticks[i] - start, 100u * (i + 1));
    }
    // The callbacks run in the kernel's timer service task.
    EXPECT_STREQ(pcTaskGetName(log.task), "TimersSrv");
    kovi_timer_free(timer);
}

TEST_F(SyncTest, OneShotTimerRestartsWithANewPeriod) {
    TimerLog log;
    KoviTimer* timer = kovi_timer_alloc(note_timer, KoviTimerTypeOnce, &log);
    const uint32_t start = kovi_get_tick();
    // Restarting at tick 20 with 10 replaces the 50-tick timeout, so the single call comes at 20 +
    // 10 = 30. The one-shot timer is then no longer running.
    kovi_timer_start(timer, 50);
    vTaskDelay(20);
    kovi_timer_start(timer, 10);
    vTaskDelay(100);
    ASSERT_EQ(log.ticks.size(), 1u);
    EXPECT_EQ(log.ticks[0] - start, 30u);
    EXPECT_FALSE(kovi_timer_is_running(timer));
    kovi_timer_free(timer);
}

TEST_F(SyncTest, TimerStartWithWaitForeverIsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_timer_start(
                kovi_timer_alloc(note_timer, KoviTimerTypeOnce, nullptr), KoviWaitForever
            );
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

} // namespace
