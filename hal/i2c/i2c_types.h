#pragma once
// The I2C bus and the handles of the devices on it. A bus is owned by one handle at a time;
// the bus's callback keeps its lock and its clock, each handle's callback sets the pins and the
// controller up for its device.

#include <hal/registers/i2c_registers.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviHalI2cBus KoviHalI2cBus;
typedef struct KoviHalI2cBusHandle KoviHalI2cBusHandle;

typedef enum {
    KoviHalI2cBusEventInit,       ///< create the bus lock
    KoviHalI2cBusEventLock,       ///< take the bus lock
    KoviHalI2cBusEventUnlock,     ///< release the bus lock
    KoviHalI2cBusEventActivate,   ///< controller clock on
    KoviHalI2cBusEventDeactivate, ///< controller clock off
} KoviHalI2cBusEvent;

typedef void (*KoviHalI2cBusEventCallback)(KoviHalI2cBus* bus, KoviHalI2cBusEvent event);

struct KoviHalI2cBus {
    KoviI2cRegisters* i2c;
    KoviHalI2cBusHandle* current_handle;
    KoviHalI2cBusEventCallback callback;
};

typedef enum {
    KoviHalI2cBusHandleEventActivate,   ///< pins and controller set up for the device
    KoviHalI2cBusHandleEventDeactivate, ///< controller off, pins parked
} KoviHalI2cBusHandleEvent;

typedef void (*KoviHalI2cBusHandleEventCallback
)(KoviHalI2cBusHandle* handle, KoviHalI2cBusHandleEvent event);

struct KoviHalI2cBusHandle {
    KoviHalI2cBus* bus;
    KoviHalI2cBusHandleEventCallback callback;
};

#ifdef __cplusplus
}
#endif
