#pragma once
// I2C transfers as a bus master. A handle is acquired (its bus locked, controller clocked and
// set up for it), used for transfers, then released. Every transfer waits at most `timeout`
// milliseconds, measured on the cycle counter, and answers true on success; a time-out, a
// missing acknowledge or an aborted transfer answers false. Addresses are in the 8-bit form
// (the 7-bit address shifted left by one); a 10-bit address is given as it is.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <hal/i2c/i2c_config.h>
#include <hal/i2c/i2c_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalI2cBeginStart = 0,   ///< START and the address, once the bus is free
    KoviHalI2cBeginRestart = 1, ///< repeated START and the address after KoviHalI2cEndAwaitRestart
    KoviHalI2cBeginResume = 2,  ///< more bytes of a transfer ended with KoviHalI2cEndPause
} KoviHalI2cBegin;

typedef enum {
    KoviHalI2cEndStop = 0,         ///< STOP after the last byte
    KoviHalI2cEndAwaitRestart = 1, ///< hold the bus for a repeated START
    KoviHalI2cEndPause = 2,        ///< hold the bus for more bytes in the same direction
} KoviHalI2cEnd;

/// Creates the bus lock and clears the current handle.
void kovi_hal_i2c_init_early(void);
/// Logs "Init OK".
void kovi_hal_i2c_init(void);

/// Takes the bus lock (waiting for ever) and makes `handle` the bus's current one, set up.
void kovi_hal_i2c_acquire(KoviHalI2cBusHandle* handle);
/// `handle` must be current: parks it, switches the controller off and releases the lock.
void kovi_hal_i2c_release(KoviHalI2cBusHandle* handle);

bool kovi_hal_i2c_tx(
    KoviHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout
);
bool kovi_hal_i2c_rx(
    KoviHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout
);
/// A write then a read through a repeated START.
bool kovi_hal_i2c_trx(
    KoviHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout
);
bool kovi_hal_i2c_tx_ext(
    KoviHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    KoviHalI2cBegin begin,
    KoviHalI2cEnd end,
    uint32_t timeout
);
bool kovi_hal_i2c_rx_ext(
    KoviHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    KoviHalI2cBegin begin,
    KoviHalI2cEnd end,
    uint32_t timeout
);
bool kovi_hal_i2c_read_reg_8(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout
);
bool kovi_hal_i2c_read_mem(
    KoviHalI2cBusHandle* handle,
    uint8_t i2c_addr,
    uint8_t mem_addr,
    uint8_t* data,
    size_t len,
    uint32_t timeout
);
bool kovi_hal_i2c_write_reg_8(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout
);
/// The 16-bit value most significant byte first.
bool kovi_hal_i2c_write_reg_16(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout
);

#ifdef __cplusplus
}
#endif
