#pragma once
// A board at the system's clock (160 MHz core and PCLK1) with the HAL's I2C bus initialised and
// a register device beside the charger, for the hal/i2c tests.

#include <core/kernel.h>
#include <hal/bus/bus_clock.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>
#include <hal/i2c/i2c.h>
#include <hal/registers/system_core_clock.h>

#include <board.h>
#include <cortex_nvic.h>
#include <i2c_register_device.h>
#include <runtime_fixture.h>

namespace i2c_test {

inline constexpr uint32_t core_hz = 160'000'000;
inline constexpr uint8_t device_address = 0x50; // 7-bit, beside the charger at 0x6B
inline constexpr uint8_t device_address_8bit = device_address << 1;
inline constexpr uint32_t timeout_ms = 50;

class I2cBench {
  public:
    explicit I2cBench(const sim::BoardOptions& options = {}) : board_(options), device_(256) {
        core_test::ensure_runtime();
        kovi_hal_cortex_init_early(); // the cycle counter the time-outs are measured on
        set_core_clock(core_hz);
        saved_core_clock_ = SystemCoreClock;
        SystemCoreClock = core_hz;
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_i2c_init_early();
        board_.i2c1().attach(device_address, device_);
    }
    ~I2cBench() {
        SystemCoreClock = saved_core_clock_;
        set_core_clock(sim::ClockTree::kResetCoreHz);
    }
    I2cBench(const I2cBench&) = delete;
    I2cBench& operator=(const I2cBench&) = delete;

    sim::Board& board() { return board_; }
    sim::I2cRegisterDevice& device() { return device_; }

  private:
    /// The core clock and the 1 ms tick at it.
    void set_core_clock(uint32_t hz) {
        taskENTER_CRITICAL();
        board_.clock_tree().set_core_hz(hz);
        kovi_systick_set_reload(hz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
    }

    sim::Board board_;
    sim::I2cRegisterDevice device_;
    uint32_t saved_core_clock_ = 0;
};

} // namespace i2c_test
