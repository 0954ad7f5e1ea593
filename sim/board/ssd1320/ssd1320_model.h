#pragma once
// The back display: an SSD1320 OLED controller on an SPI bus and the 160 × 80 panel it drives.
//
// The controller takes a command stream while its data/command pin reads low (a command byte and
// its parameters, in one selection or several) and writes display RAM while it reads high: 160
// rows of 80 bytes, two 4-bit grey levels a byte (the even column in the low nibble), through
// the column and row window and the addressing mode last set. The commands it knows are those a
// driver of this panel sends: addressing mode and window, contrast, segment remap, start line,
// entire-display and inverse modes, multiplex ratio, current reference, display on and off,
// pre-charge, greyscale table, COM scan direction, display offset, clock, enhancement, phase
// lengths, COM pin configuration, VCOMH level and the command lock. Any other byte in command
// position is ignored, as the controller does, and kept in a list a test can look at.
//
// The panel's 80 rows are wired to COM120-COM159 (rows 0-39) and COM0-COM39 (rows 40-79); the
// controller shows its scan slot s (RAM row start line + s) on COM (s + display offset), or on
// COM (multiplex - 1 - s + display offset) with the COM scan remapped. With the segment remap set
// column byte k's low nibble is panel column 2k; without it the panel shows the mirror image.
//
// While the display is on, the controller scans one frame after the other: a blanking row, during
// which the tearing output FR is high, then the multiplex ratio's rows, each taking
// divide ratio × (phase 1 + phase 2 + greyscale level 15's pulse) oscillator clocks. Each row is
// taken from RAM when the scan reaches it, so a frame write that does not start at FR's rising
// edge shows a torn frame: rows of the old picture and of the new in one frame. The model counts
// those. A frame that shows something new is handed to the frame listener as a greyscale picture
// of the panel's grey levels (level g as 17 × g); a panel whose display is off, whose supply
// (VCC_EN) is off or whose controller is held in reset is black.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "picture.h"
#include "pin.h"
#include "spi.h"

namespace sim {

struct Ssd1320Nets {
    Net& chip_select;  // low selects the controller
    Net& data_command; // low: command bytes, high: display RAM data
    Net& reset;        // low holds the controller in reset
    Net& panel_supply; // high: the panel's drive supply on
    Net& frame;        // the tearing output FR
};

class Ssd1320 : public SpiDevice {
  public:
    static constexpr uint32_t kPanelWidth = 160;
    static constexpr uint32_t kPanelHeight = 80;
    static constexpr uint32_t kRamRows = 160;
    static constexpr uint32_t kRamRowBytes = 80;
    /// The oscillator at the clock command's frequency setting 0, and the step per setting.
    static constexpr uint64_t kOscillatorBaseHz = 1000000;
    static constexpr uint64_t kOscillatorStepHz = 50000;

    Ssd1320(SpiBus& bus, const Ssd1320Nets& nets);
    ~Ssd1320() override;
    Ssd1320(const Ssd1320&) = delete;
    Ssd1320& operator=(const Ssd1320&) = delete;

    /// A power-on reset of the board resets the controller; a system reset of the chip does not
    /// reach it.
    void reset(ResetKind kind);

    uint8_t spi_exchange(uint8_t mosi) override;
    bool spi_drives_miso() const override { return false; }

    using FrameListener = std::function<void(const Picture&)>;
    /// Hears every frame whose picture differs from the frame before.
    void on_frame(FrameListener listener) { listener_ = std::move(listener); }

    /// The picture of the last complete frame (black before the first).
    const Picture& shown() const { return shown_; }
    uint64_t frames() const { return frames_; }
    uint64_t torn_frames() const { return torn_frames_; }
    /// Virtual time of one frame (blanking row and scan rows) with the settings now.
    Picoseconds frame_period_ps() const;

    // The settings, for tests.
    bool display_on() const { return display_on_; }
    uint8_t contrast() const { return contrast_; }
    uint8_t multiplex() const { return multiplex_; }
    uint8_t display_offset() const { return display_offset_; }
    uint8_t start_line() const { return start_line_; }
    bool segment_remap() const { return segment_remap_; }
    bool com_remap() const { return com_remap_; }
    uint8_t clock_setting() const { return clock_setting_; }
    uint8_t phase_lengths() const { return phase_lengths_; }
    const std::array<uint8_t, 15>& greyscale_table() const { return greyscale_; }
    bool locked() const { return locked_; }
    uint8_t ram(uint32_t row, uint32_t column_byte) const { return ram_[row][column_byte]; }
    /// Command bytes the controller did not know, in order.
    const std::vector<uint8_t>& unknown_commands() const { return unknown_commands_; }

  private:
    void command_byte(uint8_t byte);
    void execute(const std::vector<uint8_t>& command);
    void data_byte(uint8_t byte);
    void hardware_reset();
    void set_display(bool on);
    void start_frame();
    void end_blanking();
    void end_frame();
    void show(const Picture& picture);
    /// Takes every scan row up to now from RAM into the frame being scanned.
    void scan_up_to_now();
    void scan_slot(uint32_t slot);
    /// The panel row COM `com` drives, or -1 when no panel row is wired to it.
    static int panel_row_of_com(uint32_t com);
    Picoseconds row_period_ps() const;
    bool panel_lit() const;

    SpiBus& bus_;
    Ssd1320Nets nets_;
    Pin chip_select_{"ssd1320_cs"};
    Pin data_command_{"ssd1320_dc"};
    Pin reset_{"ssd1320_res"};
    Pin panel_supply_{"ssd1320_vcc"};
    Pin frame_{"ssd1320_fr"};

    // Command parser.
    std::vector<uint8_t> command_;
    std::vector<uint8_t> unknown_commands_;
    size_t command_length_ = 0;

    // Settings (their reset values).
    bool display_on_ = false;
    uint8_t contrast_ = 0x7F;
    uint8_t multiplex_ = 159;
    uint8_t display_offset_ = 0;
    uint8_t start_line_ = 0;
    bool segment_remap_ = false;
    bool com_remap_ = false;
    uint8_t clock_setting_ = 0x41;
    uint8_t phase_lengths_ = 0x22;
    uint8_t addressing_mode_ = 0;
    bool entire_on_ = false;
    bool inverse_ = false;
    bool locked_ = false;
    std::array<uint8_t, 15> greyscale_{};

    // Display RAM and the address pointer.
    std::array<std::array<uint8_t, kRamRowBytes>, kRamRows> ram_{};
    std::array<uint64_t, kRamRows> row_write_{}; // the write (window) that last filled each row
    uint64_t write_ = 0;
    uint32_t column_start_ = 0;
    uint32_t column_end_ = kRamRowBytes - 1;
    uint32_t row_start_ = 0;
    uint32_t row_end_ = kRamRows - 1;
    uint32_t column_ = 0;
    uint32_t row_ = 0;

    // The scan.
    EventId frame_event_ = 0;
    Picoseconds scan_start_ps_ = 0; // when scan slot 0 is taken
    Picoseconds frame_row_ps_ = 0;  // the row period the frame was started with
    uint32_t frame_slots_ = 0;      // the multiplex ratio the frame was started with
    uint32_t next_slot_ = 0;
    bool scanning_ = false;
    Picture frame_picture_;
    static constexpr uint64_t kNoWrite = ~uint64_t{0};
    std::array<uint64_t, kPanelHeight> frame_row_write_{};  // the write each panel row showed
    std::array<uint32_t, kPanelHeight> frame_row_source_{}; // the RAM row it showed
    Picture shown_;
    uint64_t frames_ = 0;
    uint64_t torn_frames_ = 0;
    FrameListener listener_;
};

} // namespace sim
