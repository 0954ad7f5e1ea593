/*
 * Drives an I2C controller as bus master by polling its status register, with no interrupts or
 * DMA. Acquire locks the bus, clocks the controller, lets the handle set up pins and timing, and
 * records the handle as the bus's current one. Every transfer checks that its handle is that
 * current one, and release undoes acquire in reverse. One routine programs CR2 for each chunk and
 * moves the bytes one at a time through RXDR or TXDR; the plain, combined and register helpers are
 * thin wrappers around it.
 */
#include "i2c.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/cortex/cortex.h>

namespace {

constexpr const char* tag = "KoviHalI2c";
// NBYTES holds at most 255, so longer transfers are split into chunks chained with RELOAD.
constexpr size_t max_chunk = 255; // NBYTES
constexpr uint32_t us_per_ms = 1000;

// Stops at the check when the handle was not acquired, or was released, before the transfer.
KoviI2cRegisters* current_controller(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    kovi_check(handle->bus->current_handle == handle);
    return handle->bus->i2c;
}

/// Software reset of the controller (PE off and on): drops a transfer that did not finish and
/// clears its flags, so that the next one starts from a clean state.
void abort_transfer(KoviI2cRegisters* i2c) {
    // CR1 is read once so that writing it back restores PE and every other setting as it was.
    const uint32_t cr1 = i2c->CR1;
    i2c->CR1 = cr1 & ~I2C_CR1_PE;
    i2c->CR1 = cr1;
}

/// Waits until one of `flags` is set or a missing acknowledge ends the transfer. A missing
/// acknowledge or the time-out aborts the transfer.
bool wait_for(KoviI2cRegisters* i2c, uint32_t flags, const KoviHalCortexTimer& timer) {
    for (;;) {
        const uint32_t isr = i2c->ISR;
        // A missing acknowledge is tested before the wanted flags, so a refused address or byte
        // ends the wait at once instead of running to the time-out.
        if ((isr & I2C_ISR_NACKF) != 0) {
            // The controller sends STOP by itself after a missing acknowledge.
            while ((i2c->ISR & I2C_ISR_STOPF) == 0) {
                if (kovi_hal_cortex_timer_is_expired(timer)) {
                    abort_transfer(i2c);
                    return false;
                }
            }
            // Both flags are cleared so the next transfer does not start with a stale NACK or
            // STOP.
            i2c->ICR = I2C_ICR_NACKCF | I2C_ICR_STOPCF;
            i2c->ISR = I2C_ISR_TXE; // flush a byte left in TXDR for the aborted write
            return false;
        }
        if ((isr & flags) != 0) {
            return true;
        }
        if (kovi_hal_cortex_timer_is_expired(timer)) {
            abort_transfer(i2c);
            return false;
        }
    }
}

bool wait_bus_free(KoviI2cRegisters* i2c, const KoviHalCortexTimer& timer) {
    while ((i2c->ISR & I2C_ISR_BUSY) != 0) {
        if (kovi_hal_cortex_timer_is_expired(timer)) {
            abort_transfer(i2c);
            return false;
        }
    }
    return true;
}

// For example, the 7-bit address 0x50 is passed as 0xA0, and a read gives 0xA0 | RD_WRN.
uint32_t address_bits(uint16_t address, bool ten_bit, bool read) {
    uint32_t cr2 = address & I2C_CR2_SADD_Msk;
    if (ten_bit) {
        cr2 |= I2C_CR2_ADD10;
    }
    if (read) {
        cr2 |= I2C_CR2_RD_WRN;
    }
    return cr2;
}

/// One transfer in one direction, in chunks of up to 255 bytes chained with RELOAD.
bool transfer(
    KoviHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    bool read,
    uint8_t* rx_data,
    const uint8_t* tx_data,
    size_t size,
    KoviHalI2cBegin begin,
    KoviHalI2cEnd end,
    uint32_t timeout
) {
    KoviI2cRegisters* i2c = current_controller(handle);
    kovi_check(begin <= KoviHalI2cBeginResume);
    kovi_check(end <= KoviHalI2cEndPause);
    kovi_check(size == 0 || (read ? rx_data != nullptr : tx_data != nullptr));
    // One timer covers the whole transfer, not each byte: a timeout of 10 ms gives 10000 us for
    // every chunk and wait together.
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(timeout * us_per_ms);

    // Only a fresh START waits for BUSY to clear; a restart or resume continues a transfer this
    // controller still holds, so BUSY stays set.
    if (begin == KoviHalI2cBeginStart && !wait_bus_free(i2c, timer)) {
        return false;
    }
    const uint32_t target = address_bits(address, ten_bit, read);
    size_t done = 0;
    bool first = true;
    // The loop runs at least once, so a size of 0 still sends START and the address with NBYTES 0.
    do {
        // For size 600, the chunks are 255, 255 and 90; the first two always get RELOAD.
        const size_t chunk = size - done > max_chunk ? max_chunk : size - done;
        const bool last = done + chunk == size;
        uint32_t cr2 = target | (static_cast<uint32_t>(chunk) << I2C_CR2_NBYTES_Pos);
        // With RELOAD the controller stalls with TCR set and waits for a new NBYTES. AwaitRestart
        // sets neither RELOAD nor AUTOEND, so the controller sets TC and holds the bus.
        if (!last || end == KoviHalI2cEndPause) {
            cr2 |= I2C_CR2_RELOAD;
        } else if (end == KoviHalI2cEndStop) {
            cr2 |= I2C_CR2_AUTOEND;
        }
        // Later chunks, and a resume, only rewrite NBYTES, which lets a stalled transfer go on.
        if (first && begin != KoviHalI2cBeginResume) {
            cr2 |= I2C_CR2_START;
        }
        i2c->CR2 = cr2;
        first = false;

        for (size_t i = 0; i < chunk; ++i, ++done) {
            if (read) {
                if (!wait_for(i2c, I2C_ISR_RXNE, timer)) {
                    return false;
                }
                rx_data[done] = static_cast<uint8_t>(i2c->RXDR);
            } else {
                if (!wait_for(i2c, I2C_ISR_TXIS, timer)) {
                    return false;
                }
                i2c->TXDR = tx_data[done];
            }
        }
        // The next chunk's CR2 may be written only once TCR shows that this chunk's bytes are
        // done.
        if ((cr2 & I2C_CR2_RELOAD) != 0) {
            if (!wait_for(i2c, I2C_ISR_TCR, timer)) {
                return false;
            }
        }
    } while (done < size);

    switch (end) {
    case KoviHalI2cEndStop:
        if (!wait_for(i2c, I2C_ISR_STOPF, timer)) {
            return false;
        }
        i2c->ICR = I2C_ICR_STOPCF;
        return true;
    case KoviHalI2cEndAwaitRestart:
        // TC means the last byte went out and the controller holds the clock low until the next
        // START.
        return wait_for(i2c, I2C_ISR_TC, timer);
    case KoviHalI2cEndPause:
        return true; // TCR is set: the next chunk's NBYTES resumes
    }
    // This line is reached only with an end value outside the enum, which the check at the top
    // stops.
    return false;
}

} // namespace

void kovi_hal_i2c_init_early(void) {
    // The Init callback stores the controller's registers and creates the lock, so it must run
    // before any acquire.
    kovi_hal_i2c_bus_1.callback(&kovi_hal_i2c_bus_1, KoviHalI2cBusEventInit);
    kovi_hal_i2c_bus_1.current_handle = nullptr;
}

void kovi_hal_i2c_init(void) {
    KOVI_LOG_I(tag, "Init OK");
}

// The lock is taken before current_handle is read, so only the lock holder reads or changes it.
void kovi_hal_i2c_acquire(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    KoviHalI2cBus* bus = handle->bus;
    bus->callback(bus, KoviHalI2cBusEventLock);
    kovi_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, KoviHalI2cBusEventActivate);
    handle->callback(handle, KoviHalI2cBusHandleEventActivate);
}

// current_handle is cleared before unlocking, so the next owner finds it null.
void kovi_hal_i2c_release(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    KoviHalI2cBus* bus = handle->bus;
    kovi_check(bus->current_handle == handle);
    handle->callback(handle, KoviHalI2cBusHandleEventDeactivate);
    bus->callback(bus, KoviHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, KoviHalI2cBusEventUnlock);
}

bool kovi_hal_i2c_tx_ext(
    KoviHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    KoviHalI2cBegin begin,
    KoviHalI2cEnd end,
    uint32_t timeout
) {
    return transfer(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout);
}

bool kovi_hal_i2c_rx_ext(
    KoviHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    KoviHalI2cBegin begin,
    KoviHalI2cEnd end,
    uint32_t timeout
) {
    return transfer(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout);
}

bool kovi_hal_i2c_tx(
    KoviHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout
) {
    return kovi_hal_i2c_tx_ext(
        handle, address, false, data, size, KoviHalI2cBeginStart, KoviHalI2cEndStop, timeout
    );
}

bool kovi_hal_i2c_rx(
    KoviHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout
) {
    return kovi_hal_i2c_rx_ext(
        handle, address, false, data, size, KoviHalI2cBeginStart, KoviHalI2cEndStop, timeout
    );
}

bool kovi_hal_i2c_trx(
    KoviHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout
) {
    // The write ends holding the bus and the read starts with a repeated START; if the write
    // fails, the read is skipped.
    return kovi_hal_i2c_tx_ext(
               handle,
               address,
               false,
               tx_data,
               tx_size,
               KoviHalI2cBeginStart,
               KoviHalI2cEndAwaitRestart,
               timeout
           ) &&
           kovi_hal_i2c_rx_ext(
               handle,
               address,
               false,
               rx_data,
               rx_size,
               KoviHalI2cBeginRestart,
               KoviHalI2cEndStop,
               timeout
           );
}

bool kovi_hal_i2c_read_reg_8(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout
) {
    return kovi_hal_i2c_read_mem(handle, i2c_addr, reg_addr, data, 1, timeout);
}

bool kovi_hal_i2c_read_mem(
    KoviHalI2cBusHandle* handle,
    uint8_t i2c_addr,
    uint8_t mem_addr,
    uint8_t* data,
    size_t len,
    uint32_t timeout
) {
    // The one-byte memory address is written first, then len bytes are read after the repeated
    // START.
    return kovi_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool kovi_hal_i2c_write_reg_8(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout
) {
    const uint8_t bytes[] = {reg_addr, data};
    return kovi_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool kovi_hal_i2c_write_reg_16(
    KoviHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout
) {
    // For example, 0x1234 is sent as reg_addr, 0x12, 0x34.
    const uint8_t bytes[] = {
        reg_addr, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFF)};
    return kovi_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
