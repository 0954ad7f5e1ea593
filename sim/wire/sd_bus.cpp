// SD bus: command and response tokens, data blocks with their CRCs, and the recorded lines.

#include "sd_bus.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "line_timing.h"

namespace sim {

namespace {

constexpr uint32_t kMaxClockHz = 50000000;
constexpr size_t kTokenBits = 48;
constexpr size_t kLongTokenBits = 136;
constexpr uint32_t kResponseDelayClocks = 2; // Ncr: the card answers 2 clocks after a command
constexpr uint32_t kCommandGapClocks = 8;    // Nrc/Ncc: clocks before the next command
constexpr uint32_t kDataDelayClocks = 2;     // Nwr, and the least Nac: clocks before a data block
constexpr uint32_t kCrcStatusClocks = 5;     // start bit, 3-bit status, end bit
constexpr uint8_t kCrcStatusAccepted = 0b010;
constexpr uint8_t kCrcStatusCrcError = 0b101;

// The last token byte: the 7-bit CRC in the upper bits with the end bit 1 below it, e.g. CRC 0x4A
// gives 0x95.
uint8_t end_byte(uint8_t crc) {
    return static_cast<uint8_t>((crc << 1) | 1);
}

} // namespace

// The clock counts half periods, twice the bus rate, so each rising edge in mid-cycle falls on a
// whole count; set_clock checks the rate.
SdBus::SdBus(std::string name, uint32_t clock_hz) : name_(std::move(name)), halves_(2 * clock_hz) {
    set_clock(clock_hz);
}

void SdBus::set_clock(uint32_t hz) {
    if (hz == 0 || hz > kMaxClockHz) {
        throw std::invalid_argument(
            "SD bus " + name_ + ": clock of " + std::to_string(hz) + " Hz (1 Hz to 50 MHz)"
        );
    }
    // set_rate re-anchors at the cursor, so operations already timed keep their times.
    halves_.set_rate(2 * hz);
}

void SdBus::set_width(uint8_t lines) {
    if (lines != 1 && lines != 4) {
        throw std::invalid_argument(
            "SD bus " + name_ + ": " + std::to_string(lines) + " data lines (1 or 4)"
        );
    }
    width_ = lines;
}

// A bitwise shift register: the feedback is the register's top bit against the input bit, the
// shift is masked to seven bits and 0x09 is x^3 + 1. Bits run most significant first across bytes,
// starting from zero with no final inversion.
uint8_t SdBus::crc7(std::span<const uint8_t> data, size_t bits) {
    uint8_t crc = 0;
    for (size_t index = 0; index < bits; ++index) {
        const bool bit = ((data[index / 8] >> (7 - index % 8)) & 1) != 0;
        const bool feedback = (((crc >> 6) & 1) != 0) != bit;
        crc = static_cast<uint8_t>((crc << 1) & 0x7F);
        if (feedback) {
            crc ^= 0x09;
        }
    }
    return crc;
}

// Each element is one bit (any nonzero is 1); 0x1021 is x^12 + x^5 + 1, starting from zero.
uint16_t SdBus::crc16(std::span<const uint8_t> bits) {
    uint16_t crc = 0;
    for (uint8_t bit : bits) {
        const bool feedback = (((crc >> 15) & 1) != 0) != (bit != 0);
        crc = static_cast<uint16_t>(crc << 1);
        if (feedback) {
            crc ^= 0x1021;
        }
    }
    return crc;
}

// Relative to the cursor: even counts are cycle boundaries where the clock falls and lines change,
// odd counts are rising edges.
Picoseconds SdBus::clock_time(uint64_t halves) const {
    return halves_.at(halves);
}

void SdBus::begin(std::optional<Picoseconds> start) {
    halves_.begin(start.value_or(wire::now_ps()));
}

void SdBus::clocks(uint32_t count) {
    // The clock idles low: each cycle rises half-way and falls at its end, where lines change.
    for (uint32_t cycle = 0; clk_wave_.recording() && cycle < count; ++cycle) {
        clk_wave_.set(clock_time(2 * cycle + 1), true);
        clk_wave_.set(clock_time(2 * cycle + 2), false);
    }
    halves_.advance(2 * count);
}

void SdBus::send_token(std::span<const uint8_t> token, size_t bits) {
    for (size_t index = 0; index < bits; ++index) {
        // Bit i is set at the start of clock i, while the clock is low; the edges must be placed
        // before clocks() moves the cursor they are timed from.
        cmd_wave_.set(clock_time(2 * index), ((token[index / 8] >> (7 - index % 8)) & 1) != 0);
    }
    clocks(static_cast<uint32_t>(bits));
}

SdResponse SdBus::command(uint8_t index, uint32_t argument) {
    begin();
    // The first byte holds the start bit 0, the host direction bit 1 and the six index bits.
    std::array<uint8_t, 6> token = {
        static_cast<uint8_t>(0x40 | (index & 0x3F)),
        static_cast<uint8_t>(argument >> 24),
        static_cast<uint8_t>(argument >> 16),
        static_cast<uint8_t>(argument >> 8),
        static_cast<uint8_t>(argument),
        0,
    };
    // The CRC covers the first 40 bits: start, direction, index and argument.
    token[5] = end_byte(crc7(token, 40));
    send_token(token, kTokenBits);

    const SdResponse response =
        card_ != nullptr ? card_->sd_command(index & 0x3F, argument) : SdResponse{};
    // With no response the host only clocks the gap, with no Ncr before it.
    if (response.kind == SdResponseKind::none) {
        clocks(kCommandGapClocks);
        return response;
    }
    clocks(kResponseDelayClocks);
    if (response.kind == SdResponseKind::r2) {
        // The header byte 0x3F is the start bit 0, direction bit 0 and six reserved ones; the
        // register's 128 bits follow, word by word, high byte first.
        std::array<uint8_t, 17> long_token{0x3F};
        for (size_t byte = 0; byte < 16; ++byte) {
            long_token[1 + byte] =
                static_cast<uint8_t>(response.register_bits[byte / 4] >> (24 - 8 * (byte % 4)));
        }
        // The register's last byte already carries its CRC7; the end bit is forced to 1 whatever
        // the card stored.
        long_token[16] |= 1; // end bit
        send_token(long_token, kLongTokenBits);
    } else {
        const bool r3 = response.kind == SdResponseKind::r3;
        std::array<uint8_t, 6> short_token = {
            static_cast<uint8_t>(r3 ? 0x3F : index & 0x3F),
            static_cast<uint8_t>(response.content >> 24),
            static_cast<uint8_t>(response.content >> 16),
            static_cast<uint8_t>(response.content >> 8),
            static_cast<uint8_t>(response.content),
            0,
        };
        // R3 has 0x3F where the index goes and all ones in place of the CRC and end bit; the other
        // short responses echo the index and carry a CRC7.
        short_token[5] = r3 ? 0xFF : end_byte(crc7(short_token, 40));
        send_token(short_token, kTokenBits);
    }
    if (response.kind == SdResponseKind::r1b) {
        hold_busy(response.busy);
    }
    clocks(kCommandGapClocks);
    return response;
}

void SdBus::send_data(std::span<const uint8_t> block, bool corrupt_crc) {
    // Each line carries its own bit stream: on one line every bit in order; on four lines the
    // high nibble of each byte, then the low one, bit 3 of the nibble on DAT3.
    const size_t beats = block.size() * 8 / width_;
    constexpr size_t kFramingBits = 1 + 16 + 1; // start bit, CRC16, end bit
    if (!dat_wave_[0].recording()) {
        clocks(static_cast<uint32_t>(beats + kFramingBits));
        return;
    }
    std::array<std::vector<uint8_t>, 4> lines;
    for (size_t beat = 0; beat < beats; ++beat) {
        const size_t first_bit = beat * width_;
        for (uint8_t line = 0; line < width_; ++line) {
            // On four lines DAT3 takes the highest bit of each nibble: beat 0 puts byte 0's bit 7
            // on DAT3 and bit 4 on DAT0; on one line DAT0 takes bit `beat`.
            const size_t bit = first_bit + (width_ - 1 - line);
            lines[line].push_back((block[bit / 8] >> (7 - bit % 8)) & 1);
        }
    }
    for (uint8_t line = 0; line < width_; ++line) {
        // Inverting every CRC bit makes each line's CRC disagree with its data.
        const uint16_t crc = static_cast<uint16_t>(crc16(lines[line]) ^ (corrupt_crc ? 0xFFFF : 0));
        for (int bit = 15; bit >= 0; --bit) {
            lines[line].push_back((crc >> bit) & 1);
        }
        // The start bit goes in after the CRC is computed, so the CRC covers data bits only.
        lines[line].insert(lines[line].begin(), 0); // start bit
        lines[line].push_back(1);                   // end bit
        for (size_t beat = 0; beat < lines[line].size(); ++beat) {
            dat_wave_[line].set(clock_time(2 * beat), lines[line][beat] != 0);
        }
    }
    clocks(static_cast<uint32_t>(lines[0].size()));
}

SdDataResult SdBus::read_block(std::span<uint8_t> block, std::optional<Picoseconds> start) {
    // The size is checked before begin(), so a rejected block leaves the bus time untouched.
    if (block.empty() || block.size() > kBlockSize) {
        throw std::invalid_argument(
            "SD bus " + name_ + ": a block of " + std::to_string(block.size()) + " bytes (1 to 512)"
        );
    }
    begin(start);
    if (card_ == nullptr) {
        return SdDataResult::timeout;
    }
    const SdReadStatus status = card_->sd_read_block(block);
    // No block was sent, so no clocks run after the start point.
    if (status.result == SdDataResult::timeout) {
        return SdDataResult::timeout;
    }
    clocks(kDataDelayClocks);
    // The access time need not be whole clock periods, so it re-anchors the clock instead of
    // counting cycles.
    halves_.advance_by(status.access_time);
    send_data(block, status.result == SdDataResult::crc_error);
    return status.result;
}

void SdBus::send_crc_status(bool accepted, Picoseconds busy) {
    const uint8_t status = accepted ? kCrcStatusAccepted : kCrcStatusCrcError;
    // The start bit 0, the three status bits most significant first, the end bit 1.
    const uint8_t token[5] = {
        0,
        static_cast<uint8_t>((status >> 2) & 1),
        static_cast<uint8_t>((status >> 1) & 1),
        static_cast<uint8_t>(status & 1),
        1};
    for (size_t bit = 0; bit < 5; ++bit) {
        dat_wave_[0].set(clock_time(2 * bit), token[bit] != 0);
    }
    clocks(kCrcStatusClocks);
    hold_busy(busy);
}

void SdBus::hold_busy(Picoseconds busy) {
    // No busy time means no DAT0 edges at all.
    if (busy == 0) {
        return;
    }
    dat_wave_[0].set(halves_.cursor(), false);
    halves_.advance_by(busy);
    dat_wave_[0].set(halves_.cursor(), true);
}

SdDataResult
SdBus::write_block(std::span<const uint8_t, kBlockSize> block, std::optional<Picoseconds> start) {
    begin(start);
    if (card_ == nullptr) {
        return SdDataResult::timeout;
    }
    clocks(kDataDelayClocks);
    send_data(block);
    // busy_from is seven clocks past the block: the two Ncrc clocks and the five-clock status
    // token, where send_crc_status below begins the busy time.
    const SdWriteStatus status =
        card_->sd_write_block(block, clock_time(2 * (kDataDelayClocks + kCrcStatusClocks)));
    if (status.result == SdDataResult::timeout) {
        // A card that does not answer leaves the block on the wires with no status token after it.
        return SdDataResult::timeout;
    }
    clocks(kDataDelayClocks);
    send_crc_status(status.result == SdDataResult::ok, status.busy);
    return status.result;
}

void SdBus::record(WaveformRecorder& recorder) {
    // Idle levels: the clock low, CMD and the data lines high.
    clk_wave_ = recorder.signal(name_, "clk", false);
    cmd_wave_ = recorder.signal(name_, "cmd", true);
    for (size_t line = 0; line < dat_wave_.size(); ++line) {
        dat_wave_[line] = recorder.signal(name_, "dat" + std::to_string(line), true);
    }
}

} // namespace sim
