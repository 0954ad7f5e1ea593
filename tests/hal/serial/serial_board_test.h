#pragma once
// The serial ports' test board: the core at 160 MHz (the system clock the ports run on), the
// early HAL set-up the ports need (clock gating, pins, DMA channels), the debug console on
// USART6 collecting what it prints, and a waveform of the chosen lines when asked.

#include <core/kernel.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/system_core_clock.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cortex_nvic.h"
#include "hal_board.h"

namespace serial_test {

inline constexpr uint32_t kCoreHz = 160'000'000;

/// Console bytes in the order the terminal printed them, with the virtual time of each.
struct Printed {
    char c;
    uint64_t at_ps;
};

class SerialBoardTest : public ::testing::Test {
  protected:
    explicit SerialBoardTest(std::vector<std::string> waveform_groups = {})
        : hal_(board_options(std::move(waveform_groups))) {}

    void SetUp() override {
        set_core_hz(kCoreHz);
        saved_core_clock_ = SystemCoreClock;
        SystemCoreClock = kCoreHz;
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_dma_init_early();
    }
    void TearDown() override {
        SystemCoreClock = saved_core_clock_;
        set_core_hz(sim::ClockTree::kResetCoreHz);
    }

    std::string console_text() const {
        std::string text;
        for (const Printed& p : printed_) {
            text.push_back(p.c);
        }
        return text;
    }

    std::vector<Printed> printed_;
    hal_test::HalBoard hal_;

  private:
    sim::BoardOptions board_options(std::vector<std::string> waveform_groups) {
        sim::BoardOptions options;
        options.console_output = [this](char c) { printed_.push_back({c, sim::now_ps()}); };
        options.waveform_groups = std::move(waveform_groups);
        return options;
    }
    /// The core clock and the kernel's tick on it.
    void set_core_hz(uint32_t hz) {
        taskENTER_CRITICAL();
        hal_.board().clock_tree().set_core_hz(hz);
        kovi_systick_set_reload(hz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
    }

    uint32_t saved_core_clock_ = 0;
};

} // namespace serial_test
