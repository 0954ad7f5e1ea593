// hal/serial on the simulated board: the baud-rate rule (prescaler, 16 or 8 samples, rounded
// divider) and the effective rate computed back from the registers.

#include <hal/bus/bus.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/system_core_clock.h>
#include <hal/registers/usart.h>
#include <hal/serial/serial.h>

#include <gtest/gtest.h>

#include <vector>

#include "cortex_nvic.h"
#include "hal_board.h"

namespace {

constexpr uint32_t kCoreHz = 160'000'000;

class Serial : public ::testing::Test {
  protected:
    void SetUp() override {
        taskENTER_CRITICAL();
        hal_.board().clock_tree().set_core_hz(kCoreHz);
        kovi_systick_set_reload(kCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
        saved_core_clock_ = SystemCoreClock;
        SystemCoreClock = kCoreHz;
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_dma_init_early();
    }
    void TearDown() override {
        SystemCoreClock = saved_core_clock_;
        taskENTER_CRITICAL();
        hal_.board().clock_tree().set_core_hz(sim::ClockTree::kResetCoreHz);
        kovi_systick_set_reload(sim::ClockTree::kResetCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
    }

    hal_test::HalBoard hal_;
    uint32_t saved_core_clock_ = 0;
};

struct RateCase {
    uint32_t baud;
    uint32_t brr; // round(160 MHz / baud), 16 samples a bit, no prescaler
};

TEST_F(Serial, TheEffectiveRateIsReadBackFromTheDivider) {
    const std::vector<RateCase> cases = {
        {9600, 16667},
        {115200, 1389},
        {230400, 694},
        {460800, 347},
        {921600, 174},
    };
    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.baud);
        kovi_hal_serial_init(&handle, c.baud);
        EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), c.brr);
        EXPECT_EQ(static_cast<uint32_t>(USART2->PRESC), 0u);
        EXPECT_EQ(kovi_hal_serial_get_baud_rate(&handle), kCoreHz / c.brr);
        EXPECT_EQ(hal_.board().serial_port(2).baud(), (kCoreHz + c.brr / 2) / c.brr);
        kovi_hal_serial_deinit(&handle);
    }
}

} // namespace
