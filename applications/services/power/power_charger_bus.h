#pragma once
// The charger's I2C bus held for one whole sequence of charger accesses: the bus is shared with
// other drivers.

#include <hal/i2c/i2c.h>

namespace power {

inline KoviHalI2cBusHandle* const charger = &kovi_hal_i2c_handle_1;

class ChargerBus {
  public:
    ChargerBus() { kovi_hal_i2c_acquire(charger); }
    ~ChargerBus() { kovi_hal_i2c_release(charger); }
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
};

} // namespace power
