#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "kernel_test.h"
#include "task.h"

using kovi_test::TestTask;

TEST(Task, DelayWakesExactlyThatManyTicksLater) {
    const TickType_t start = xTaskGetTickCount();
    vTaskDelay(10);
    EXPECT_EQ(xTaskGetTickCount() - start, 10u);
}

TEST(Task, HigherPriorityTaskRunsAtOnce) {
    bool ran = false;
    TestTask task("hi", kovi_test::kTestTaskPriority + 1, [&] { ran = true; });
    EXPECT_TRUE(ran);
}
