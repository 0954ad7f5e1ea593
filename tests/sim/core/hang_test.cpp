// Hang diagnostics: a run in which every task waits for ever ends as "stalled" even with the tick
// running, a run ends at its virtual time limit, and the wall-clock watchdog names the task that
// spins without reaching a delivery point and its last register access.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "board.h"
#include "core.h"
#include "device_info.h"
#include "kernel_test.h"
#include "task.h"
#include "timers.h"

TEST(HangDiagnostics, EveryTaskWaitingForEverEndsTheRunAsStalledWithTheTickRunning) {
    struct Case {
        const char* what;
        std::function<void()> wait;
    };
    const Case cases[] = {
        {"a notification nobody sends", [] { ulTaskNotifyTake(pdTRUE, portMAX_DELAY); }},
        {"a suspended test task", [] { vTaskSuspend(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            c.wait(),
            testing::ExitedWithCode(3),
            "stalled: every task waits for ever; only the tick is left to happen"
        );
    }
}

TEST(HangDiagnostics, ATaskWaitingWithATimeOutOrAnActiveTimerIsNotStalled) {
    StaticTimer_t storage;
    int fired = 0;
    TimerHandle_t timer = xTimerCreateStatic(
        "once",
        50,
        pdFALSE,
        &fired,
        [](TimerHandle_t handle) { ++*static_cast<int*>(pvTimerGetTimerID(handle)); },
        &storage
    );
    xTimerStart(timer, portMAX_DELAY);
    vTaskDelay(1); // at a tick
    const uint64_t start = sim::now();
    EXPECT_EQ(ulTaskNotifyTake(pdTRUE, 20), 0u); // times out: the tick woke it
    EXPECT_EQ(sim::now() - start, 20'000'000u);
    vTaskDelay(40);
    EXPECT_EQ(fired, 1);
    xTimerDelete(timer, portMAX_DELAY);
}

TEST(HangDiagnostics, ARunEndsAtItsVirtualTimeLimit) {
    EXPECT_EXIT(
        {
            sim::set_time_limit(sim::now() / 1'000'000 * 1'000'000 + 7'000'000);
            for (;;) {
                vTaskDelay(1);
            }
        },
        testing::ExitedWithCode(3),
        "time limit: virtual time limit of [0-9]+\\.000000 ms reached"
    );
}

TEST(HangDiagnostics, TheWatchdogNamesTheSpinningTaskAndItsLastRegisterAccess) {
    sim::Board board;
    std::atomic<bool> reported{false};
    std::string line;
    kovi_test::TestTask spinner("spinner", kovi_test::kTestTaskPriority + 1, [&] {
        (void)static_cast<uint32_t>(DEVICE_INFO_FLASH_SIZE->FLASHSIZE);
        // Armed here, so that a stall of the host before the spin (a loaded machine) cannot be
        // reported instead of it.
        sim::set_watchdog(0.05, [&](const std::string& text) {
            line = text;
            reported.store(true);
        });
        // Polling host state with no register access never reaches a delivery point.
        while (!reported.load()) {
        }
    });
    sim::set_watchdog(5.0);
    EXPECT_TRUE(spinner.finished());
    EXPECT_NE(line.find("sim: no delivery point for "), std::string::npos) << line;
    EXPECT_NE(
        line.find("task 'spinner' is running; its last register access: read of 0x0BFA07A0"),
        std::string::npos
    ) << line;
}
