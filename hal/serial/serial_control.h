#pragma once
// The serial control: a small service thread ("SerialControlDriver") that owns the six port
// handles. A client acquires a port by id and releases it afterwards; the log output is attached
// to the configured log port whenever nobody else holds it. Each call sends one message to the
// thread and blocks until it has been handled.

#include <stdint.h>

#include <hal/serial/serial.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Creates the control and starts its thread; a second call stops the system.
void kovi_hal_serial_control_init(void);
/// The port's handle, not initialised (the client initialises it), or null when it is held.
KoviHalSerialHandle* kovi_hal_serial_control_acquire(KoviHalSerialId serial_id);
/// Deinitialises the port and frees the handle; the log port gets the log back. Releasing a
/// free handle stops the system.
void kovi_hal_serial_control_release(KoviHalSerialHandle* handle);
/// Whether the port's handle is held.
bool kovi_hal_serial_control_is_busy(KoviHalSerialId serial_id);
/// Configures the log port (KoviHalSerialIdMax: none) and its rate (9600 to 4000000 baud); the
/// log moves there when the port is free. Does nothing before the control exists.
void kovi_hal_serial_control_set_logging_config(KoviHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
