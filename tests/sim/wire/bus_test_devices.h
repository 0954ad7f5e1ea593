#pragma once
// Board devices for bus tests: an I2C register file (the shape of a charger or display
// controller), an SPI device answering from a script, an SD card answering a few commands.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "i2c.h"
#include "sd_bus.h"
#include "spi.h"

namespace wire_test {

/// Registers behind an I2C address: the first byte written sets the register pointer, later
/// bytes are written to and read from consecutive registers. Writes past the last register are
/// not acknowledged. Every call is logged: "S+W" (START, write), "W:5a", "R:5a", "P" (STOP).
class I2cRegisterFile : public sim::I2cDevice {
  public:
    explicit I2cRegisterFile(size_t registers) : registers_(registers, 0) {}

    bool i2c_start(bool read) override {
        log.push_back(read ? "S+R" : "S+W");
        pointer_set_ = read; // a write transaction starts with the pointer byte
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        log.push_back("W:" + hex(byte));
        if (!pointer_set_) {
            pointer_ = byte;
            pointer_set_ = true;
            return pointer_ < registers_.size();
        }
        if (pointer_ >= registers_.size()) {
            return false;
        }
        registers_[pointer_++] = byte;
        return true;
    }
    uint8_t i2c_read() override {
        const uint8_t byte = pointer_ < registers_.size() ? registers_[pointer_++] : 0xFF;
        log.push_back("R:" + hex(byte));
        return byte;
    }
    void i2c_stop() override { log.push_back("P"); }

    std::vector<uint8_t>& registers() { return registers_; }
    std::vector<std::string> log;

  private:
    static std::string hex(uint8_t byte) {
        static const char kDigits[] = "0123456789abcdef";
        return {kDigits[byte >> 4], kDigits[byte & 15]};
    }

    std::vector<uint8_t> registers_;
    size_t pointer_ = 0;
    bool pointer_set_ = false;
};

/// An SPI device that keeps what it received and answers each byte with the next of `replies`
/// (0x00 once they run out).
class SpiScriptedDevice : public sim::SpiDevice {
  public:
    explicit SpiScriptedDevice(std::vector<uint8_t> replies) : replies_(std::move(replies)) {}
    uint8_t spi_exchange(uint8_t mosi) override {
        received.push_back(mosi);
        return next_ < replies_.size() ? replies_[next_++] : 0x00;
    }
    std::vector<uint8_t> received;

  private:
    std::vector<uint8_t> replies_;
    size_t next_ = 0;
};

/// A card answering the commands of an identification and a block read and write: CMD0 (no
/// response), CMD8 (R7 echo), ACMD41 (R3), CMD2 (R2), CMD12 (R1b busy), CMD17/24 (R1). Blocks
/// read are filled with their sequence number; written blocks are kept.
class SdTestCard : public sim::SdCardBus {
  public:
    static constexpr uint32_t kStatusReady = 0x00000900; // ready for data, transfer state
    static constexpr uint32_t kOcrReady = 0xC0FF8000;
    static constexpr std::array<uint32_t, 4> kCid = {
        0x1D414453, 0x44202020, 0x10A0B0C0, 0xD0015C01};

    sim::SdResponse sd_command(uint8_t index, uint32_t argument) override {
        commands.push_back(index);
        switch (index) {
        case 0:
            return {};
        case 8:
            return {sim::SdResponseKind::r7, argument & 0xFFF};
        case 41:
            return {sim::SdResponseKind::r3, kOcrReady};
        case 2:
            return {sim::SdResponseKind::r2, 0, kCid};
        case 12:
            return {sim::SdResponseKind::r1b, kStatusReady, {}, busy_after_stop};
        case 17:
        case 24:
        case 55:
            return {sim::SdResponseKind::r1, kStatusReady};
        default:
            return {};
        }
    }
    sim::SdReadStatus sd_read_block(std::span<uint8_t> block) override {
        if (!sends_data) {
            return {};
        }
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(blocks_read++));
        return {read_result, read_access};
    }
    sim::SdWriteStatus
    sd_write_block(std::span<const uint8_t, 512> block, sim::Picoseconds busy_from) override {
        written.emplace_back(block.begin(), block.end());
        busy_starts.push_back(busy_from);
        return {write_result, programming};
    }

    std::vector<uint8_t> commands;
    std::vector<std::vector<uint8_t>> written;
    bool sends_data = true;
    std::vector<sim::Picoseconds> busy_starts;
    sim::SdDataResult read_result = sim::SdDataResult::ok;
    sim::SdDataResult write_result = sim::SdDataResult::ok;
    sim::Picoseconds read_access = 0;
    sim::Picoseconds programming = 0;
    sim::Picoseconds busy_after_stop = 0;
    uint8_t blocks_read = 0;
};

} // namespace wire_test
