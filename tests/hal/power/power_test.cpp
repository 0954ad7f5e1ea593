// Sleep permission and the device reset.

#include <hal/power/power.h>

#include <board.h>
#include <kernel_test.h>

#include <gtest/gtest.h>

TEST(Power, SleepIsAvailableOnlyWhileNoInsomniaRequestIsHeld) {
    EXPECT_EQ(kovi_hal_power.insomnia, 0u) << "nothing in this system raises it";
    EXPECT_TRUE(kovi_hal_power_sleep_available());
    kovi_hal_power.insomnia = 2;
    EXPECT_FALSE(kovi_hal_power_sleep_available());
    kovi_hal_power.insomnia = 0;
    EXPECT_TRUE(kovi_hal_power_sleep_available());
}

TEST(Power, ResetRequestsTheSystemResetAtOnce) {
    EXPECT_EXIT(
        {
            sim::Board board;
            kovi_hal_power_reset();
        },
        testing::ExitedWithCode(3),
        "reset: system reset request"
    );
}
