#pragma once
// The board's I2C bus: bus 1 on the controller I2C1 (PB8 clock, PB9 data) and its one handle.

#include <hal/i2c/i2c_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/// About 400 kHz on the line from a 160 MHz kernel clock.
#define KOVI_HAL_I2C_TIMING_400K 0x10F02A89u

extern KoviHalI2cBus kovi_hal_i2c_bus_1;
extern KoviHalI2cBusHandle kovi_hal_i2c_handle_1;

#ifdef __cplusplus
}
#endif
