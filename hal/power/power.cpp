#include "power.h"

#include <core/kernel.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>

KoviHalPower kovi_hal_power = {};

void kovi_hal_power_reset(void) {
    kovi_hal_cortex_system_reset();
}

namespace {

constexpr uint32_t kCoprocessorResetPulseMs = 20;
// The boot-mode line is sampled by the co-processor's boot ROM after reset is released, so it is
// held low for this long before it is let go.
constexpr uint32_t kCoprocessorBootSampleMs = 150;

void drive_high_from_the_start(const GpioPin* pin) {
    kovi_hal_gpio_write(pin, true);
    kovi_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
}

} // namespace

void kovi_hal_power_reset_917(bool to_dfu) {
    drive_high_from_the_start(&gpio_917_rst);
    drive_high_from_the_start(&gpio_917_swo);
    if (to_dfu) {
        kovi_hal_gpio_write(&gpio_917_swo, false);
    }
    kovi_hal_gpio_write(&gpio_917_rst, false);
    kovi_delay_ms(kCoprocessorResetPulseMs);
    kovi_hal_gpio_write(&gpio_917_rst, true);
    if (to_dfu) {
        kovi_delay_ms(kCoprocessorBootSampleMs);
    }
    kovi_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    kovi_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
}

bool kovi_hal_power_sleep_available(void) {
    return kovi_hal_power.insomnia == 0;
}
