// The back display's start-up as the board records it on SPI1, read by an independent decoder
// (sigrok-cli): the driver's start-up table reaches the panel as its command bytes, followed by the
// cleared frame and the display on; a frame drawn next follows its window. The data/command line
// is high exactly around the frames' bytes. (The SPI decoder has no data/command channel: the
// line is read as a select of its own. Taken as a select while low it would also take the serial
// clock's rise to its idle level when the bus is first enabled, so the command bytes are those the
// display's chip select frames outside the data.)

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/spi/spi.h>
#include <lib/drivers/ssd1320/ssd1320.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hal_board.h"
#include "runtime_fixture.h"
#include "sigrok_decode.h"

namespace {

/// The command bytes of the start-up table: each entry without its count, up to the end marker.
std::string table_commands() {
    std::string commands;
    size_t index = 0;
    while (display_init_table_ssd1320[index] != 0xFF) {
        const size_t length = size_t{display_init_table_ssd1320[index]} + 1;
        commands.append(
            reinterpret_cast<const char*>(&display_init_table_ssd1320[index + 1]), length
        );
        index += length + 1;
    }
    return commands;
}

const std::string kFrameWindow = {
    Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, static_cast<char>(0x9F)};
const std::string kDisplayOn = {static_cast<char>(Cmd1320_DisplayOn)};

/// A panel frame in which every byte value occurs: a ramp with a seeded step.
std::string ramp_frame() {
    std::string frame(SSD1320_FRAME_SIZE, '\0');
    for (size_t i = 0; i < frame.size(); i++) {
        frame[i] = static_cast<char>(i * 7 + i / 80);
    }
    return frame;
}

/// The bytes sigrok's SPI decoder reads in clock mode 3 while `select` is at its active level;
/// a decoder warning fails the calling test.
std::string decoded_bytes(const sim::Board& board, const std::string& select, const char* level) {
    const sigrok_test::DecodedBytes decoded =
        sigrok_test::split_bytes(sigrok_test::record_and_decode(
            *board.waveform(),
            sim::now_ps(),
            "spi1_ssd1320_" + select,
            "-P spi:clk=spi1_clk:mosi=spi1_mosi:cs=" + select + ":cs_polarity=" + level +
                ":cpol=1:cpha=1 -A spi=mosi-data:warnings",
            1,   // the display's serial clock runs at 80 MHz: every nanosecond of the file,
            1000 // without the seconds of quiet before the driver starts
        ));
    EXPECT_EQ(decoded.other_lines, std::vector<std::string>{}) << select;
    return decoded.bytes;
}

TEST(BackDisplayPeer, TheStartUpDecodesToTheTablesCommandsThenTheClearedFrame) {
    const std::string ramp = ramp_frame();
    sim::BoardOptions options;
    options.waveform_groups = {"spi1", "back_display_cs", "back_display_dc"};
    hal_test::HalBoard hal(options);
    core_test::log_to_stderr();
    kovi_hal_clock_init(); // 160 MHz: the display's serial clock at 80 MHz, as the system runs it
    kovi_hal_bus_init_early();
    kovi_hal_resources_init_early();
    kovi_hal_spi_config_init_early();

    ssd1320_init();
    ssd1320_draw(reinterpret_cast<const uint8_t*>(ramp.data()));

    ASSERT_NE(hal.board().waveform(), nullptr);
    const std::string commands = table_commands();
    ASSERT_EQ(commands.size(), 47u); // 18 entries of 65 bytes less their counts
    const std::string cleared(SSD1320_FRAME_SIZE, '\0');
    EXPECT_EQ(
        decoded_bytes(hal.board(), "back_display_cs", "active-low"),
        commands + kFrameWindow + cleared + kDisplayOn + kFrameWindow + ramp
    );
    EXPECT_EQ(decoded_bytes(hal.board(), "back_display_dc", "active-high"), cleared + ramp);

    kovi_hal_spi_config_deinit_early();
    kovi_hal_clock_init_early();
}

} // namespace
