// Bus 1: the controller I2C1 clocked from PCLK1, its lock, and the handle of the devices on it
// (the charger) with their pins and timing.

#include "i2c_config.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <hal/bus/bus_clock.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/rcc.h>

namespace {

KoviMutex* bus_1_lock = nullptr;

void bus_1_event(KoviHalI2cBus* bus, KoviHalI2cBusEvent event) {
    switch (event) {
    case KoviHalI2cBusEventInit:
        bus->i2c = I2C1;
        bus_1_lock = kovi_mutex_alloc(KoviMutexTypeNormal);
        break;
    case KoviHalI2cBusEventLock:
        kovi_check(kovi_mutex_acquire(bus_1_lock, KoviWaitForever) == KoviStatusOk);
        break;
    case KoviHalI2cBusEventUnlock:
        kovi_check(kovi_mutex_release(bus_1_lock) == KoviStatusOk);
        break;
    case KoviHalI2cBusEventActivate:
        RCC->CCIPR1 =
            (RCC->CCIPR1 & ~RCC_CCIPR1_I2C1SEL_Msk) | (RCC_I2CSEL_PCLK << RCC_CCIPR1_I2C1SEL_Pos);
        kovi_hal_bus_enable(KoviHalBusI2C1);
        break;
    case KoviHalI2cBusEventDeactivate:
        kovi_hal_bus_disable(KoviHalBusI2C1);
        break;
    }
}

void handle_1_event(KoviHalI2cBusHandle* handle, KoviHalI2cBusHandleEvent event) {
    KoviI2cRegisters* i2c = handle->bus->i2c;
    if (event == KoviHalI2cBusHandleEventActivate) {
        kovi_hal_gpio_init_ex(
            &gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1
        );
        kovi_hal_gpio_init_ex(
            &gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1
        );
        i2c->CR1 = 0; // TIMINGR and the own addresses are set with the controller off
        i2c->TIMINGR = KOVI_HAL_I2C_TIMING_400K;
        i2c->OAR1 = 0;
        i2c->OAR2 = 0;
        i2c->CR2 = I2C_CR2_AUTOEND;
        i2c->CR1 = I2C_CR1_PE; // clock stretching allowed: NOSTRETCH clear
    } else {
        i2c->CR1 = 0;
        // Both lines released high before the pins leave the controller, then parked.
        kovi_hal_gpio_write(&gpio_i2c_scl, true);
        kovi_hal_gpio_write(&gpio_i2c_sda, true);
        kovi_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
        kovi_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
    }
}

} // namespace

// The controller's registers are looked up when the bus is initialised.
KoviHalI2cBus kovi_hal_i2c_bus_1 = {
    .i2c = nullptr,
    .current_handle = nullptr,
    .callback = bus_1_event,
};

KoviHalI2cBusHandle kovi_hal_i2c_handle_1 = {
    .bus = &kovi_hal_i2c_bus_1,
    .callback = handle_1_event,
};
