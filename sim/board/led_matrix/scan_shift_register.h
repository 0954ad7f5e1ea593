#pragma once
// The front display's scan-line shift register (a 74HC595-style serial-in, parallel-out register)
// on SPI2: each byte the controller sends shifts in (its data pin PC1, clock PB13), and the rising
// edge of the scan latch (PA1, the line timer's channel 2) copies it to the outputs that switch
// the matrix's line drivers. Its select input is tied active on the board, so it hears every byte.
//
// The outputs select one of 24 scan lines: bits 0, 1 and 6 choose the group of eight (one bit
// each), bits 4, 3 and 2 the line in the group (bit 4 the least significant). A byte that sets no
// group bit, or more than one, selects no line (the firmware's "no line" byte is 0x20).
//
// A selected line lights only while the grey-scale clock runs: the line timer starts a burst of
// it at the start of every line, which lights the line the last latch selected.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "spi.h"

namespace sim {

class ScanShiftRegister : public SpiDevice {
  public:
    static constexpr uint32_t kScanLines = 24;

    uint8_t spi_exchange(uint8_t mosi) override;
    /// An edge of the latch input.
    void latch_edge(bool high);
    /// A burst of the grey-scale clock starts: the line now selected lights.
    void grey_scale_burst();

    /// The scan line outputs `byte` selects, if any.
    static std::optional<uint32_t> decode(uint8_t byte);

    uint8_t shifted() const { return shift_; }
    uint8_t outputs() const { return outputs_; }
    std::optional<uint32_t> selected_line() const { return decode(outputs_); }
    /// Latch pulses since power-on: one per scan line.
    uint64_t latches() const { return latches_; }
    /// Bit s set when scan line s was selected and lit during one of the last 24 whole latch
    /// periods (the one under way is not counted: its burst may be still to come).
    uint32_t lines_of_last_cycle() const;

    using CycleListener = std::function<void()>;
    /// Hears the end of every scan cycle: each 24th latch pulse, when lines_of_last_cycle()
    /// covers the 24 latch periods since the call before.
    void on_cycle(CycleListener listener) { cycle_listener_ = std::move(listener); }

  private:
    uint8_t shift_ = 0;
    uint8_t outputs_ = 0;
    bool latch_high_ = false;
    uint64_t latches_ = 0;
    static constexpr uint32_t kKept = kScanLines + 1; // a whole cycle and the period under way
    std::array<uint8_t, kKept> recent_{};             // the outputs of the last latches
    std::array<bool, kKept> lit_{}; // whether a burst ran while they were selected
    CycleListener cycle_listener_;
};

} // namespace sim
