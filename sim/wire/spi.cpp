// SPI bus: selection by chip-select pins, one byte each way, and the recorded clock and data.

#include "spi.h"

#include <algorithm>
#include <stdexcept>

#include "core.h"
#include "line_timing.h"

namespace sim {

namespace {
// Upper bound that set_clock enforces; the half-period clock runs at twice this, so 2 * 100000000
// = 200000000 still fits in uint32_t.
constexpr uint32_t kMaxClockHz = 100000000;
} // namespace

SpiBus::SpiBus(std::string name, uint32_t clock_hz, SpiMode mode)
    : name_(std::move(name)), mode_(mode), halves_(2 * clock_hz) {
    // set_clock validates the requested clock, so a clock_hz of 0 or above 100 MHz makes
    // construction throw std::invalid_argument.
    set_clock(clock_hz);
}

void SpiBus::set_clock(uint32_t hz) {
    if (hz == 0 || hz > kMaxClockHz) {
        throw std::invalid_argument(
            "SPI " + name_ + ": clock of " + std::to_string(hz) + " Hz (1 Hz to 100 MHz)"
        );
    }
    // Each clock period is two halves: at 1 MHz the half-period clock ticks at 2 MHz, 500 ns per
    // half.
    halves_.set_rate(2 * hz);
}

bool SpiBus::idle_clock_high() const {
    // CPOL is bit 1 of the mode value, so mode2 and mode3 idle high.
    return (static_cast<uint8_t>(mode_) & 2) != 0;
}

bool SpiBus::sample_on_second_edge() const {
    // CPHA is bit 0, so mode1 and mode3 sample on the second edge.
    return (static_cast<uint8_t>(mode_) & 1) != 0;
}

void SpiBus::set_mode(SpiMode mode) {
    mode_ = mode;
    // Restarts the half-period cursor at the current virtual time so the clock line moves to its
    // new idle level at that instant.
    halves_.begin(wire::now_ps());
    clk_wave_.set(halves_.cursor(), idle_clock_high());
}

void SpiBus::attach(SpiDevice& device, const Pin& chip_select) {
    devices_.push_back({&device, &chip_select});
}

void SpiBus::detach(SpiDevice& device) {
    // Removes every entry for this device, including repeats if it was attached more than once.
    std::erase_if(devices_, [&](const Attached& attached) { return attached.device == &device; });
}

uint8_t SpiBus::exchange_with_selected(uint8_t mosi) {
    const Attached* driving = nullptr;
    uint8_t miso = 0xFF;
    for (const Attached& attached : devices_) {
        // A high chip select means the device is not selected.
        if (attached.chip_select->level()) {
            continue;
        }
        // The selected device hears the byte before its MISO output is checked, so a device that
        // leaves MISO alone still receives MOSI.
        const uint8_t answer = attached.device->spi_exchange(mosi);
        if (!attached.device->spi_drives_miso()) {
            continue;
        }
        // A second selected device with a serial output ends the run as a fault naming both
        // chip-select pins.
        if (driving != nullptr) {
            end_run(
                Outcome::fault,
                1,
                "short circuit on SPI " + name_ + " MISO: " + driving->chip_select->name() +
                    " and " + attached.chip_select->name() + " both selected"
            );
        }
        driving = &attached;
        // With no driving device, MISO keeps its pulled-up 0xFF.
        miso = answer;
    }
    return miso;
}

uint8_t SpiBus::exchange(uint8_t mosi) {
    // The answer is known before any clock edge is drawn; the timing below only shapes the
    // recording and idle_at.
    const uint8_t miso = exchange_with_selected(mosi);
    halves_.begin(wire::now_ps());
    // Each bit is one clock period of two halves. With CPHA 0 the data is out half a period
    // before the first edge, which samples it; with CPHA 1 the first edge shifts it out and the
    // second samples it.
    const auto half = [&](uint32_t halves) { return halves_.at(halves); };
    const bool idle = idle_clock_high();
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const bool mosi_bit = ((mosi >> (7 - bit)) & 1) != 0;
        const bool miso_bit = ((miso >> (7 - bit)) & 1) != 0;
        const Picoseconds begin = half(2 * bit);
        const Picoseconds data_at = begin;
        // Worked example for bit 0: in mode0 data changes at half 0, the leading edge is at half 1
        // and the trailing at half 2; in mode1 the leading edge coincides with the data at half 0
        // and the trailing edge is at half 1.
        const Picoseconds leading = sample_on_second_edge() ? begin : half(2 * bit + 1);
        const Picoseconds trailing =
            sample_on_second_edge() ? half(2 * bit + 1) : half(2 * bit + 2);
        clk_wave_.set(leading, !idle);
        mosi_wave_.set(data_at, mosi_bit);
        miso_wave_.set(data_at, miso_bit);
        clk_wave_.set(trailing, idle);
    }
    // 8 bits of two halves each: idle_at then reports the end of this byte.
    halves_.advance(16);
    return miso;
}

void SpiBus::record(WaveformRecorder& recorder) {
    // Clock starts at its idle level, data lines high.
    clk_wave_ = recorder.signal(name_, "clk", idle_clock_high());
    mosi_wave_ = recorder.signal(name_, "mosi", true);
    miso_wave_ = recorder.signal(name_, "miso", true);
}

} // namespace sim
