// The clock set-up on the simulated clock controller: the early tick, 160 MHz from PLL1 on the
// crystal with the 1 ms tick, and the kernel clocks of the SD/MMC host and the audio interface.

#include <hal/clock/clock.h>

#include <board.h>
#include <cortex_nvic.h>
#include <kernel_test.h>
#include <rcc.h>
#include <runtime_fixture.h>
#include <system_core_clock.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The exit status the halt produces under the simulated board, expected by the death cases below.
constexpr int halt_exit_code = 3;

class ClockSetUp : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }
    // Re-enables TICKINT because init_early leaves the tick counting without its interrupt, as the
    // first test shows.
    void TearDown() override {
        // Back to the harness's tick on the reset clock for the tests that follow.
        kovi_hal_clock_init_early();
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }
};

} // namespace

TEST_F(ClockSetUp, EarlyPhaseCountsTheTickOnTheResetClockWithoutItsInterrupt) {
    sim::Board board;
    kovi_hal_clock_init_early();
    EXPECT_EQ(SystemCoreClock, 4000000u);
    // 4 MHz / 1000 ticks per second = 4000 counts per tick. The register holds one less, 3999.
    EXPECT_EQ(kovi_systick_get_reload(), 3999u);
    const uint32_t control = kovi_systick_get_control();
    EXPECT_NE(control & KOVI_SYSTICK_CTRL_ENABLE, 0u);
    EXPECT_EQ(control & KOVI_SYSTICK_CTRL_TICKINT, 0u);
}

TEST_F(ClockSetUp, FullSetUpRunsEverythingAt160MegahertzFromThePll) {
    sim::Board board;
    core_test::LogCapture log;
    kovi_hal_clock_init_early();
    kovi_hal_clock_init();
    EXPECT_EQ(SystemCoreClock, 160000000u);
    EXPECT_EQ(board.clock_tree().core_hz(), 160000000u);
    for (const auto bus :
         {sim::PeripheralBus::apb1, sim::PeripheralBus::apb2, sim::PeripheralBus::apb3}) {
        EXPECT_EQ(board.clock_tree().bus_hz(bus), 160000000u);
    }
    // Same rule at the new clock: 160000000 / 1000 - 1 = 159999.
    EXPECT_EQ(kovi_systick_get_reload(), 159999u);
    EXPECT_NE(kovi_systick_get_control() & KOVI_SYSTICK_CTRL_TICKINT, 0u);
    EXPECT_EQ(kovi_hal_clock_get_freq(KoviHalClockHwSAI1), 160000000u);
    EXPECT_EQ(kovi_hal_clock_get_freq(KoviHalClockHwSdMmc12), 160000000u);
    EXPECT_TRUE(board.pwr().vddio2_valid());
    EXPECT_EQ(board.flash_controller().latency(), 4u);
    EXPECT_EQ(board.pwr().voltage_range(), 1u);
    EXPECT_NE(RCC->BDCR & RCC_BDCR_LSERDY, 0u);
    EXPECT_NE(RCC->CR & RCC_CR_HSIRDY, 0u);
    EXPECT_NE(RCC->CR & RCC_CR_MSIKRDY, 0u);
    EXPECT_EQ((RCC->ICSCR1 & RCC_ICSCR1_MSIKRANGE_Msk) >> RCC_ICSCR1_MSIKRANGE_Pos, 15u);
    // The expected text includes the escape sequence the logger writes before the message.
    EXPECT_NE(log.text().find("[I][KoviHalClock] \x1b[0mInit OK"), std::string::npos) << log.text();
    // A tick lasts 1 ms of virtual time again.
    const TickType_t first = xTaskGetTickCount();
    const uint64_t start = kovi_test::now_ns();
    // Ten ticks of 1 ms: the tick count moves by exactly 10, and the virtual time spent falls
    // between 9 ms and 10 ms.
    vTaskDelay(10);
    EXPECT_EQ(xTaskGetTickCount() - first, 10u);
    EXPECT_LE(kovi_test::now_ns() - start, 10'000'000u);
    EXPECT_GT(kovi_test::now_ns() - start, 9'000'000u);
}

TEST_F(ClockSetUp, AskingForAnUnknownClockOrOneNotOnThePllStopsTheSystem) {
    struct Case {
        const char* name;
        // Held as int, so a value outside KoviHalClockHW, such as 2, can be passed.
        int hw;
        uint32_t ccipr2;
        const char* message;
    };
    const Case cases[] = {
        {"unknown hardware", 2, 0, "Unknown hardware"},
        {"audio interface on PLL2", KoviHalClockHwSAI1, 0, "kovi_check failed"},
        {"SD/MMC host on the 48 MHz clock",
         KoviHalClockHwSdMmc12,
         RCC_CCIPR2_SAI1SEL_PLL1P,
         "kovi_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                core_test::log_to_stderr();
                kovi_hal_clock_init();
                RCC->CCIPR2 = c.ccipr2;
                kovi_hal_clock_get_freq(static_cast<KoviHalClockHW>(c.hw));
            },
            testing::ExitedWithCode(halt_exit_code),
            c.message
        );
    }
}
