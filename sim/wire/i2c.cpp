// I2C bus: addressing, acknowledges and the recorded SCL/SDA timing.

#include "i2c.h"

#include <stdexcept>

#include "line_timing.h"

namespace sim {

namespace {
constexpr uint32_t kMaxClockHz = 1000000;
constexpr uint8_t kMaxAddress = 0x7F;
} // namespace

I2cBus::I2cBus(std::string name, uint32_t clock_hz)
    : name_(std::move(name)), clock_hz_(0), quarters_(4 * clock_hz) {
    set_clock(clock_hz);
}

void I2cBus::set_clock(uint32_t hz) {
    if (hz == 0 || hz > kMaxClockHz) {
        throw std::invalid_argument(
            "I2C " + name_ + ": clock of " + std::to_string(hz) + " Hz (1 Hz to 1 MHz)"
        );
    }
    clock_hz_ = hz;
    quarters_.set_rate(4 * hz);
}

void I2cBus::attach(uint8_t address, I2cDevice& device) {
    if (address > kMaxAddress) {
        throw std::invalid_argument(
            "I2C " + name_ + ": address " + std::to_string(address) + " is not a 7-bit address"
        );
    }
    if (!devices_.emplace(address, &device).second) {
        throw std::logic_error(
            "I2C " + name_ + ": two devices at address " + std::to_string(address)
        );
    }
}

void I2cBus::detach(uint8_t address) {
    const auto found = devices_.find(address);
    if (found != devices_.end() && found->second == addressed_) {
        addressed_ = nullptr;
    }
    devices_.erase(address);
}

Picoseconds I2cBus::at(uint32_t quarters) const {
    return quarters_.at(quarters);
}

void I2cBus::set_scl(Picoseconds when, bool high) {
    scl_wave_.set(when, high);
}

void I2cBus::set_sda(Picoseconds when, bool high) {
    sda_wave_.set(when, high);
}

void I2cBus::begin_phase() {
    quarters_.begin(wire::now_ps());
}

void I2cBus::clock_bit(bool high) {
    // SCL is low here: SDA changes in the low half, is sampled while SCL is high.
    set_sda(at(1), high);
    set_scl(at(2), true);
    set_scl(at(4), false);
    quarters_.advance(4);
}

bool I2cBus::start(uint8_t address, bool read) {
    begin_phase();
    if (in_transaction_) {
        // Repeated START: release SDA while SCL is low, raise SCL, then the START condition.
        set_sda(at(0), true);
        set_scl(at(2), true);
        quarters_.advance(4);
    }
    // START: SDA falls while SCL is high; SCL follows half a period later.
    set_sda(at(0), false);
    set_scl(at(2), false);
    quarters_.advance(2);
    in_transaction_ = true;

    const uint8_t address_byte =
        static_cast<uint8_t>(((address & kMaxAddress) << 1) | (read ? 1 : 0));
    for (int bit = 7; bit >= 0; --bit) {
        clock_bit(((address_byte >> bit) & 1) != 0);
    }
    const auto found = devices_.find(address);
    if (addressed_ != nullptr && (found == devices_.end() || found->second != addressed_)) {
        addressed_->i2c_stop(); // a repeated START for another device ends this one's transfer
    }
    addressed_ =
        found != devices_.end() && found->second->i2c_start(read) ? found->second : nullptr;
    reading_ = read;
    clock_bit(addressed_ == nullptr); // acknowledge: the device pulls SDA low
    return addressed_ != nullptr;
}

bool I2cBus::write(uint8_t byte) {
    if (!in_transaction_) {
        return false;
    }
    begin_phase();
    for (int bit = 7; bit >= 0; --bit) {
        clock_bit(((byte >> bit) & 1) != 0);
    }
    const bool acknowledged = addressed_ != nullptr && !reading_ && addressed_->i2c_write(byte);
    clock_bit(!acknowledged);
    return acknowledged;
}

uint8_t I2cBus::read(bool ack) {
    if (!in_transaction_) {
        return 0xFF;
    }
    begin_phase();
    const uint8_t byte = addressed_ != nullptr && reading_ ? addressed_->i2c_read() : 0xFF;
    for (int bit = 7; bit >= 0; --bit) {
        clock_bit(((byte >> bit) & 1) != 0);
    }
    clock_bit(!ack);
    return byte;
}

void I2cBus::stop() {
    if (!in_transaction_) {
        return;
    }
    begin_phase();
    // STOP: SDA rises while SCL is high; the bus then stays free for half a period before
    // another START may begin.
    set_sda(at(1), false);
    set_scl(at(2), true);
    set_sda(at(4), true);
    quarters_.advance(6);
    if (addressed_ != nullptr) {
        addressed_->i2c_stop();
    }
    addressed_ = nullptr;
    in_transaction_ = false;
}

void I2cBus::record(WaveformRecorder& recorder) {
    scl_wave_ = recorder.signal(name_, "scl", true);
    sda_wave_ = recorder.signal(name_, "sda", true);
}

} // namespace sim
