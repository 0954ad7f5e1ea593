/*
 * Keeps the last SPI byte as the register contents and copies it to the outputs on each rising
 * latch edge. It records the last 25 latched bytes in a ring, each with a flag for whether a
 * grey-scale burst followed it. lines_of_last_cycle() turns that ring into a mask of lit scan
 * lines, and the cycle listener fires on every 24th latch.
 */
#include "scan_shift_register.h"

namespace sim {
namespace {
constexpr uint8_t kGroupBits[] = {0x01, 0x02, 0x40};
} // namespace

uint8_t ScanShiftRegister::spi_exchange(uint8_t mosi) {
    // Each exchange shifts all eight bits, so the whole byte replaces the old contents.
    shift_ = mosi;
    return 0; // its serial output goes nowhere on this board
}

void ScanShiftRegister::latch_edge(bool high) {
    if (high && !latch_high_) {
        outputs_ = shift_;
        recent_[latches_ % kKept] = outputs_;
        // The reused ring slot's flag is reset so that a burst from an older latch does not carry
        // over.
        lit_[latches_ % kKept] = false;
        ++latches_;
        if (cycle_listener_ && latches_ % kScanLines == 0) {
            cycle_listener_();
        }
    }
    latch_high_ = high;
}

void ScanShiftRegister::grey_scale_burst() {
    if (latches_ > 0) {
        lit_[(latches_ - 1) % kKept] = true;
    }
}

std::optional<uint32_t> ScanShiftRegister::decode(uint8_t byte) {
    std::optional<uint32_t> group;
    for (uint32_t index = 0; index < 3; ++index) {
        if ((byte & kGroupBits[index]) != 0) {
            if (group) {
                return std::nullopt; // two groups at once: the line drivers refuse it
            }
            group = index;
        }
    }
    if (!group) {
        return std::nullopt;
    }
    const uint32_t line = ((byte >> 4) & 1) | (((byte >> 3) & 1) << 1) | (((byte >> 2) & 1) << 2);
    return *group * 8 + line;
}

uint32_t ScanShiftRegister::lines_of_last_cycle() const {
    uint32_t lines = 0;
    // The whole periods are those of latches latches_ - 25 .. latches_ - 2.
    for (uint64_t back = 2; back <= kKept && back <= latches_; ++back) {
        const uint64_t index = (latches_ - back) % kKept;
        const std::optional<uint32_t> line = decode(recent_[index]);
        if (line && lit_[index]) {
            lines |= 1u << *line;
        }
    }
    return lines;
}

} // namespace sim
