#include "usb.h"

#include <hal/bus/bus_clock.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/pwr.h>
#include <hal/registers/rcc.h>
#include <hal/registers/syscfg.h>

namespace {

void init_pins() {
    const GpioPin* const pins[] = {&gpio_usb_dm, &gpio_usb_dp};
    for (const GpioPin* pin : pins) {
        kovi_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB
        );
    }
}

} // namespace

void kovi_hal_usb_init(void) {
    // The board's 16 MHz crystal is one of the reference frequencies the PHY's PLL takes as is.
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_OTGHSSEL_Msk) | RCC_CCIPR2_OTGHSSEL_HSE;
    // SYSCFG, which holds the PHY's control register, is clocked since the clock set-up.
    SYSCFG->OTGHSPHYCR =
        (SYSCFG->OTGHSPHYCR & ~SYSCFG_OTGHSPHYCR_CLKSEL_Msk) | SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ;
    init_pins();
    kovi_hal_bus_enable(KoviHalBusOTG_HS);
    kovi_hal_bus_enable(KoviHalBusUSBPHY);
    PWR->SVMCR |= PWR_SVMCR_USV;
    // The core runs in range 1, where the PHY's supply needs its booster up before the PHY
    // starts.
    PWR->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
    while ((PWR->VOSR & PWR_VOSR_USBBOOSTRDY) == 0) {
    }
    SYSCFG->OTGHSPHYCR |= SYSCFG_OTGHSPHYCR_EN | SYSCFG_OTGHSPHYCR_PDCTRL;
}
