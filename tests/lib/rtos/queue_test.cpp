// Queues, semaphores and mutexes.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "kernel_test.h"
#include "queue.h"
#include "semphr.h"
#include "task.h"

using kovi_test::TestTask;

namespace {

// This is the priority of the test body. Tasks made at kTest + 1 or more are more urgent, so they
// run as soon as they are ready.
constexpr UBaseType_t kTest = kovi_test::kTestTaskPriority;

// This is a fixed-size record with text held inline, so the queue copies the whole string with
// each item.
struct Item {
    uint32_t id;
    char text[12];
};

// Each test gets a new queue of three Items backed by the fixture's own arrays. storage_ and
// queue_storage_ are declared before queue_ so they already exist when its initializer runs.
class QueueTest : public testing::Test {
  protected:
    static constexpr UBaseType_t kLength = 3;
    std::array<Item, kLength> storage_{};
    StaticQueue_t queue_storage_{};
    QueueHandle_t queue_ = xQueueCreateStatic(
        kLength, sizeof(Item), reinterpret_cast<uint8_t*>(storage_.data()), &queue_storage_
    );
};

} // namespace

// Two items go to the back and one to the front, so the read order is 0, 1, 2, not the order in
// which they were sent.
TEST_F(QueueTest, ItemsAreCopiedInAndOutInOrder) {
    Item item{1, "one"};
    ASSERT_EQ(xQueueSend(queue_, &item, 0), pdPASS);
    item = {2, "two"};
    ASSERT_EQ(xQueueSendToBack(queue_, &item, 0), pdPASS);
    item = {0, "front"};
    ASSERT_EQ(xQueueSendToFront(queue_, &item, 0), pdPASS);
    item = {99, "changed"}; // the queue holds copies
    EXPECT_EQ(uxQueueMessagesWaiting(queue_), 3u);
    EXPECT_EQ(uxQueueSpacesAvailable(queue_), 0u);

    Item out{};
    // Peek leaves the front item in place, so the receives below still see all three items.
    ASSERT_EQ(xQueuePeek(queue_, &out, 0), pdPASS);
    EXPECT_EQ(out.id, 0u);
    const std::vector<std::pair<uint32_t, std::string>> expected{
        {0, "front"}, {1, "one"}, {2, "two"}};
    for (const auto& [id, text] : expected) {
        ASSERT_EQ(xQueueReceive(queue_, &out, 0), pdPASS);
        EXPECT_EQ(out.id, id);
        EXPECT_EQ(std::string(out.text), text);
    }
    // After three receives the queue is empty, so a zero-tick receive fails at once.
    EXPECT_EQ(xQueueReceive(queue_, &out, 0), errQUEUE_EMPTY);
}

TEST_F(QueueTest, FullAndEmptyTimeOutAfterTheirTicks) {
    struct Case {
        TickType_t ticks;
    };
    // A timeout of 0 must return without waiting. A timeout of 1 or 10 must block for exactly that
    // many ticks.
    for (const Case& c : {Case{0}, Case{1}, Case{10}}) {
        Item item{7, "x"};
        for (UBaseType_t i = 0; i < kLength; ++i) {
            ASSERT_EQ(xQueueSend(queue_, &item, 0), pdPASS);
        }
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(xQueueSend(queue_, &item, c.ticks), errQUEUE_FULL);
        EXPECT_EQ(xTaskGetTickCount() - start, c.ticks);
        // Resetting the queue empties it, so the receive below waits on an empty queue. Each new
        // case also starts empty.
        ASSERT_EQ(xQueueReset(queue_), pdPASS);
        start = xTaskGetTickCount();
        EXPECT_EQ(xQueueReceive(queue_, &item, c.ticks), errQUEUE_EMPTY);
        EXPECT_EQ(xTaskGetTickCount() - start, c.ticks);
    }
}

TEST_F(QueueTest, BlockedReaderAndWriterWakeInPriorityOrder) {
    std::vector<uint32_t> received_by_low;
    std::vector<uint32_t> received_by_high;
    // Both readers outrank the test body and block on the empty queue. Each reader's loop ends
    // once 5 ticks pass with nothing to receive.
    TestTask low("low", kTest + 1, [&] {
        Item item{};
        while (xQueueReceive(queue_, &item, 5) == pdPASS) {
            received_by_low.push_back(item.id);
        }
    });
    TestTask high("high", kTest + 2, [&] {
        Item item{};
        while (xQueueReceive(queue_, &item, 5) == pdPASS) {
            received_by_high.push_back(item.id);
        }
    });
    for (uint32_t id = 1; id <= 2; ++id) {
        Item item{id, ""};
        ASSERT_EQ(xQueueSend(queue_, &item, 0), pdPASS);
    }
    // Each send wakes the most urgent waiter, which runs at once; the lower one only gets what
    // arrives while the higher one is not waiting.
    EXPECT_EQ(received_by_high, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(received_by_low.empty());
    // This gives both readers time for their 5-tick timeouts, so their loops end while the vectors
    // they write to still exist.
    vTaskDelay(20);
}

TEST_F(QueueTest, WriterBlockedOnAFullQueueGoesOnWhenAnItemIsTaken) {
    Item item{1, ""};
    for (UBaseType_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(xQueueSend(queue_, &item, 0), pdPASS);
    }
    BaseType_t sent = pdFAIL;
    // The writer outranks the test body, runs at once and blocks on the full queue, so sent keeps
    // its initial pdFAIL.
    TestTask writer("writer", kTest + 1, [&] {
        Item last{42, ""};
        sent = xQueueSend(queue_, &last, portMAX_DELAY);
    });
    EXPECT_EQ(sent, pdFAIL);
    // Taking one item frees a slot. The blocked writer wakes and appends 42 before this receive
    // returns to the test, which leaves 1, 1, 42.
    ASSERT_EQ(xQueueReceive(queue_, &item, 0), pdPASS);
    EXPECT_EQ(sent, pdPASS);
    for (uint32_t id : {1u, 1u, 42u}) {
        ASSERT_EQ(xQueueReceive(queue_, &item, 0), pdPASS);
        EXPECT_EQ(item.id, id);
    }
}

TEST(QueueOverwrite, ALengthOneQueueKeepsTheLatestItem) {
    uint32_t slot = 0;
    StaticQueue_t storage;
    // slot is the storage for the single uint32_t the queue can hold.
    QueueHandle_t mailbox =
        xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(&slot), &storage);
    for (uint32_t value : {1u, 2u, 3u}) {
        // Overwrite replaces the one held item instead of failing on a full queue, so three writes
        // still leave a single item.
        EXPECT_EQ(xQueueOverwrite(mailbox, &value), pdPASS);
    }
    uint32_t out = 0;
    ASSERT_EQ(xQueueReceive(mailbox, &out, 0), pdPASS);
    EXPECT_EQ(out, 3u);
}

TEST_F(QueueTest, InterruptSendAndReceive) {
    Item received{};
    // The reader blocks forever on the empty queue until the interrupt below sends an item.
    TestTask reader("reader", kTest + 1, [&] { xQueueReceive(queue_, &received, portMAX_DELAY); });
    BaseType_t woken = pdFALSE;
    BaseType_t full = pdTRUE;
    kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
        Item item{5, "isr"};
        EXPECT_EQ(xQueueSendFromISR(queue_, &item, &woken), pdPASS);
        // This is checked inside the handler before the reader has run, so one of three slots is
        // used and the queue is not full.
        full = xQueueIsQueueFullFromISR(queue_);
        // The send woke a reader that outranks the test, so this switch lets the reader take item
        // 5 before trigger_irq returns.
        portYIELD_FROM_ISR(woken);
    });
    EXPECT_EQ(woken, pdTRUE);
    EXPECT_EQ(full, pdFALSE);
    EXPECT_EQ(received.id, 5u);

    // The reader has already finished, so item 6 stays queued for the interrupt to receive. That
    // leaves the queue empty.
    Item item{6, ""};
    ASSERT_EQ(xQueueSend(queue_, &item, 0), pdPASS);
    BaseType_t got = pdFAIL;
    BaseType_t empty_after = pdFALSE;
    kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
        Item out{};
        BaseType_t unused = pdFALSE;
        got =
            xQueueReceiveFromISR(queue_, &out, &unused) == pdPASS && out.id == 6 ? pdPASS : pdFAIL;
        empty_after = xQueueIsQueueEmptyFromISR(queue_);
    });
    EXPECT_EQ(got, pdPASS);
    EXPECT_EQ(empty_after, pdTRUE);
}

TEST(Semaphore, BinaryAndCountingCounts) {
    struct Case {
        const char* name;
        UBaseType_t max;
        UBaseType_t initial;
    };
    for (const Case& c :
         {Case{"binary", 1, 0}, Case{"counting 3 from 0", 3, 0}, Case{"counting 4 from 2", 4, 2}}) {
        SCOPED_TRACE(c.name);
        StaticSemaphore_t storage;
        SemaphoreHandle_t semaphore =
            c.max == 1 ? xSemaphoreCreateBinaryStatic(&storage)
                       : xSemaphoreCreateCountingStatic(c.max, c.initial, &storage);
        EXPECT_EQ(uxSemaphoreGetCount(semaphore), c.initial);
        // Gives raise the count from initial up to max. For "counting 4 from 2" two gives pass and
        // the third fails.
        for (UBaseType_t count = c.initial; count < c.max; ++count) {
            EXPECT_EQ(xSemaphoreGive(semaphore), pdPASS);
        }
        EXPECT_EQ(xSemaphoreGive(semaphore), pdFAIL) << "no give beyond the maximum";
        EXPECT_EQ(uxSemaphoreGetCount(semaphore), c.max);
        for (UBaseType_t count = 0; count < c.max; ++count) {
            EXPECT_EQ(xSemaphoreTake(semaphore, 0), pdPASS);
        }
        const TickType_t start = xTaskGetTickCount();
        // With the count at zero, the take blocks for its full 3 ticks and then fails.
        EXPECT_EQ(xSemaphoreTake(semaphore, 3), pdFAIL);
        EXPECT_EQ(xTaskGetTickCount() - start, 3u);
    }
}

TEST(Semaphore, GiveFromInterruptWakesTheTaker) {
    StaticSemaphore_t storage;
    // The maximum is 2, but the higher-priority taker drains each give at once, so the count never
    // passes 1. That lets all three gives succeed.
    SemaphoreHandle_t semaphore = xSemaphoreCreateCountingStatic(2, 0, &storage);
    int taken = 0;
    TestTask taker("taker", kTest + 1, [&] {
        while (xSemaphoreTake(semaphore, portMAX_DELAY) == pdPASS) {
            ++taken;
        }
    });
    for (int i = 1; i <= 3; ++i) {
        kovi_test::trigger_irq(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority, [&] {
            BaseType_t woken = pdFALSE;
            EXPECT_EQ(xSemaphoreGiveFromISR(semaphore, &woken), pdPASS);
            portYIELD_FROM_ISR(woken);
        });
        EXPECT_EQ(taken, i);
    }
}

TEST(Mutex, OwnerIsTrackedAndOnlyTheOwnerGives) {
    StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
    // A new mutex is available and has no holder, so a give has nothing to return.
    EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL) << "a free mutex cannot be given";
    ASSERT_EQ(xSemaphoreTake(mutex, 0), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
    BaseType_t other_took = pdTRUE;
    TestTask other("other", kTest + 1, [&] { other_took = xSemaphoreTake(mutex, 2); });
    // Waiting 3 ticks outlasts the other task's 2-tick take, which has then failed while the test
    // body held the mutex.
    vTaskDelay(3);
    EXPECT_EQ(other_took, pdFAIL);
    EXPECT_EQ(xSemaphoreGive(mutex), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
}

TEST(Mutex, PriorityInheritanceLiftsTheHolderAboveAMediumTask) {
    StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    std::vector<std::string> order;
    UBaseType_t holder_priority_while_blocking = 0;
    // Priorities 3, 5 and 7 are fixed so that inheritance can be seen. When high blocks on the
    // mutex, low is raised to 7, so low runs ahead of medium.
    TestTask low("low", 3, [&] {
        xSemaphoreTake(mutex, portMAX_DELAY);
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        holder_priority_while_blocking = uxTaskPriorityGet(nullptr);
        order.push_back("low works");
        xSemaphoreGive(mutex);
        order.push_back("low released");
    });
    TestTask medium("medium", 5, [&] {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        order.push_back("medium runs");
    });
    TestTask high("high", 7, [&] {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        xSemaphoreTake(mutex, portMAX_DELAY);
        order.push_back("high has the mutex");
        xSemaphoreGive(mutex);
    });
    // The three tasks start and block on notifications. Low takes the mutex before it blocks.
    vTaskDelay(1); // low takes the mutex, everyone waits for its notification
    xTaskNotifyGive(low.handle());
    xTaskNotifyGive(medium.handle());
    xTaskNotifyGive(high.handle());
    vTaskDelay(5);
    EXPECT_EQ(holder_priority_while_blocking, 7u);
    // Low's give hands the mutex straight to high, which runs at once, before "low released".
    // Medium runs only after high finishes, and low resumes last at its own priority.
    EXPECT_EQ(
        order,
        (std::vector<std::string>{"low works", "high has the mutex", "medium runs", "low released"})
    );
    // Once it gives the mutex back, low returns to its base priority of 3.
    EXPECT_EQ(uxTaskPriorityGet(low.handle()), 3u);
}

TEST(Mutex, InheritedPriorityFallsBackWhenTheWaiterTimesOut) {
    StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&storage);
    TestTask low("low", 3, [&] {
        xSemaphoreTake(mutex, portMAX_DELAY);
        // Low suspends itself while it still holds the mutex, so only a timeout can end high's
        // wait.
        vTaskSuspend(nullptr);
        xSemaphoreGive(mutex);
    });
    vTaskDelay(1);
    BaseType_t took = pdTRUE;
    TestTask high("high", 7, [&] { took = xSemaphoreTake(mutex, 5); });
    vTaskDelay(1); // high runs, finds the mutex held and waits
    EXPECT_EQ(uxTaskPriorityGet(low.handle()), 7u);
    // Six ticks outlast high's 5-tick take. When the wait times out, low drops back to 3 even
    // though it still holds the mutex.
    vTaskDelay(6);
    EXPECT_EQ(took, pdFAIL);
    EXPECT_EQ(uxTaskPriorityGet(low.handle()), 3u);
    // Resumed, low gives the mutex, so it has no holder.
    vTaskResume(low.handle());
    vTaskDelay(1);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
}

TEST(Mutex, RecursiveMutexCountsItsTakes) {
    StaticSemaphore_t storage;
    SemaphoreHandle_t mutex = xSemaphoreCreateRecursiveMutexStatic(&storage);
    // Three takes by the holder nest. Each one needs a matching give before the mutex is free.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
    }
    BaseType_t other_took = pdFAIL;
    TestTask other("other", kTest + 1, [&] {
        other_took = xSemaphoreTakeRecursive(mutex, portMAX_DELAY);
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
    });
    // Two of three gives leave one take outstanding, so the mutex stays with the test body and the
    // other task stays blocked.
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
    EXPECT_FALSE(other.finished()) << "one take is still outstanding";
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS); // the last give hands it over
    EXPECT_EQ(other_took, pdPASS);
    EXPECT_TRUE(other.finished());
    // The other task took the mutex and gave it back, and the test body no longer holds it, so
    // this give fails.
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL) << "not the holder";
}
