// The version banner for a record with and without the dirty flag, and without a record; a
// thread that finishes during start-up is reaped only once start-up is complete.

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
#include <runtime_fixture.h>
#include <scb.h>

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

} // namespace
