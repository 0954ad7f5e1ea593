// Event groups, stream buffers, software timers, pended calls, notifications and critical
// sections.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "event_groups.h"
#include "kernel_test.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

using kovi_test::TestTask;

namespace {
// This is the priority of the test body. Tasks made at kTest + 1 are more urgent and run as soon
// as they are ready.
constexpr UBaseType_t kTest = kovi_test::kTestTaskPriority;

// Runs handler in an interrupt on the shared test line and priority.
void fire_test_irq(std::function<void()> handler) {
    kovi_test::trigger_irq(
        kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, std::move(handler)
    );
}
} // namespace

TEST(EventGroup, WaitAnyAllAndClearOnExit) {
    // Each row sets bits, then waits for wait_for in any or all mode, with or without clearing the
    // waited bits on success. satisfied decides whether the wait returns at once, and left is the
    // group afterwards.
    struct Case {
        const char* name;
        EventBits_t preset;
        EventBits_t wait_for;
        bool all;
        bool clear;
        bool satisfied;
        EventBits_t left;
    };
    const Case cases[] = {
        {"any of two, one set", 0x1, 0x3, false, true, true, 0x0},
        {"any, none set", 0x4, 0x3, false, true, false, 0x4},
        {"all of two, one set", 0x1, 0x3, true, true, false, 0x1},
        {"all of two, both set, keep", 0x3, 0x3, true, false, true, 0x3},
        {"all, clears only waited bits", 0x7, 0x3, true, true, true, 0x4},
        {"top usable bit", 0x800000, 0x800000, false, true, true, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StaticEventGroup_t storage;
        EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
        xEventGroupSetBits(group, c.preset);
        // A satisfied wait returns at once; one that is not waits out its timeout.
        constexpr TickType_t timeout = 5;
        const TickType_t start = xTaskGetTickCount();
        const EventBits_t result = xEventGroupWaitBits(group, c.wait_for, c.clear, c.all, timeout);
        EXPECT_EQ(xTaskGetTickCount() - start, c.satisfied ? 0 : timeout);
        // The wait returns the bits from before any clear, which is why every row expects preset.
        EXPECT_EQ(result, c.preset) << "the bits when the wait ended";
        EXPECT_EQ(xEventGroupGetBits(group), c.left);
    }
}

TEST(EventGroup, SetWakesEverySatisfiedWaiter) {
    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    EventBits_t seen_any = 0;
    EventBits_t seen_all = 0;
    TestTask any("any", kTest + 1, [&] {
        seen_any = xEventGroupWaitBits(group, 0x1, pdFALSE, pdFALSE, portMAX_DELAY);
    });
    TestTask all("all", kTest + 1, [&] {
        // This waiter needs both 0x1 and 0x2 and clears them when it is satisfied. The "any"
        // waiter leaves 0x1 set.
        seen_all = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
    });
    // Setting 0x1 satisfies only the "any" waiter, which runs at once. The "all" waiter still
    // lacks 0x2.
    EXPECT_EQ(xEventGroupSetBits(group, 0x1), 0x1u);
    EXPECT_EQ(seen_any, 0x1u);
    EXPECT_FALSE(all.finished());
    // The waiter that clears on exit consumes its bits before the setter sees them.
    EXPECT_EQ(xEventGroupSetBits(group, 0x2), 0x0u);
    EXPECT_EQ(seen_all, 0x3u);
    // A clear with an empty mask changes nothing and returns the current bits, which are all gone.
    EXPECT_EQ(xEventGroupClearBits(group, 0x0), 0x0u);
}

TEST(EventGroup, WaitTimesOutWithTheBitsAsTheyStand) {
    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    xEventGroupSetBits(group, 0x1);
    const TickType_t start = xTaskGetTickCount();
    // Only 0x1 of the needed 0x3 is set, so the wait lasts its full 10 ticks.
    EXPECT_EQ(xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, 10), 0x1u);
    EXPECT_EQ(xTaskGetTickCount() - start, 10u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x1u) << "nothing cleared on a timeout";
}

TEST(EventGroup, SetAndClearFromAnInterruptRunInTheTimerTask) {
    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    BaseType_t queued = pdFAIL;
    fire_test_irq([&] {
        BaseType_t woken = pdFALSE;
        queued = xEventGroupSetBitsFromISR(group, 0x5, &woken);
        portYIELD_FROM_ISR(woken);
    });
    EXPECT_EQ(queued, pdPASS);
    // The timer task (priority 2) has not run yet: this task is more urgent.
    EXPECT_EQ(xEventGroupGetBits(group), 0x0u);
    // This wait blocks the test body, so the timer task can apply the deferred 0x5. That satisfies
    // 0x4 at once.
    EXPECT_EQ(xEventGroupWaitBits(group, 0x4, pdFALSE, pdFALSE, 5), 0x5u);

    fire_test_irq([&] { queued = xEventGroupClearBitsFromISR(group, 0x1); });
    EXPECT_EQ(queued, pdPASS);
    EXPECT_EQ(xEventGroupGetBits(group), 0x5u);
    // A one-tick delay lets the timer task apply the deferred clear of 0x1: 0x5 becomes 0x4.
    vTaskDelay(1);
    EXPECT_EQ(xEventGroupGetBits(group), 0x4u);
}

TEST(EventGroup, SyncIsARendezvous) {
    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    EventBits_t other_saw = 0;
    TestTask other("other", kTest + 1, [&] {
        // The other task sets 0x1 and blocks until 0x3 is complete.
        other_saw = xEventGroupSync(group, 0x1, 0x3, portMAX_DELAY);
    });
    EXPECT_FALSE(other.finished());
    // Adding 0x2 completes 0x3 for both parties. Sync clears the waited bits once they are met, so
    // both see 0x3 and the group ends at 0.
    EXPECT_EQ(xEventGroupSync(group, 0x2, 0x3, 0), 0x3u);
    EXPECT_EQ(other_saw, 0x3u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x0u);
}

TEST(EventGroup, BitsAboveTheTwentyFourUsableOnesAreRefused) {
    StaticEventGroup_t storage;
    EventGroupHandle_t group = xEventGroupCreateStatic(&storage);
    // EXPECT_DEATH runs the set in a child process and expects it to stop on the kernel assert.
    // Bit 24 is outside the usable range.
    EXPECT_DEATH(xEventGroupSetBits(group, 0x1000000), "FreeRTOS Assert");
}

// The fixture gives each test a 16-byte stream buffer with a trigger level of 4. The storage array
// is one byte longer than the size, which the kernel's static storage needs.
class StreamBufferTest : public testing::Test {
  protected:
    static constexpr size_t kSize = 16;
    std::array<uint8_t, kSize + 1> storage_{};
    StaticStreamBuffer_t buffer_storage_{};
    StreamBufferHandle_t stream_ =
        xStreamBufferCreateStatic(kSize, 4, storage_.data(), &buffer_storage_);
};

TEST_F(StreamBufferTest, HoldsItsSizeAndNoMore) {
    const std::array<uint8_t, 20> data{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Only 16 of the 20 bytes fit, and a further send of 1 byte fits nothing.
    EXPECT_EQ(xStreamBufferSend(stream_, data.data(), data.size(), 0), kSize);
    EXPECT_EQ(xStreamBufferIsFull(stream_), pdTRUE);
    EXPECT_EQ(xStreamBufferSend(stream_, data.data(), 1, 0), 0u);
    std::array<uint8_t, 10> out{};
    EXPECT_EQ(xStreamBufferReceive(stream_, out.data(), out.size(), 0), 10u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[9], 10);
    // Wrap around the end of the storage.
    EXPECT_EQ(xStreamBufferSend(stream_, data.data() + 16, 4, 0), 4u);
    EXPECT_EQ(xStreamBufferBytesAvailable(stream_), 10u);
    EXPECT_EQ(xStreamBufferSpacesAvailable(stream_), 6u);
    std::array<uint8_t, 16> rest{};
    ASSERT_EQ(xStreamBufferReceive(stream_, rest.data(), rest.size(), 0), 10u);
    EXPECT_EQ(rest[0], 11);
    EXPECT_EQ(rest[5], 16);
    EXPECT_EQ(rest[6], 17);
    EXPECT_EQ(rest[9], 20);
    EXPECT_EQ(xStreamBufferIsEmpty(stream_), pdTRUE);
}

TEST_F(StreamBufferTest, ReaderBlocksUntilTheTriggerLevel) {
    std::array<uint8_t, 8> received{};
    size_t count = 0;
    // The reader outranks the test body and blocks on the empty buffer. It asks for up to 8 bytes.
    TestTask reader("reader", kTest + 1, [&] {
        count = xStreamBufferReceive(stream_, received.data(), received.size(), portMAX_DELAY);
    });
    const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
    xStreamBufferSend(stream_, bytes, 1, 0);
    xStreamBufferSend(stream_, bytes + 1, 2, 0);
    EXPECT_FALSE(reader.finished()) << "3 bytes are below the trigger level of 4";
    EXPECT_EQ(xStreamBufferBytesAvailable(stream_), 3u);
    // The fourth byte reaches the trigger level of 4 and wakes the reader, which takes all four
    // bytes.
    xStreamBufferSend(stream_, bytes + 3, 1, 0);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(received.begin(), received.begin() + 4), "abcd");
}

TEST_F(StreamBufferTest, ReaderTakesWhatIsThereWhenItsTimeRunsOut) {
    const uint8_t bytes[] = {'x', 'y'};
    std::array<uint8_t, 8> out{};
    // Bytes already there are taken without waiting for the trigger level.
    xStreamBufferSend(stream_, bytes, 2, 0);
    EXPECT_EQ(xStreamBufferReceive(stream_, out.data(), out.size(), 10), 2u);
    size_t count = 99;
    TestTask reader("reader", kTest + 1, [&] {
        // The buffer is empty again, so this reader blocks. It has up to 10 ticks for the trigger
        // level to be reached.
        count = xStreamBufferReceive(stream_, out.data(), out.size(), 10);
    });
    xStreamBufferSend(stream_, bytes, 1, 0);
    EXPECT_FALSE(reader.finished());
    // One byte is below the trigger level, so the reader wakes only when its 10 ticks run out. It
    // then returns that 1 byte, and 11 ticks outlast its wait.
    vTaskDelay(11);
    EXPECT_EQ(count, 1u);
}

TEST_F(StreamBufferTest, WriterWaitsForRoomAndInterruptSidesWork) {
    const std::array<uint8_t, 16> fill{};
    xStreamBufferSend(stream_, fill.data(), fill.size(), 0);
    size_t written = 0;
    TestTask writer("writer", kTest + 1, [&] {
        const uint8_t more[] = {1, 2, 3};
        // The buffer is full, so the writer blocks until 3 bytes of room appear.
        written = xStreamBufferSend(stream_, more, sizeof more, portMAX_DELAY);
    });
    EXPECT_FALSE(writer.finished());
    size_t taken = 0;
    fire_test_irq([&] {
        uint8_t out[3];
        BaseType_t woken = pdFALSE;
        // Taking 3 bytes frees exactly the room the writer needs. The yield lets the writer finish
        // before trigger_irq returns.
        taken = xStreamBufferReceiveFromISR(stream_, out, sizeof out, &woken);
        portYIELD_FROM_ISR(woken);
    });
    EXPECT_EQ(taken, 3u);
    EXPECT_TRUE(writer.finished());
    EXPECT_EQ(written, 3u);
    size_t sent = 0;
    fire_test_irq([&] {
        const uint8_t one = 9;
        BaseType_t woken = pdFALSE;
        // The writer refilled the 3 freed bytes, so this send from the interrupt fits nothing and
        // returns 0.
        sent = xStreamBufferSendFromISR(stream_, &one, 1, &woken);
    });
    EXPECT_EQ(sent, 0u) << "full again";
}

namespace {
// These globals are shared because the timer callback is a plain function. Each timer test clears
// timer_fired_at first.
std::vector<TickType_t> timer_fired_at;
TaskHandle_t timer_ran_in = nullptr;
void record_timer(TimerHandle_t) {
    timer_fired_at.push_back(xTaskGetTickCount());
    timer_ran_in = xTaskGetCurrentTaskHandle();
}
} // namespace

TEST(SoftwareTimer, PeriodicTimerFiresEveryPeriodInTheTimerTask) {
    timer_fired_at.clear();
    StaticTimer_t storage;
    TimerHandle_t timer =
        xTimerCreateStatic("periodic", 100, pdTRUE, nullptr, record_timer, &storage);
    const TickType_t start = xTaskGetTickCount();
    ASSERT_EQ(xTimerStart(timer, portMAX_DELAY), pdPASS);
    // With a period of 100, a delay of 350 covers fires at +100, +200 and +300. The stop comes
    // before +400.
    vTaskDelay(350);
    EXPECT_EQ(xTimerIsTimerActive(timer), pdTRUE);
    ASSERT_EQ(xTimerStop(timer, portMAX_DELAY), pdPASS);
    // This wait is longer than two more periods, so a stopped timer that still fired would add
    // entries.
    vTaskDelay(250);
    // The callback records ticks relative to start, the tick when the timer was started.
    EXPECT_EQ(timer_fired_at, (std::vector<TickType_t>{start + 100, start + 200, start + 300}));
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
    // The callback ran in the timer daemon task, not in the test body.
    EXPECT_STREQ(pcTaskGetName(timer_ran_in), "TimersSrv");
    EXPECT_EQ(uxTaskPriorityGet(timer_ran_in), 2u);
}

TEST(SoftwareTimer, OneShotChangePeriodAndReset) {
    timer_fired_at.clear();
    StaticTimer_t storage;
    int id = 7;
    TimerHandle_t timer = xTimerCreateStatic("once", 50, pdFALSE, &id, record_timer, &storage);
    EXPECT_EQ(pvTimerGetTimerID(timer), &id);
    EXPECT_STREQ(pcTimerGetName(timer), "once");
    const TickType_t start = xTaskGetTickCount();
    // A change of period starts a stopped timer with the new period.
    ASSERT_EQ(xTimerChangePeriod(timer, 20, portMAX_DELAY), pdPASS);
    // Ten ticks let the timer task take the command before the new 20-tick period could expire.
    vTaskDelay(10);
    EXPECT_EQ(xTimerGetPeriod(timer), 20u) << "the timer task has taken the command";
    ASSERT_EQ(xTimerReset(timer, portMAX_DELAY), pdPASS); // from tick start + 10: expires at + 30
    vTaskDelay(100);
    // The expiry at +20 was pushed back by the reset, so the one-shot fires once, at +30.
    EXPECT_EQ(timer_fired_at, (std::vector<TickType_t>{start + 30}));
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
}

TEST(SoftwareTimer, PendedFunctionCallRunsInTheTimerTask) {
    struct Call {
        void* parameter;
        uint32_t value;
        TaskHandle_t task;
    };
    // The callback is a lambda with no captures, so it can only reach static data. The struct is
    // reset on each run.
    static Call call;
    call = {};
    int marker = 0;
    fire_test_irq([&] {
        BaseType_t woken = pdFALSE;
        xTimerPendFunctionCallFromISR(
            [](void* parameter, uint32_t value) {
                call = {parameter, value, xTaskGetCurrentTaskHandle()};
            },
            &marker,
            42,
            &woken
        );
    });
    // The pended call runs in the timer daemon task, which gets the CPU once the test body delays.
    vTaskDelay(1);
    EXPECT_EQ(call.parameter, &marker);
    EXPECT_EQ(call.value, 42u);
    EXPECT_EQ(call.task, xTimerGetTimerDaemonTaskHandle());
}

TEST(Notification, ActionsOnEachOfThreeSlots) {
    struct Case {
        const char* name;
        eNotifyAction action;
        uint32_t start;
        uint32_t value;
        bool pending_before;
        BaseType_t result;
        uint32_t after;
    };
    const Case cases[] = {
        {"set bits", eSetBits, 0x1, 0x6, false, pdPASS, 0x7},
        {"increment", eIncrement, 5, 0, false, pdPASS, 6},
        {"overwrite", eSetValueWithOverwrite, 5, 9, true, pdPASS, 9},
        {"no overwrite of an unread value", eSetValueWithoutOverwrite, 5, 9, true, pdFAIL, 5},
        {"no overwrite, nothing pending", eSetValueWithoutOverwrite, 5, 9, false, pdPASS, 9},
        {"no action", eNoAction, 5, 9, false, pdPASS, 5},
    };
    for (UBaseType_t slot = 0; slot < 3; ++slot) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " slot " + std::to_string(slot));
            TaskHandle_t self = xTaskGetCurrentTaskHandle();
            xTaskNotifyStateClearIndexed(self, slot);
            ulTaskNotifyValueClearIndexed(self, slot, 0xFFFFFFFF);
            // Notifying with overwrite leaves the slot pending, so rows that need no pending value
            // clear the state again.
            xTaskNotifyIndexed(self, slot, c.start, eSetValueWithOverwrite);
            if (!c.pending_before) {
                xTaskNotifyStateClearIndexed(self, slot);
            }
            uint32_t previous = 0;
            EXPECT_EQ(
                xTaskNotifyAndQueryIndexed(self, slot, c.value, c.action, &previous), c.result
            );
            // Every action, including one that fails, reports the value that was there before it
            // ran.
            EXPECT_EQ(previous, c.start);
            uint32_t value = 0;
            // Every row leaves the slot pending, so a zero-tick wait succeeds and also consumes
            // the pending state.
            EXPECT_EQ(xTaskNotifyWaitIndexed(slot, 0, 0, &value, 0), pdTRUE);
            EXPECT_EQ(value, c.after);
            // Other slots are untouched.
            EXPECT_EQ(xTaskNotifyStateClearIndexed(self, (slot + 1) % 3), pdFAIL);
        }
    }
}

TEST(Notification, WaitClearsOnEntryAndExitAndBlocksUntilNotified) {
    uint32_t value = 0;
    BaseType_t got = pdFALSE;
    TestTask waiter("waiter", kTest + 1, [&] {
        xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, 0xF0, eSetBits);
        // Clearing the pending state makes the wait below block even though the value already
        // holds 0xF0.
        xTaskNotifyStateClearIndexed(nullptr, 2);
        // Entry clears 0x30 of what is there; exit clears 0x0F of what arrived.
        got = xTaskNotifyWaitIndexed(2, 0x30, 0x0F, &value, portMAX_DELAY);
    });
    EXPECT_FALSE(waiter.finished());
    xTaskNotifyIndexed(waiter.handle(), 2, 0x03, eSetBits);
    EXPECT_EQ(got, pdTRUE);
    // Entry turns 0xF0 into 0xC0, and the notify adds 0x03, so the wait reports 0xC3. Exit then
    // clears 0x0F, which leaves 0xC0.
    EXPECT_EQ(value, 0xC3u);
    // A clear mask of 0 only reads the value.
    EXPECT_EQ(ulTaskNotifyValueClearIndexed(waiter.handle(), 2, 0), 0xC0u);
    const TickType_t start = xTaskGetTickCount();
    // Slot 1 of the test body has nothing pending, so the wait lasts its full 7 ticks.
    EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 7), pdFALSE);
    EXPECT_EQ(xTaskGetTickCount() - start, 7u);
}

TEST(Notification, TakeCountsGivesFromTasksAndInterrupts) {
    // The count in slot 1 is zeroed first so that earlier gives to the test body do not affect the
    // takes below.
    ulTaskNotifyValueClearIndexed(nullptr, 1, 0xFFFFFFFF);
    uint32_t taken = 0;
    TestTask taker("taker", kTest + 1, [&] {
        // The taker outranks the test body and blocks until slot 1 is given.
        taken = ulTaskNotifyTakeIndexed(1, pdFALSE, portMAX_DELAY);
    });
    fire_test_irq([&] {
        BaseType_t woken = pdFALSE;
        vTaskNotifyGiveIndexedFromISR(taker.handle(), 1, &woken);
        EXPECT_EQ(woken, pdTRUE);
        portYIELD_FROM_ISR(woken);
    });
    EXPECT_EQ(taken, 1u);
    xTaskNotifyGiveIndexed(xTaskGetCurrentTaskHandle(), 1);
    xTaskNotifyGiveIndexed(xTaskGetCurrentTaskHandle(), 1);
    // The take returns the count from before the decrement: it was 2 and is now 1.
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdFALSE, 0), 2u) << "decrements by one";
    // With clearing, the take returns 1 and leaves 0, so the last take returns 0 without blocking.
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 1u) << "clears the rest";
    EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 0u);
}

TEST(CriticalSection, DefersAnInterruptUntilTheOutermostExit) {
    int taken = 0;
    kovi_test::set_irq_handler(kovi_test::kTestIrqLine, [&] { ++taken; });
    kovi_nvic_set_priority(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority);
    kovi_nvic_enable_irq(kovi_test::kTestIrqLine);
    // Entering the critical section raises the interrupt mask, so the interrupt made pending below
    // cannot run yet.
    taskENTER_CRITICAL();
    kovi_nvic_set_pending(kovi_test::kTestIrqLine);
    EXPECT_EQ(taken, 0);
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    EXPECT_EQ(taken, 0) << "the inner exit keeps the mask";
    EXPECT_TRUE(kovi_nvic_is_pending(kovi_test::kTestIrqLine));
    taskEXIT_CRITICAL();
    // Only the outermost exit lowers the mask. The pending handler then runs once and the mask
    // returns to 0.
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(kovi_core_get_basepri(), 0u);
}

TEST(CriticalSection, TheTickWaitsToo) {
    const TickType_t start = xTaskGetTickCount();
    taskENTER_CRITICAL();
    for (int i = 0; i < 3000; ++i) {
        (void)kovi_core_get_cycle_count(); // 3 ms of busy waiting at 4 MHz
    }
    EXPECT_EQ(xTaskGetTickCount(), start);
    taskEXIT_CRITICAL();
    // The tick interrupt is masked as well. Its pending state is a single latch, so missed periods
    // count as one tick at most.
    EXPECT_EQ(xTaskGetTickCount(), start + 1) << "one pending tick, taken at the exit";
}

TEST(CriticalSection, FromInterruptMaskNests) {
    uint32_t inner_mask = 0xFF;
    uint32_t restored = 0xFF;
    fire_test_irq([&] {
        // Each FROM_ISR entry returns the mask that was in force before it. The outer one saves
        // the handler's mask, and the inner one saves the raised mask.
        const UBaseType_t outer = taskENTER_CRITICAL_FROM_ISR();
        const UBaseType_t inner = taskENTER_CRITICAL_FROM_ISR();
        inner_mask = kovi_core_get_basepri();
        taskEXIT_CRITICAL_FROM_ISR(inner);
        restored = kovi_core_get_basepri();
        taskEXIT_CRITICAL_FROM_ISR(outer);
    });
    EXPECT_EQ(inner_mask, 5u << 4);
    EXPECT_EQ(restored, 5u << 4) << "the inner exit restores the outer mask";
    // After the outer exit and the return from the handler, no mask remains in the test body.
    EXPECT_EQ(kovi_core_get_basepri(), 0u);
}

TEST(CriticalSection, KernelCallsFromAnInterruptAboveTheMaskAreRefused) {
    StaticSemaphore_t storage;
    // The handler lambda cannot capture, so the handle lives in a static.
    static QueueHandle_t semaphore;
    semaphore = xSemaphoreCreateBinaryStatic(&storage);
    // The interrupt runs at priority 4, which the test name treats as above the kernel mask. The
    // FromISR call then hits the kernel assert, and EXPECT_DEATH checks this in a child process.
    EXPECT_DEATH(
        kovi_test::trigger_irq(
            kovi_test::kTestIrqLine,
            4,
            [] {
                BaseType_t woken = pdFALSE;
                xSemaphoreGiveFromISR(semaphore, &woken);
            }
        ),
        "FreeRTOS Assert"
    );
}
