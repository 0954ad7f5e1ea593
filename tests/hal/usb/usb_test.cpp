// The USB preparation against the clock controller, power controller, SYSCFG and GPIO models:
// what kovi_hal_usb_init leaves set, that it waits for the supply's booster before the PHY
// starts, and the model's refusal to start the PHY without each thing it needs.

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/gpio/gpio.h>
#include <hal/usb/usb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpio.h"
#include "hal_board.h"
#include "kernel_test.h"
#include "pwr.h"
#include "rcc.h"
#include "syscfg.h"

namespace {

uint32_t pin_field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

/// The HAL brought up as far as the USB preparation needs, in the start-up's order: clock
/// gating, the pin ports, then 160 MHz in range 1 (which also clocks SYSCFG).
void bring_up_clocks() {
    kovi_hal_clock_init_early();
    kovi_hal_bus_init_early();
    kovi_hal_resources_init_early();
    kovi_hal_clock_init();
}

class Usb : public ::testing::Test {
  protected:
    Usb() { bring_up_clocks(); }
    ~Usb() override {
        // Back to the harness's tick on the reset clock for the tests that follow.
        kovi_hal_clock_init_early();
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }

    sim::Board& board() { return hal_.board(); }
    hal_test::HalBoard hal_;
};

} // namespace

TEST_F(Usb, InitClocksThePhyFromTheCrystalPowersItAndTakesItOutOfReset) {
    ASSERT_FALSE(board().syscfg().usb_phy_enabled());
    const uint64_t start = kovi_test::now_ns();
    kovi_hal_usb_init();

    EXPECT_GE(kovi_test::now_ns() - start, sim::PowerController::kUsbBoostStartNs)
        << "the PHY starts after the booster is up";
    EXPECT_TRUE(board().syscfg().usb_phy_enabled());
    EXPECT_TRUE(board().syscfg().usb_phy_powered_down_in_suspend());
    EXPECT_EQ(board().syscfg().usb_phy_reference_hz(), 16'000'000u);
    EXPECT_EQ(RCC->CCIPR2 & RCC_CCIPR2_OTGHSSEL_Msk, RCC_CCIPR2_OTGHSSEL_HSE);
    EXPECT_EQ(board().rcc().usb_phy_kernel_hz(), 16'000'000u);
    for (KoviHalBus bus : {KoviHalBusSYSCFG, KoviHalBusOTG_HS, KoviHalBusUSBPHY}) {
        SCOPED_TRACE(bus);
        EXPECT_TRUE(kovi_hal_bus_is_enabled(bus));
    }
    EXPECT_TRUE(board().pwr().usb_phy_supply_on());
    EXPECT_TRUE(board().pwr().usb_phy_booster_ready());
    EXPECT_EQ(board().pwr().voltage_range(), 1u) << "the core's range is left as it was";
    for (uint32_t pin : {11u, 12u}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(pin_field(GPIOA->MODER, pin, 2), GPIO_MODER_ALTERNATE);
        EXPECT_EQ(pin_field(GPIOA->AFR[1], pin - 8, 4), 10u);
        EXPECT_EQ(pin_field(GPIOA->OSPEEDR, pin, 2), static_cast<uint32_t>(GpioSpeedHigh));
    }
}

TEST_F(Usb, TheBoosterIsReadyOnlyAfterItsStartUpAndDropsWhenSwitchedOff) {
    PWR->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
    EXPECT_FALSE(board().pwr().usb_phy_booster_ready());
    const uint64_t start = kovi_test::now_ns();
    while ((PWR->VOSR & PWR_VOSR_USBBOOSTRDY) == 0) {
    }
    EXPECT_GE(kovi_test::now_ns() - start, sim::PowerController::kUsbBoostStartNs);
    EXPECT_NE(PWR->VOSR & PWR_VOSR_VOSRDY, 0u) << "the core's regulator did not move";

    PWR->VOSR &= ~PWR_VOSR_USBBOOSTEN;
    EXPECT_EQ(PWR->VOSR & (PWR_VOSR_USBBOOSTRDY | PWR_VOSR_USBBOOSTEN), 0u);
    EXPECT_NE(PWR->VOSR & PWR_VOSR_USBPWREN, 0u);
}

TEST(UsbDeath, ThePhyRefusesToStartWithoutWhatItNeeds) {
    // The preparation kovi_hal_usb_init makes after the clock set-up, one step a row; each case
    // leaves one out (or none), then may undo or spoil something, then takes the PHY out of
    // reset.
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Step> steps = {
        {"phy clock", [] { kovi_hal_bus_enable(KoviHalBusUSBPHY); }},
        {"reference", [] { SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ; }},
        {"supply", [] { PWR->SVMCR |= PWR_SVMCR_USV; }},
        {"switch", [] { PWR->VOSR |= PWR_VOSR_USBPWREN; }},
        {"booster",
         [] {
             PWR->VOSR |= PWR_VOSR_USBBOOSTEN;
             while ((PWR->VOSR & PWR_VOSR_USBBOOSTRDY) == 0) {
             }
         }},
    };
    struct Case {
        const char* left_out;
        std::function<void()> then;
        const char* message;
    };
    const Case cases[] = {
        {"", [] { RCC->APB3ENR &= ~RCC_APB3ENR_SYSCFGEN; }, "while the SYSCFG clock is off"},
        {"phy clock", nullptr, "while its clock is off \\(AHB2ENR1 OTGHSPHYEN\\)"},
        {"reference",
         [] { SYSCFG->OTGHSPHYCR = SYSCFG_OTGHSPHYCR_CLKSEL_24MHZ; },
         "CLKSEL names 24000000 Hz and its reference clock runs at 16000000 Hz"},
        {"",
         [] { RCC->CCIPR2 |= RCC_CCIPR2_OTGHSSEL_PLL1P_DIV2; },
         "CLKSEL names 16000000 Hz and its reference clock runs at 80000000 Hz"},
        {"supply", nullptr, "while its supply is off"},
        {"switch", nullptr, "while its supply is off"},
        {"booster", nullptr, "booster is not ready in range 1"},
        {"booster",
         [] { PWR->VOSR |= PWR_VOSR_USBBOOSTEN; }, // switched on, not yet up
         "booster is not ready in range 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                bring_up_clocks();
                for (const Step& step : steps) {
                    if (std::string(step.name) != c.left_out) {
                        step.apply();
                    }
                }
                if (c.then) {
                    c.then();
                }
                SYSCFG->OTGHSPHYCR |= SYSCFG_OTGHSPHYCR_EN;
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            std::string("USB PHY taken out of reset .*") + c.message
        );
    }
}
