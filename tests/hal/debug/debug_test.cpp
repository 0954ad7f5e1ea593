// Keeping the debug connection in stop and standby, as the microcontroller's debug support
// register holds it.

#include <core/check.h>
#include <hal/debug/debug.h>

#include <board.h>
#include <kernel_test.h>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(Debug, EnableAndDisableSwitchBothLowPowerModesOfTheDebugSupport) {
    sim::Board board;
    // A fresh board starts with debugging in the low-power modes off.
    EXPECT_FALSE(kovi_hal_debug_is_enabled());
    kovi_hal_debug_enable();
    EXPECT_TRUE(board.debug_unit().debug_in_stop());
    EXPECT_TRUE(board.debug_unit().debug_in_standby());
    EXPECT_TRUE(kovi_hal_debug_is_enabled());
    kovi_hal_debug_disable();
    EXPECT_FALSE(board.debug_unit().debug_in_stop());
    EXPECT_FALSE(board.debug_unit().debug_in_standby());
    EXPECT_FALSE(kovi_hal_debug_is_enabled());
}

// A system reset keeps the setting, while a power-on reset clears it.
TEST(Debug, TheSettingSurvivesASystemResetButNotAPowerOnReset) {
    sim::Board board;
    kovi_hal_debug_enable();
    board.reset(sim::ResetKind::system);
    EXPECT_TRUE(kovi_hal_debug_is_enabled());
    board.reset(sim::ResetKind::power_on);
    EXPECT_FALSE(kovi_hal_debug_is_enabled());
}

TEST(Debug, OnlyBothBitsTogetherCountAsEnabled) {
    sim::Board board;
    // Only the stop bit is set, which does not count as enabled. Disabling then clears both bits.
    DBGMCU->CR = DBGMCU_CR_DBG_STOP;
    EXPECT_FALSE(kovi_hal_debug_is_enabled());
    kovi_hal_debug_enable();
    kovi_hal_debug_disable();
    EXPECT_EQ(DBGMCU->CR & (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY), 0u);
}

TEST(Debug, TheCrashRoutineKeepsTheDebugConnection) {
    // The halt ends the run; the board's debug unit then says whether the routine enabled it.
    EXPECT_EXIT(
        {
            sim::Board board;
            sim::set_run_end_handler([&board](const sim::RunResult&) {
                // Exit code 7 reports that both bits were set when the run ended, and 8 that they
                // were not. The empty pattern accepts any output.
                _exit(
                    board.debug_unit().debug_in_stop() && board.debug_unit().debug_in_standby() ? 7
                                                                                                : 8
                );
            });
            kovi_crash("debug test");
        },
        testing::ExitedWithCode(7),
        ""
    );
}
