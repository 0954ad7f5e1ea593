#pragma once
// An SPI bus at byte level: the chip's SPI controller model on one side, board devices (the
// OLED's controller, a serial flash) on the other, each selected by its own chip-select pin.
//
// A device is selected while its chip-select pin reads low; the GPIO model drives the other end
// of that net, and the device hears the select and deselect edges on its pin (end of a command).
// Each `exchange` clocks one byte out on MOSI and one in on MISO with the selected device,
// answers at once and records CLK, MOSI and MISO at the bus clock in the clock mode set (CPOL,
// CPHA), most significant bit first. With no device selected MISO reads 0xFF (the line is pulled
// up). Every selected device hears MOSI; two selected devices that both have a serial output
// drive MISO against each other, a short circuit that ends the run as a fault.

#include <cstdint>
#include <string>
#include <vector>

#include "line_timing.h"
#include "pin.h"
#include "waveform_recorder.h"

namespace sim {

/// Clock polarity (bit 1: idle high) and phase (bit 0: sample on the second edge).
enum class SpiMode : uint8_t { mode0 = 0, mode1 = 1, mode2 = 2, mode3 = 3 };

class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    /// One byte each way: `mosi` from the controller, the answer goes out on MISO.
    virtual uint8_t spi_exchange(uint8_t mosi) = 0;
    /// A device without a serial output (a display controller) leaves MISO alone.
    virtual bool spi_drives_miso() const { return true; }
};

class SpiBus {
  public:
    /// `name`: the bus's group in waveforms ("<name>_clk", "<name>_mosi", "<name>_miso").
    explicit SpiBus(std::string name, uint32_t clock_hz = 1000000, SpiMode mode = SpiMode::mode0);
    SpiBus(const SpiBus&) = delete;
    SpiBus& operator=(const SpiBus&) = delete;

    /// The clock frequency. Throws std::invalid_argument for 0 or above 100 MHz.
    void set_clock(uint32_t hz);
    /// Takes effect from the next byte; the clock line moves to its new idle level at once.
    void set_mode(SpiMode mode);

    /// Puts `device` on the bus, selected while `chip_select` reads low.
    void attach(SpiDevice& device, const Pin& chip_select);
    void detach(SpiDevice& device);

    /// One byte each way with the selected device.
    uint8_t exchange(uint8_t mosi);

    /// When the last byte's clocks end, in picoseconds of virtual time.
    Picoseconds idle_at() const { return halves_.cursor(); }

    void record(WaveformRecorder& recorder);

  private:
    struct Attached {
        SpiDevice* device;
        const Pin* chip_select;
    };
    /// Every selected device hears `mosi`; the answer is the one device driving MISO (0xFF
    /// when none does).
    uint8_t exchange_with_selected(uint8_t mosi);
    bool idle_clock_high() const;
    bool sample_on_second_edge() const;

    std::string name_;
    SpiMode mode_;
    std::vector<Attached> devices_;
    wire::PeriodClock halves_; // half periods of the clock
    WaveSignal clk_wave_;
    WaveSignal mosi_wave_;
    WaveSignal miso_wave_;
};

} // namespace sim
