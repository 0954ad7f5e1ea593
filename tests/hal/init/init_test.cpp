// The HAL's start-up phases on a fresh board: the units report "Init OK" (the audio interface:
// "kovi_hal_sai_init done") in the start-up order, the USB PHY is left running and the FPU's
// interrupt sources masked (both written to the system configuration block, which the early
// phase holds in reset until the clock set-up releases it), and undoing the early phase
// switches off what it switched on. Each case runs in a child process, since a phase runs once
// in a system's life.

#include <hal/hal.h>

#include <hal/bus/bus_clock.h>

#include <cortex_core.h>
#include <flash_controller.h>
#include <gpio.h>
#include <hal_board.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

/// The tags of the log's lines that report a unit's start ("Init OK", or the audio interface's
/// "kovi_hal_sai_init done"), in the order they were logged, separated by spaces.
std::string init_ok_tags(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::string tags;
    while (std::getline(lines, line)) {
        const size_t open = line.find("][");
        const size_t close = line.find(']', open + 2);
        const bool reports_start = line.find("Init OK") != std::string::npos ||
                                   line.find("kovi_hal_sai_init done") != std::string::npos;
        if (!reports_start || open == std::string::npos || close == std::string::npos) {
            continue;
        }
        tags += (tags.empty() ? "" : " ") + line.substr(open + 2, close - open - 2);
    }
    return tags;
}

/// A chip whose option bytes were fixed on an earlier start, so the flash set-up does not reset it.
sim::BoardOptions fixed_option_bytes() {
    sim::BoardOptions options;
    options.flash_controller.option_bytes &= ~FLASH_OPTR_PA15_PUPEN;
    return options;
}

} // namespace

TEST(HalInit, UnitsReportInitOkInTheStartUpOrder) {
    // The early phase's kernel glue, then the full phase's units in their order.
    const std::string expected =
        "KoviHalOs MPU KoviHalClock KoviHalNvm KoviHalSDMMC KoviHalRtc KoviHalInterrupt "
        "KoviHalSpiConfig KoviHalI2c KoviHalSAI";
    EXPECT_EXIT(
        {
            hal_test::HalBoard hal(fixed_option_bytes());
            core_test::LogCapture log;
            kovi_hal_init_early();
            kovi_hal_init();
            std::fprintf(stderr, "order: %s\n", init_ok_tags(log.text()).c_str());
            std::fprintf(stderr, "usb phy: %d\n", hal.board().syscfg().usb_phy_enabled());
            std::fprintf(
                stderr, "fpu interrupt sources: %u\n", hal.board().syscfg().fpu_interrupt_sources()
            );
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0),
        "order: " + expected + "\nusb phy: 1\nfpu interrupt sources: 0\n"
    );
}

/// Whether the tick counts and the clocks of every pin port, both DMA controllers and the RTC's
/// registers are on: all of them ("1") or none of them ("0"); a mixture ("mixed") is a fault.
const char* early_resources_state() {
    const bool tick = (kovi_systick_get_control() & KOVI_SYSTICK_CTRL_ENABLE) != 0;
    int on = tick ? 1 : 0;
    int count = 1;
    for (int bus = KoviHalBusGPIOA; bus < KoviHalBusGPIOA + static_cast<int>(KOVI_GPIO_PORT_COUNT);
         ++bus, ++count) {
        on += kovi_hal_bus_is_enabled(static_cast<KoviHalBus>(bus)) ? 1 : 0;
    }
    for (KoviHalBus bus : {KoviHalBusGPDMA1, KoviHalBusLPDMA1, KoviHalBusRTCAPB}) {
        on += kovi_hal_bus_is_enabled(bus) ? 1 : 0;
        ++count;
    }
    return on == count ? "1" : on == 0 ? "0" : "mixed";
}

TEST(HalInit, DeinitEarlyStopsTheTickAndSwitchesOffThePinsDmaAndRtcClocks) {
    EXPECT_EXIT(
        {
            hal_test::HalBoard hal;
            kovi_hal_init_early();
            std::fprintf(stderr, "after init %s, ", early_resources_state());
            kovi_hal_deinit_early();
            std::fprintf(stderr, "after deinit %s\n", early_resources_state());
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0),
        "after init 1, after deinit 0\n"
    );
}
