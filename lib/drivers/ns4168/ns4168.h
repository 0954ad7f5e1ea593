#pragma once
// The NS4168 class-D audio amplifier behind the audio interface: its enable pin switches it on
// (high) and off (low). It takes its samples straight from the audio interface's I2S lines.

#include <hal/gpio/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio_pin; // enable, active high
} NS4168;

/// A driver for the amplifier enabled by `gpio_pin`; nothing is done to the pin yet.
NS4168* ns4168_alloc(const GpioPin* gpio_pin);
void ns4168_free(NS4168* handle);
/// Holds the amplifier off: the enable pin driven low, then made a push-pull output.
void ns4168_init(NS4168* handle);

#ifdef __cplusplus
}
#endif
