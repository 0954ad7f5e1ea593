// The SSD1320 controller and its 160 × 80 panel on an SPI bus: the settings the driver's
// initialisation sends, display RAM through the window in both addressing modes, the panel's
// geometry (offset, remaps), the display modes and supply, unknown commands, the tearing output at
// the frame rate the settings give, and a frame write that does not start at the tearing edge
// showing torn.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core.h"
#include "kernel_test.h"
#include "pin.h"
#include "spi.h"
#include "ssd1320_model.h"
#include "task.h"

namespace {

constexpr uint32_t kWidth = sim::Ssd1320::kPanelWidth;
constexpr uint32_t kHeight = sim::Ssd1320::kPanelHeight;
// Two 4-bit pixels share a byte, so a full frame is 160 × 80 / 2 = 6400 bytes, and each row takes
// 80 bytes.
constexpr uint32_t kFrameBytes = kWidth * kHeight / 2;
/// One byte at the back display's 80 MHz serial clock.
constexpr sim::Picoseconds kBytePs = 100'000;

// What the back display's driver sends at start-up (display left off).
const std::vector<uint8_t> kInitialisation = {
    0xAE, 0xD5, 0x22, 0xA8, 0x4F, 0xD3, 0x78, 0xA2, 0x00, 0xA1, 0xC0, 0xDA, 0x32, 0x81, 0x27, 0xBC,
    0x10, 0xD9, 0x42, 0xDB, 0x30, 0xAD, 0x10, 0xD8, 0xD5, 0xF0, 0x21, 0xBE, 0x00, 0x02, 0x04, 0x06,
    0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F, 0x20, 0x00, 0xA4, 0xA6,
};
// The window sent before every full frame; write_frame_at times each row's bytes after these six.
const std::vector<uint8_t> kFrameWindow = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

/// A 4-bit frame in the driver's layout from a level per pixel.
std::vector<uint8_t> frame_of(const std::function<uint8_t(uint32_t x, uint32_t y)>& level) {
    // Pixel x (even) goes in a byte's low nibble and x + 1 in its high nibble, and row y starts at
    // byte y × 80. For example, (x 0, y 1) lands at (80 + 0) / 2 = byte 40 of the flat index, that
    // is (1 × 160 + 0) / 2 = 80.
    std::vector<uint8_t> frame(kFrameBytes);
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x += 2) {
            // Only the even pixel's level is masked, so callers must give levels 0 to 15 or the
            // odd pixel's bits spill past the byte.
            frame[(y * kWidth + x) / 2] =
                static_cast<uint8_t>((level(x + 1, y) << 4) | (level(x, y) & 0x0F));
        }
    }
    return frame;
}

// The picture the model should report for the same levels: one Grey8 byte per pixel, each level ×
// 17, so 0 gives 0 and 15 gives 255.
sim::Picture picture_of(const std::function<uint8_t(uint32_t x, uint32_t y)>& level) {
    sim::Picture picture = sim::Picture::blank(kWidth, kHeight, sim::PictureFormat::Grey8);
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x++) {
            picture.pixels[y * kWidth + x] = static_cast<uint8_t>(level(x, y) * 17);
        }
    }
    return picture;
}

// Changes every three columns and by 7 per row, modulo 16, so mirrored, flipped or shifted
// pictures all differ from it. For example, (4, 2) gives (1 + 14) % 16 = 15.
uint8_t pattern(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x / 3 + y * 7) % 16);
}

/// The controller on its own bus with the lines a test drives.
class Panel : public ::testing::Test {
  protected:
    // The bus runs mode 3 at 80 MHz. Eight bits at 12.5 ns each give the 100 ns (100 000 ps) of
    // kBytePs.
    sim::SpiBus bus_{"oled", 80'000'000, sim::SpiMode::mode3};
    sim::Net cs_{"cs"};
    sim::Net dc_{"dc"};
    sim::Net reset_{"reset"};
    sim::Net vcc_{"vcc"};
    sim::Net fr_{"fr"};
    // The pins the test drives onto the nets. Reset has only a pull-up, so the controller is out
    // of reset unless a test adds a driver.
    sim::Pin cs_out_{"cs_out"};
    sim::Pin dc_out_{"dc_out"};
    sim::Pin reset_pull_up_{"reset_pull_up"};
    sim::Pin vcc_out_{"vcc_out"};
    sim::Pin fr_in_{"fr_in"};
    // The controller watches cs, dc, reset and vcc, and drives fr, its tearing output.
    sim::Ssd1320 oled_{bus_, {cs_, dc_, reset_, vcc_, fr_}};
    // Rise times of fr in ns, and every picture the model reports at the end of a frame.
    std::vector<sim::Nanoseconds> fr_rises_;
    std::vector<sim::Picture> frames_;

    void SetUp() override {
        // cs and dc start high and vcc starts low, so nothing is selected and the panel supply
        // stays off until start() or a test turns it on.
        for (auto [pin, net] : {std::pair{&cs_out_, &cs_}, {&dc_out_, &dc_}, {&vcc_out_, &vcc_}}) {
            pin->set_drive(sim::Drive::push_pull);
            pin->set_output(pin != &vcc_out_);
            net->connect(*pin);
        }
        reset_pull_up_.set_pull(sim::Pull::up);
        reset_.connect(reset_pull_up_);
        fr_.connect(fr_in_);
        // Only rising edges are kept; they mark the start of each scanned frame.
        fr_in_.on_edge([this](bool high) {
            if (high) {
                fr_rises_.push_back(sim::now());
            }
        });
        oled_.on_frame([this](const sim::Picture& picture) { frames_.push_back(picture); });
    }

    // One selection per call: dc is set before the first byte and held for the whole list, so a
    // command and its parameters must go in the same call.
    void send(bool data, const std::vector<uint8_t>& bytes) {
        cs_out_.set_output(false);
        dc_out_.set_output(data);
        for (uint8_t byte : bytes) {
            bus_.exchange(byte);
        }
        cs_out_.set_output(true);
    }
    void command(const std::vector<uint8_t>& bytes) { send(false, bytes); }

    /// The driver's start: initialisation, supply on, display on.
    void start() {
        // The supply comes on after the settings and before the display-on byte, in the driver's
        // order.
        command(kInitialisation);
        vcc_out_.set_output(true);
        command({0xAF});
    }

    /// A full frame write as the driver sends it, byte by byte at the serial clock's pace,
    /// starting at `at`.
    void write_frame_at(sim::Picoseconds at, std::vector<uint8_t> frame) {
        // Scheduled rather than sent now, so the window goes at `at` and row r at at + (6 + 80 r)
        // × 100 ns, as a driver streaming at 80 MHz would send them. For example, row 1 starts 86
        // bytes, or 8.6 µs, after `at`.
        sim::schedule_at_ps(at, [this] { command(kFrameWindow); });
        for (uint32_t row = 0; row < kHeight; row++) {
            const sim::Picoseconds row_at = at + (kFrameWindow.size() + row * 80) * kBytePs;
            // The row's 80 bytes are copied into the event, because `frame` is gone by the time
            // the event runs.
            std::vector<uint8_t> bytes(frame.begin() + row * 80, frame.begin() + (row + 1) * 80);
            sim::schedule_at_ps(row_at, [this, bytes] { send(true, bytes); });
        }
    }

    // Yields a tick at a time until `count` frame periods of virtual time have passed, which lets
    // scheduled writes and the scan run. It can overshoot by part of a tick.
    void wait_frames(uint32_t count) {
        const sim::Picoseconds until = sim::now_ps() + count * oled_.frame_period_ps();
        while (sim::now_ps() < until) {
            vTaskDelay(1);
        }
    }
};

// A setting's reader, with the value expected after a power-on reset and the value after
// kInitialisation.
struct SettingCase {
    const char* name;
    std::function<uint32_t(const sim::Ssd1320&)> read;
    uint32_t after_reset;
    uint32_t after_initialisation;
};

TEST_F(Panel, InitialisationSetsWhatItsCommandsSay) {
    const SettingCase cases[] = {
        {"contrast", [](const auto& o) { return o.contrast(); }, 0x7F, 0x27},
        {"multiplex", [](const auto& o) { return o.multiplex(); }, 159, 0x4F},
        {"display offset", [](const auto& o) { return o.display_offset(); }, 0, 0x78},
        {"start line", [](const auto& o) { return o.start_line(); }, 0, 0},
        {"segment remap", [](const auto& o) { return o.segment_remap(); }, 0, 1},
        {"COM remap", [](const auto& o) { return o.com_remap(); }, 0, 0},
        {"clock", [](const auto& o) { return o.clock_setting(); }, 0x41, 0x22},
        {"phases", [](const auto& o) { return o.phase_lengths(); }, 0x22, 0x42},
        {"level 1 pulse", [](const auto& o) { return o.greyscale_table()[0]; }, 4, 0x00},
        {"level 15 pulse", [](const auto& o) { return o.greyscale_table()[14]; }, 60, 0x3F},
        {"display on", [](const auto& o) { return o.display_on(); }, 0, 0},
    };
    // The reset values are checked before any byte is sent, then the same readers are checked
    // after the initialisation.
    for (const SettingCase& c : cases) {
        EXPECT_EQ(c.after_reset, c.read(oled_)) << c.name;
    }
    command(kInitialisation);
    for (const SettingCase& c : cases) {
        EXPECT_EQ(c.after_initialisation, c.read(oled_)) << c.name;
    }
    // Divide ratio 3 of a 1.1 MHz oscillator, 2 + 4 + 63 clocks a row, 1 + 80 rows a frame.
    EXPECT_EQ(81u * (3u * 69u * 1'000'000'000'000ull / 1'100'000u), oled_.frame_period_ps());
}

TEST_F(Panel, TearingOutputRisesOncePerFrameWhileTheDisplayIsOn) {
    command(kInitialisation);
    // The initialisation leaves the display off, so fr must not rise over three frame periods.
    wait_frames(3);
    EXPECT_TRUE(fr_rises_.empty()) << "display off: no scan";
    vcc_out_.set_output(true);
    // Taken before display-on: the first rise is expected at this very instant, not a period
    // later.
    const sim::Nanoseconds on_at = sim::now();
    command({0xAF});
    wait_frames(4);
    ASSERT_GE(fr_rises_.size(), 4u);
    // The period is converted from ps to ns, and the 1 ns tolerance covers that rounding.
    const sim::Nanoseconds period = oled_.frame_period_ps() / 1000;
    EXPECT_EQ(on_at, fr_rises_[0]);
    for (size_t index = 1; index < fr_rises_.size(); index++) {
        EXPECT_NEAR(static_cast<double>(period), fr_rises_[index] - fr_rises_[index - 1], 1.0);
    }
    // After display-off the rises stop and fr is left low.
    command({0xAE});
    const size_t rises = fr_rises_.size();
    wait_frames(3);
    EXPECT_EQ(rises, fr_rises_.size());
    EXPECT_FALSE(fr_.level());
}

TEST_F(Panel, AFrameWrittenAtTheTearingEdgeIsShownWhole) {
    start();
    bool written = false;
    // Only the first rising edge after start() triggers the write, and `written` keeps later edges
    // from scheduling more frames. Every row is then in RAM before the scan reaches it.
    fr_in_.on_edge([this, &written](bool high) {
        if (high && !written) {
            written = true;
            write_frame_at(sim::now_ps(), frame_of(pattern));
        }
    });
    wait_frames(3);
    ASSERT_FALSE(frames_.empty());
    EXPECT_EQ(picture_of(pattern), frames_.back());
    EXPECT_EQ(picture_of(pattern), oled_.shown());
    EXPECT_EQ(0u, oled_.torn_frames());
    // At least two frames are counted, so the shown picture comes from a scan that began after the
    // write.
    EXPECT_GE(oled_.frames(), 2u);
    // RAM holds the bytes as sent: row 0's first byte is pixels 0 and 1.
    EXPECT_EQ((pattern(1, 0) << 4) | pattern(0, 0), oled_.ram(0, 0));
}

TEST_F(Panel, AFrameWrittenDuringTheScanShowsTornThenWhole) {
    start();
    // Half a period after display-on, so the write begins while the scan is partway down the
    // panel.
    const sim::Picoseconds mid_scan = sim::now_ps() + oled_.frame_period_ps() / 2;
    write_frame_at(mid_scan, frame_of(pattern));
    wait_frames(3);
    EXPECT_EQ(1u, oled_.torn_frames());
    ASSERT_GE(frames_.size(), 2u);
    // The picture before last is the torn one. The last picture comes from a full scan after the
    // write and must be whole.
    const sim::Picture& torn = frames_[frames_.size() - 2];
    EXPECT_EQ(
        std::vector<uint8_t>(kWidth, 0),
        std::vector<uint8_t>(torn.pixels.begin(), torn.pixels.begin() + kWidth)
    ) << "the top row was scanned before the write";
    EXPECT_EQ(picture_of(pattern).pixels.back(), torn.pixels.back())
        << "the bottom row was written before the scan reached it";
    EXPECT_EQ(picture_of(pattern), frames_.back());
}

// One display-state change: the commands sent after the frame, the supply level, and the level
// expected at each pixel.
struct ShownCase {
    const char* name;
    std::vector<uint8_t> commands; // after the initialisation and the frame
    bool supply;
    std::function<uint8_t(uint32_t x, uint32_t y)> expected;
};

TEST_F(Panel, WhatThePanelShowsFollowsGeometryModesAndSupply) {
    const ShownCase cases[] = {
        {"as initialised", {}, true, pattern},
        {"segment remap off: mirrored",
         {0xA0},
         true,
         [](uint32_t x, uint32_t y) { return pattern(kWidth - 1 - x, y); }},
        {"COM scan remapped: upside down",
         {0xC8},
         true,
         [](uint32_t x, uint32_t y) { return pattern(x, kHeight - 1 - y); }},
        {"start line 1: one row up",
         {0xA2, 0x01},
         true,
         [](uint32_t x, uint32_t y) { return y + 1 < kHeight ? pattern(x, y + 1) : uint8_t{0}; }},
        {"entire display on", {0xA5}, true, [](uint32_t, uint32_t) { return uint8_t{15}; }},
        {"inverse",
         {0xA7},
         true,
         [](uint32_t x, uint32_t y) { return uint8_t(15 - pattern(x, y)); }},
        {"inverse then normal", {0xA7, 0xA6}, true, pattern},
        {"display off", {0xAE}, true, [](uint32_t, uint32_t) { return uint8_t{0}; }},
        {"panel supply off", {}, false, [](uint32_t, uint32_t) { return uint8_t{0}; }},
        {"locked: the remap is not taken", {0xFD, 0x16, 0xA0}, true, pattern},
        {"locked then unlocked",
         {0xFD, 0x16, 0xFD, 0x12, 0xA0},
         true,
         [](uint32_t x, uint32_t y) { return pattern(kWidth - 1 - x, y); }},
    };
    // A power-on reset before each case keeps locks, remaps and modes from an earlier case from
    // carrying over.
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        oled_.reset(sim::ResetKind::power_on);
        start();
        command(kFrameWindow);
        send(true, frame_of(pattern));
        command(c.commands);
        // The supply is set only after the frame and the case's commands; only "panel supply off"
        // turns it off.
        vcc_out_.set_output(c.supply);
        // Two frame periods make sure at least one full scan follows the last change.
        wait_frames(2);
        EXPECT_EQ(picture_of(c.expected), oled_.shown());
    }
}

TEST_F(Panel, VerticalAddressingFillsColumnsFirstWithinTheWindow) {
    start();
    // A 2-byte × 3-row window at column byte 10, row 5, written column by column.
    command({0x20, 0x01, 0x21, 10, 11, 0x22, 5, 7});
    send(true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // Traced: vertical mode fills column 10 with rows 5 to 7 (0x11, 0x22, 0x33), then column 11
    // (0x44, 0x55, 0x66). It then wraps to the window's first cell, so 0x77 replaces 0x11.
    const uint8_t expected[3][2] = {{0x77, 0x44}, {0x22, 0x55}, {0x33, 0x66}};
    for (uint32_t row = 0; row < 3; row++) {
        for (uint32_t column = 0; column < 2; column++) {
            EXPECT_EQ(expected[row][column], oled_.ram(5 + row, 10 + column))
                << row << "," << column;
        }
    }
    // Horizontal: along the row, wrapping to the window's next row and back to its first.
    command({0x20, 0x00, 0x21, 0, 1, 0x22, 0, 1});
    // 1 and 2 fill row 0, 3 and 4 fill row 1, and 5 wraps back to (0, 0) over the 1.
    send(true, {1, 2, 3, 4, 5});
    EXPECT_EQ(5, oled_.ram(0, 0));
    EXPECT_EQ(2, oled_.ram(0, 1));
    EXPECT_EQ(3, oled_.ram(1, 0));
    EXPECT_EQ(4, oled_.ram(1, 1));
}

TEST_F(Panel, HeldInResetItTakesNothing) {
    start();
    // The pull-up is dropped and a push-pull driver, not yet set high, holds reset low, as the
    // next expectations show.
    reset_pull_up_.set_pull(sim::Pull::none);
    sim::Pin reset_driver{"reset_driver"};
    reset_driver.set_drive(sim::Drive::push_pull);
    reset_.connect(reset_driver);
    EXPECT_FALSE(oled_.display_on()) << "a reset turns the display off";
    command({0x81, 0x55});
    // A command sent while reset is held is dropped, so contrast keeps its reset value 0x7F.
    EXPECT_EQ(0x7F, oled_.contrast());
    reset_driver.set_output(true);
    command({0x81, 0x55});
    EXPECT_EQ(0x55, oled_.contrast());
    reset_.disconnect(reset_driver);
}

TEST_F(Panel, UnknownCommandBytesAreIgnoredAndListed) {
    // 0x25 as a parameter is taken; in command position it is not one the controller knows.
    command({0x81, 0x25, 0x25, 0x00, 0x81, 0x30});
    // The first 0x25 is 0x81's parameter. The second 0x25 and the 0x00 are in command position and
    // unknown, and the final pair still sets contrast to 0x30.
    EXPECT_EQ((std::vector<uint8_t>{0x25, 0x00}), oled_.unknown_commands());
    EXPECT_EQ(0x30, oled_.contrast());
}

} // namespace
