/*
 * Implements the register-pointer protocol. A write transaction's first byte sets pointer_, each
 * later byte is stored at the pointer and advances it, and reads also advance it. The fault
 * settings decide whether the address is acknowledged and how long SCL is held after each
 * acknowledge.
 */
#include "i2c_register_device.h"

namespace sim {

I2cRegisterDevice::I2cRegisterDevice(size_t register_count) : registers_(register_count, 0) {}

bool I2cRegisterDevice::i2c_start(bool read) {
    if (faults_.nack_address) {
        return false;
    }
    // A read continues from the pointer the write before left, so it counts as already set. A
    // write must take a new pointer byte first.
    pointer_set_ = read; // a write transaction starts with the pointer byte
    return true;
}

bool I2cRegisterDevice::i2c_write(uint8_t byte) {
    if (!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return pointer_ < registers_.size();
    }
    if (pointer_ >= registers_.size()) {
        return false;
    }
    const uint8_t reg = static_cast<uint8_t>(pointer_++);
    registers_[reg] = byte;
    writes_.push_back({reg, byte});
    on_written(reg, byte);
    return true;
}

uint8_t I2cRegisterDevice::i2c_read() {
    if (pointer_ >= registers_.size()) {
        return 0xFF;
    }
    return on_read(static_cast<uint8_t>(pointer_++));
}

void I2cRegisterDevice::i2c_stop() {}

Picoseconds I2cRegisterDevice::i2c_hold() {
    if (faults_.hold_bus) {
        return kHoldForever;
    }
    // The stretch is given in nanoseconds and returned in picoseconds: 5 ns gives 5000.
    return static_cast<Picoseconds>(faults_.stretch_ns) * 1000;
}

} // namespace sim
