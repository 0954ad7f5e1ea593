// The version banner for a record with and without the dirty flag, and without a record; a
// thread that finishes during start-up is reaped only once start-up is complete; the chip's
// system set-up from whatever clock tree the boot code left.

#include <startup/startup.h>
#include <startup/vantrel.h>

#include <core/record.h>
#include <core/runtime.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/i2c/i2c.h>
#include <hal/interrupt/interrupt.h>
#include <hal/spi/spi.h>

#include <board.h>
#include <cortex_nvic.h>
#include <flash_controller.h>
#include <pwr.h>
#include <rcc.h>
#include <runtime_fixture.h>
#include <scb.h>
#include <system_core_clock.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

constexpr Version record(bool dirty) {
    return {
        .magic = 0xBE40,
        .major = 1,
        .minor = 1,
        .git_hash = "0123abcd",
        .git_branch = "feature/x",
        .build_date = "2026-01-02",
        .version = "unknown (RAM)",
        .target = 21,
        .build_is_dirty = dirty,
        .firmware_origin = "Official",
        .git_origin = "https://example.org/vantrel.git",
    };
}

TEST(VersionBanner, ShowsTheRecordOrSaysThereIsNone) {
    const Version clean = record(false);
    const Version dirty = record(true);
    struct Case {
        const char* name;
        const Version* version;
        const char* text;
    };
    const Case cases[] = {
        {"clean build",
         &clean,
         "[I][Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t2026-01-02"
         "\r\n\tGit Commit:\t\t0123abcd (0)\r\n\tGit Branch:\t\tfeature/x\r\n"},
        {"dirty build",
         &dirty,
         "[I][Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t2026-01-02"
         "\r\n\tGit Commit:\t\t0123abcd (0) (dirty)\r\n\tGit Branch:\t\tfeature/x\r\n"},
        {"no record", nullptr, "[I][Vantrel] \x1b[0mNo build info for Firmware\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::LogCapture log;
        vantrel_print_version("Firmware", c.version);
        const std::string text = log.text();
        const size_t tag = text.find("[I][Vantrel]");
        ASSERT_NE(tag, std::string::npos) << text;
        EXPECT_EQ(text.substr(tag), c.text);
    }
}

int32_t finish_at_once(void*) {
    return 0;
}

void report_reaped(KoviThread*, KoviThreadState state, void*) {
    if (state == KoviThreadStateStopped) {
        std::fprintf(stderr, "Quick reaped\n");
        std::fflush(stderr);
        _exit(0);
    }
}

// The start-up thread's sequence from the launch on: a thread that finished before the services
// were launched waits in the reaper's queue until the start-up thread becomes the reaper.
TEST(StartUp, AThreadFinishedDuringStartUpIsReapedOnlyAfterStartupComplete) {
    EXPECT_EXIT(
        {
            sim::Board board;
            core_test::log_to_stderr();
            kovi_record_init();
            // The services' start-up needs the HAL's early phase: the storage service the clock
            // tree (the SD host's kernel clock comes from PLL1), the power service a pin
            // interrupt and the I2C bus, the back display the pins and the display's SPI bus
            // (cycle counter, peripheral and pin clocks, bus locks), the front display the DMA
            // controller and the HAL's vector table (its power line's edge, its line timer and
            // its stream's completion interrupt).
            SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
            kovi_hal_cortex_init_early();
            kovi_hal_clock_init_early();
            kovi_hal_clock_init();
            kovi_hal_bus_init_early();
            kovi_hal_resources_init_early();
            kovi_hal_i2c_init_early();
            kovi_hal_spi_config_init_early();
            kovi_hal_dma_init_early();
            vTaskPrioritySet(nullptr, KoviThreadPriorityInit);
            KoviThread* quick = kovi_thread_alloc_ex("Quick", 1024, finish_at_once, nullptr);
            kovi_thread_set_state_callback(quick, report_reaped);
            kovi_thread_start(quick); // runs at once, above the start-up thread, and returns
            vantrel_init();
            kovi_background();
        },
        testing::ExitedWithCode(0),
        "Startup complete\r?\n(.|\n)*Quick reaped\n"
    );
}

void wait_set(const KoviReg32& reg, uint32_t mask) {
    while ((reg & mask) != mask) {
    }
}

void switch_system_clock(uint32_t source) {
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | (source << RCC_CFGR1_SW_Pos);
    while ((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) != (source << RCC_CFGR1_SWS_Pos)) {
    }
}

/// Flash wait states and the core voltage for the fastest clock, as a boot code sets them first.
void allow_full_speed() {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | 4u;
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | PWR_VOSR_VOS_RANGE1;
    wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
}

void boot_code_left_the_crystal() {
    allow_full_speed();
    RCC->CR |= RCC_CR_HSEON | RCC_CR_HSION;
    wait_set(RCC->CR, RCC_CR_HSERDY | RCC_CR_HSIRDY);
    switch_system_clock(RCC_SYSCLK_HSE);
}

void boot_code_left_pll1_at_full_speed() {
    allow_full_speed();
    RCC->CR |= RCC_CR_HSEON;
    wait_set(RCC->CR, RCC_CR_HSERDY);
    RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16MHZ | RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = 9u << RCC_PLL1DIVR_PLL1N_Pos; // 16 MHz * 10
    RCC->CR |= RCC_CR_PLL1ON;
    wait_set(RCC->CR, RCC_CR_PLL1RDY);
    switch_system_clock(RCC_SYSCLK_PLL1R);
}

TEST(SystemInit, LeavesTheResetClockTheImagesVectorTableAndTheFpuWhateverTheBootCodeLeft) {
    struct Case {
        const char* name;
        void (*boot_code)();
        uint32_t boot_code_hz; // the core clock the boot code left
    };
    const Case cases[] = {
        {"the reset state", [] {}, 4000000},
        {"the crystal as the system clock", boot_code_left_the_crystal, 16000000},
        {"PLL1 at 160 MHz", boot_code_left_pll1_at_full_speed, 160000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        c.boot_code();
        ASSERT_EQ(board.clock_tree().core_hz(), c.boot_code_hz);
        const KoviCoreVector* harness = kovi_core_get_vector_table();
        SystemInit();
        const uintptr_t vector_table = SCB->VTOR;
        kovi_core_set_vector_table(harness);
        EXPECT_EQ(vector_table, reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table));
        EXPECT_EQ(board.clock_tree().core_hz(), 4000000u);
        EXPECT_EQ(SystemCoreClock, 4000000u);
        EXPECT_EQ(RCC->CR & (RCC_CR_HSEON | RCC_CR_HSION | RCC_CR_PLL1ON), 0u);
        EXPECT_EQ(SCB->CPACR & SCB_CPACR_CP10_CP11_Msk, SCB_CPACR_CP10_CP11_FULL);
    }
}

} // namespace
