#include "ns4168.h"

#include <core/check.h>

#include <stdlib.h>

NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    kovi_check(gpio_pin);
    NS4168* handle = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    handle->gpio_pin = gpio_pin;
    return handle;
}

void ns4168_free(NS4168* handle) {
    kovi_check(handle);
    free(handle);
}

void ns4168_init(NS4168* handle) {
    kovi_check(handle);
    // Low before the pin becomes an output, so the amplifier never sees a high glitch.
    kovi_hal_gpio_write(handle->gpio_pin, false);
    kovi_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}
