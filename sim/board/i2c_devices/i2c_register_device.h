#pragma once
// A register file behind an I2C address, the shape of most sensors and chargers: the first byte
// of a write sets the register pointer, later bytes are written to consecutive registers, reads
// go on from the pointer. The pointer stops at the last register: writes past it are not
// acknowledged, reads past it read 0xFF.
//
// Faults are data (I2cRegisterFaults): a device that does not acknowledge its address, one that
// stretches the clock after every acknowledge, one that holds SCL low for ever once addressed.
// Subclasses give registers behaviour through on_read and on_written.

#include <cstdint>
#include <vector>

#include "i2c.h"

namespace sim {

struct I2cRegisterFaults {
    /// The device does not acknowledge its address (absent, or powered down).
    bool nack_address = false;
    /// SCL held low after each acknowledge the device gives, in nanoseconds.
    Nanoseconds stretch_ns = 0;
    /// The device holds SCL low for ever after acknowledging its address.
    bool hold_bus = false;
};

class I2cRegisterDevice : public I2cDevice {
  public:
    explicit I2cRegisterDevice(size_t register_count);

    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;
    Picoseconds i2c_hold() override;

    I2cRegisterFaults& faults() { return faults_; }

    /// The stored register value, without the effects of a bus access.
    uint8_t peek(uint8_t reg) const { return registers_.at(reg); }
    void poke(uint8_t reg, uint8_t value) { registers_.at(reg) = value; }
    size_t register_count() const { return registers_.size(); }

    /// Every register write over the bus in order, as (register, value).
    struct Write {
        uint8_t reg;
        uint8_t value;
        bool operator==(const Write&) const = default;
    };
    const std::vector<Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

  protected:
    /// The value a bus read of `reg` answers (the stored one unless a subclass computes it).
    virtual uint8_t on_read(uint8_t reg) { return registers_[reg]; }
    /// After `value` was stored in `reg` by a bus write.
    virtual void on_written(uint8_t reg, uint8_t value) {
        (void)reg;
        (void)value;
    }

  private:
    std::vector<uint8_t> registers_;
    std::vector<Write> writes_;
    I2cRegisterFaults faults_;
    size_t pointer_ = 0;
    bool pointer_set_ = false;
};

} // namespace sim
