#pragma once
// The front display's three LED driver chips in one chain, as they take the serial stream: on
// every rising edge of the data clock each chip shifts its 48-bit register one place (chip 0
// takes SDI, every other chip the last bit of the chip before it) and counts the clocks during
// which LE is high. When LE falls, the count is the command and every chip acts on its own
// register at once:
//
// - data latch (1): the register's three words (blue, green, red in shifting order) become the
//   grey-scale values of the next channel of the frame being written; the chip writes the 16
//   channels of a scan line in the order the configured data mapping gives (mapping 3: channels
//   15 to 8, then 0 to 7), then the next scan line. When the last channel of the last scan line
//   is written, the frame is complete and becomes the one the chip shows.
// - Vsync (3): the next data latch writes the first channel of the first scan line.
// - write configuration 1-4 (4, 6, 8, 10): the register's words become the configuration
//   register's value for red, green and blue, but only right after a Preactive (14); without
//   it the write is refused (counted), as the chips ignore unlocked configuration writes.
// - enable / disable operation (12, 13): the outputs run or stay dark.
// Other commands (reads, the debug register, the self-test) and LE pulses of more than 15
// clocks are counted as unhandled: nothing on this board answers the chips' serial output.

#include <array>
#include <cstdint>

namespace sim {

class LedDriverChain {
  public:
    static constexpr uint32_t kChips = 3;
    static constexpr uint32_t kScanLines = 24;
    static constexpr uint32_t kChannels = 16;
    static constexpr uint32_t kColours = 3; // in shifting order: blue, green, red
    static constexpr uint32_t kConfigRegisters = 4;

    /// Grey-scale values of one chip: [scan line][channel][colour].
    using GreyScale = std::array<std::array<std::array<uint16_t, kColours>, kChannels>, kScanLines>;

    struct Chip {
        uint64_t shift = 0; // 48 bits
        /// Configuration registers 1-4 for each colour, in shifting order (data[2], data[1],
        /// data[0] of the driver's register write).
        std::array<std::array<uint16_t, kColours>, kConfigRegisters> config{};
        bool operating = false;
        GreyScale writing{};
        GreyScale shown{};
    };

    /// One data clock's rising edge with the levels of SDI and LE.
    void clock(bool sdi, bool le);
    /// The data clock stopped with the lines returned low: a high LE falls.
    void lines_idle();
    /// Four clocks of a byte sent on two lines, bits (7,6), (5,4), (3,2), (1,0) as (LE, SDI).
    void dual_line_byte(uint8_t byte);

    const Chip& chip(uint32_t index) const { return chips_.at(index); }
    /// The 16-bit value configuration register `number` (1-4) holds for colour `colour`.
    uint16_t config(uint32_t chip, uint32_t number, uint32_t colour) const;
    /// Data latches taken for the frame being written (0..383).
    uint32_t write_position() const { return write_position_; }

    uint64_t frames_completed() const { return frames_completed_; }
    uint64_t data_latches() const { return data_latches_; }
    uint64_t vsyncs() const { return vsyncs_; }
    uint64_t config_writes() const { return config_writes_; }
    uint64_t refused_config_writes() const { return refused_config_writes_; }
    uint64_t unhandled_commands() const { return unhandled_commands_; }
    /// The last command, as its LE clock count.
    uint32_t last_command() const { return last_command_; }

  private:
    void command(uint32_t clocks);
    void data_latch();
    void write_config(uint32_t number);
    /// The channel a data latch writes at `slot` (0..15) of a scan line, by data mapping.
    uint32_t channel_of_slot(const Chip& chip, uint32_t slot) const;

    std::array<Chip, kChips> chips_{};
    bool le_ = false;
    uint32_t le_clocks_ = 0;
    bool preactive_ = false;
    uint32_t write_position_ = 0;
    uint32_t last_command_ = 0;
    uint64_t frames_completed_ = 0;
    uint64_t data_latches_ = 0;
    uint64_t vsyncs_ = 0;
    uint64_t config_writes_ = 0;
    uint64_t refused_config_writes_ = 0;
    uint64_t unhandled_commands_ = 0;
};

} // namespace sim
