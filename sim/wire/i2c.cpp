// I2C bus: addressing, acknowledges, clock stretching and the recorded SCL/SDA timing.

#include "i2c.h"

#include <stdexcept>

#include "line_timing.h"

namespace sim {

namespace {
constexpr uint32_t kMaxClockHz = 1000000;
constexpr uint16_t kMaxAddress = 0x7F;
constexpr uint16_t kMaxTenBitAddress = 0x3FF;
constexpr uint8_t kTenBitHeader = 0xF0; // 11110 A9 A8 R/W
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

void I2cBus::attach_ten_bit(uint16_t address, I2cDevice& device) {
    if (address > kMaxTenBitAddress) {
        throw std::invalid_argument(
            "I2C " + name_ + ": address " + std::to_string(address) + " is not a 10-bit address"
        );
    }
    if (!ten_bit_devices_.emplace(address, &device).second) {
        throw std::logic_error(
            "I2C " + name_ + ": two devices at 10-bit address " + std::to_string(address)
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

I2cDevice*
I2cBus::device_at(const std::map<uint16_t, I2cDevice*>& devices, uint16_t address) const {
    const auto found = devices.find(address);
    return found != devices.end() ? found->second : nullptr;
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

void I2cBus::clock_byte(uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        clock_bit(((byte >> bit) & 1) != 0);
    }
}

void I2cBus::clock_start() {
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
}

void I2cBus::apply_hold() {
    if (addressed_ == nullptr) {
        return;
    }
    const Picoseconds hold = addressed_->i2c_hold();
    if (hold == I2cDevice::kHoldForever) {
        held_ = true;
    } else if (hold > 0) {
        quarters_.advance_by(hold); // SCL stays low: the last clock ended low
    }
}

bool I2cBus::address(I2cDevice* device, bool read) {
    if (addressed_ != nullptr && addressed_ != device) {
        addressed_->i2c_stop(); // a repeated START for another device ends this one's transfer
    }
    addressed_ = device != nullptr && device->i2c_start(read) ? device : nullptr;
    reading_ = read;
    clock_bit(addressed_ == nullptr); // acknowledge: the device pulls SDA low
    apply_hold();
    return addressed_ != nullptr;
}

bool I2cBus::start(uint8_t address_7bit, bool read) {
    if (held_) {
        return false;
    }
    clock_start();
    const uint8_t address_byte =
        static_cast<uint8_t>(((address_7bit & kMaxAddress) << 1) | (read ? 1 : 0));
    clock_byte(address_byte);
    return address(device_at(devices_, address_7bit & kMaxAddress), read);
}

bool I2cBus::start_ten_bit(uint16_t address_10bit, bool read, bool header_only) {
    if (held_) {
        return false;
    }
    const uint16_t masked = address_10bit & kMaxTenBitAddress;
    const uint8_t header = static_cast<uint8_t>(kTenBitHeader | ((masked >> 7) & 0x06));
    I2cDevice* device = device_at(ten_bit_devices_, masked);
    if (!header_only) {
        // The write header, then the low address byte: only the device whose whole address
        // matched acknowledges the second byte.
        clock_start();
        clock_byte(header);
        const bool header_acknowledged = device != nullptr;
        clock_bit(!header_acknowledged);
        if (!header_acknowledged) {
            if (addressed_ != nullptr) {
                addressed_->i2c_stop();
            }
            addressed_ = nullptr;
            return false;
        }
        clock_byte(static_cast<uint8_t>(masked & 0xFF));
        if (!address(device, false) || !read) {
            return addressed_ != nullptr;
        }
    } else if (addressed_ == nullptr || addressed_ != device) {
        device = nullptr; // a read header reaches only the device addressed before it
    }
    if (held_) {
        return false;
    }
    clock_start();
    clock_byte(static_cast<uint8_t>(header | 1));
    return address(device, true);
}

bool I2cBus::write(uint8_t byte) {
    if (!in_transaction_ || held_) {
        return false;
    }
    begin_phase();
    clock_byte(byte);
    const bool acknowledged = addressed_ != nullptr && !reading_ && addressed_->i2c_write(byte);
    clock_bit(!acknowledged);
    if (acknowledged) {
        apply_hold();
    }
    return acknowledged;
}

uint8_t I2cBus::read(bool ack) {
    if (!in_transaction_ || held_) {
        return 0xFF;
    }
    begin_phase();
    const uint8_t byte = addressed_ != nullptr && reading_ ? addressed_->i2c_read() : 0xFF;
    clock_byte(byte);
    clock_bit(!ack);
    apply_hold();
    return byte;
}

void I2cBus::stop() {
    if (!in_transaction_ || held_) {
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

void I2cBus::release_hold() {
    if (!held_) {
        return;
    }
    held_ = false;
    quarters_.begin(wire::now_ps());
}

void I2cBus::abandon() {
    if (!in_transaction_) {
        return;
    }
    if (!held_) {
        begin_phase();
        set_scl(at(0), true);
        set_sda(at(0), true);
    }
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
