/*
 * Models the three chained chips' 48-bit shift registers and turns the length of each LE pulse
 * into a command. clock() shifts every chip by one bit, passing each chip's outgoing top bit to
 * the next chip, and counts the clocks with LE high. The falling LE, seen in clock() or
 * lines_idle(), hands that count to command(), which dispatches to data_latch(), write_config() or
 * a flag or counter update. Preactive lasts one command: command() clears it before dispatching,
 * so only the very next command can be an accepted configuration write.
 */
#include "led_driver_chain.h"

namespace sim {
namespace {

constexpr uint64_t kRegisterMask = (uint64_t{1} << 48) - 1;
constexpr uint32_t kDataLatch = 1;
constexpr uint32_t kVsync = 3;
constexpr uint32_t kWriteCfg1 = 4;
constexpr uint32_t kWriteCfg4 = 10;
constexpr uint32_t kEnableOperation = 12;
constexpr uint32_t kDisableOperation = 13;
constexpr uint32_t kPreactive = 14;
constexpr uint32_t kMappedOrder = 3; // configuration 1's data_mapping_en
constexpr uint32_t kDataMappingShift = 4;

/// The register's word `index` in shifting order (0: the first word shifted in).
uint16_t register_word(uint64_t shift, uint32_t index) {
    // Index 0 takes bits 47..32, index 1 bits 31..16 and index 2 bits 15..0, and the cast drops
    // the higher bits. For example, a register of 0x000100020003 gives words 1, 2 and 3.
    return static_cast<uint16_t>(shift >> (32 - 16 * index));
}

} // namespace

void LedDriverChain::clock(bool sdi, bool le) {
    // The command runs before this edge shifts, so it acts on the register as the earlier clocks
    // left it.
    if (le_ && !le) {
        command(le_clocks_);
    }
    bool carry = sdi;
    for (Chip& chip : chips_) {
        const bool out = ((chip.shift >> 47) & 1) != 0;
        chip.shift = ((chip.shift << 1) | (carry ? 1 : 0)) & kRegisterMask;
        carry = out;
    }
    // Consecutive high-LE clocks count 1, 2, 3 and so on; any low clock resets the count to 0.
    le_clocks_ = le ? (le_ ? le_clocks_ + 1 : 1) : 0;
    le_ = le;
}

void LedDriverChain::lines_idle() {
    if (le_) {
        command(le_clocks_);
    }
    le_ = false;
    le_clocks_ = 0;
}

void LedDriverChain::dual_line_byte(uint8_t byte) {
    // Bits are taken from the top pair down. Byte 0x80 gives one clock with LE high and then three
    // with LE low, so the second clock ends a 1-clock pulse: a data latch.
    for (int pair = 3; pair >= 0; --pair) {
        clock(((byte >> (2 * pair)) & 1) != 0, ((byte >> (2 * pair + 1)) & 1) != 0);
    }
}

uint16_t LedDriverChain::config(uint32_t chip, uint32_t number, uint32_t colour) const {
    return chips_.at(chip).config.at(number - 1).at(colour);
}

void LedDriverChain::command(uint32_t clocks) {
    last_command_ = clocks;
    const bool preactive = preactive_;
    preactive_ = false;
    if (clocks == kDataLatch) {
        data_latch();
    } else if (clocks == kVsync) {
        ++vsyncs_;
        write_position_ = 0;
    } else if (clocks >= kWriteCfg1 && clocks <= kWriteCfg4 && clocks % 2 == 0) {
        if (preactive) {
            write_config((clocks - kWriteCfg1) / 2 + 1);
        } else {
            ++refused_config_writes_;
        }
    } else if (clocks == kEnableOperation || clocks == kDisableOperation) {
        for (Chip& chip : chips_) {
            chip.operating = clocks == kEnableOperation;
        }
    } else if (clocks == kPreactive) {
        preactive_ = true;
    } else {
        ++unhandled_commands_;
    }
}

uint32_t LedDriverChain::channel_of_slot(const Chip& chip, uint32_t slot) const {
    // The mapping is bits 5..4 of configuration 1's first word.
    const uint32_t mapping = (chip.config[0][0] >> kDataMappingShift) & 0x3;
    if (mapping != kMappedOrder) {
        return slot;
    }
    // In mapped order, slots 0..7 go to channels 15..8 and slots 8..15 to channels 0..7: slot 2
    // writes channel 13, and slot 10 writes channel 2.
    return slot < 8 ? 15 - slot : slot - 8;
}

void LedDriverChain::data_latch() {
    ++data_latches_;
    const uint32_t line = write_position_ / kChannels;
    const uint32_t slot = write_position_ % kChannels;
    for (Chip& chip : chips_) {
        auto& values = chip.writing[line][channel_of_slot(chip, slot)];
        for (uint32_t colour = 0; colour < kColours; ++colour) {
            values[colour] = register_word(chip.shift, colour);
        }
    }
    // After 24 x 16 = 384 latches the whole frame is copied to shown. writing is not cleared, so a
    // channel the next frame does not rewrite keeps its old value.
    if (++write_position_ == kScanLines * kChannels) {
        write_position_ = 0;
        ++frames_completed_;
        for (Chip& chip : chips_) {
            chip.shown = chip.writing;
        }
    }
}

void LedDriverChain::write_config(uint32_t number) {
    ++config_writes_;
    for (Chip& chip : chips_) {
        for (uint32_t colour = 0; colour < kColours; ++colour) {
            chip.config[number - 1][colour] = register_word(chip.shift, colour);
        }
    }
}

} // namespace sim
