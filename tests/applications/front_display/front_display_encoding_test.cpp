// The LED driver stream as bytes on the wire: the word format (data on the even bits, LE on the
// odd bits, commands as LE clock counts), the pixel order and gamma tables at their ends, a
// frame's 13824 bytes with a data latch closing every transfer, the register write, and the
// brightness rules.

#include <front_display_brightness.h>
#include <led_driver.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

/// The (SDI, LE) levels of the 16 clocks of a word's four bytes, read back bit by bit.
struct WordOnWire {
    // data collects the SDI bits most significant first, one per clock, 16 clocks in all.
    uint16_t data = 0;
    uint32_t le_clocks = 0;   // clocks with LE high
    // The count goes back to zero at every clock with LE low. So it ends as the length of the LE
    // run that closes the word.
    uint32_t trailing_le = 0; // of them, how many run up to the word's end
};

WordOnWire read_word(const uint8_t* bytes) {
    WordOnWire word;
    for (uint32_t clock = 0; clock < 16; ++clock) {
        // Each byte carries four clocks. The first clock is in bits 7 and 6, with LE the upper bit
        // and SDI the lower.
        const uint8_t byte = bytes[clock / 4];
        // Clock 0 of a byte reads pair 3, bits 7 and 6, and clock 3 reads pair 0, bits 1 and 0.
        const uint32_t pair = 3 - clock % 4;
        const bool le = ((byte >> (2 * pair + 1)) & 1) != 0;
        const bool sdi = ((byte >> (2 * pair)) & 1) != 0;
        word.data = static_cast<uint16_t>((word.data << 1) | (sdi ? 1 : 0));
        word.le_clocks += le ? 1 : 0;
        word.trailing_le = le ? word.trailing_le + 1 : 0;
    }
    return word;
}

// --- Words -------------------------------------------------------------------------------------

struct WordCase {
    LedDriverCommand cmd;
    uint16_t data;
    std::array<uint8_t, 4> bytes;
};

TEST(LedDriverWord, BytesOnTheWire) {
    // Each byte holds four data bits on its even bits. For 0x1234 the bytes 01 04 05 10 carry
    // nibbles 1, 2, 3, 4. A command adds its count of LE clocks at the word's end: 0x02 in the
    // last byte is one LE clock, and 0xAA is four.
    const WordCase cases[] = {
        {LedDriverCmdNone, 0x0000, {0x00, 0x00, 0x00, 0x00}},
        {LedDriverCmdNone, 0xFFFF, {0x55, 0x55, 0x55, 0x55}},
        {LedDriverCmdNone, 0x8000, {0x40, 0x00, 0x00, 0x00}},
        {LedDriverCmdNone, 0x0001, {0x00, 0x00, 0x00, 0x01}},
        {LedDriverCmdNone, 0x1234, {0x01, 0x04, 0x05, 0x10}},
        {LedDriverCmdDataLatch, 0x0000, {0x00, 0x00, 0x00, 0x02}},
        {LedDriverCmdVsync, 0x0000, {0x00, 0x00, 0x00, 0x2A}},
        {LedDriverCmdWriteCfg1, 0x1730, {0x01, 0x15, 0x05, 0xAA}},
        {LedDriverCmdPreactive, 0x0000, {0x0A, 0xAA, 0xAA, 0xAA}},
        {LedDriverCmdMbist, 0xFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << c.cmd << " data 0x" << std::hex << c.data);
        std::array<uint8_t, 4> bytes{};
        led_driver_encode_cmd_16(bytes.data(), c.cmd, c.data);
        EXPECT_EQ(bytes, c.bytes);
        const WordOnWire word = read_word(bytes.data());
        EXPECT_EQ(word.data, c.data);
        // The command's value must equal its number of LE clocks. The trailing check below also
        // requires all of them to come last.
        EXPECT_EQ(word.le_clocks, static_cast<uint32_t>(c.cmd));
        EXPECT_EQ(word.trailing_le, static_cast<uint32_t>(c.cmd)) << "LE must end the word";
    }
}

TEST(LedDriverWord, VsyncByteIsThreeClocksOfLeThenOneLow) {
    const uint8_t byte = LED_DRIVER_VSYNC_BYTE;
    uint32_t le_run = 0;
    // Pairs 3 down to 1 are the first three clocks. Their LE bits must add up to the Vsync count.
    for (int pair = 3; pair >= 1; --pair) {
        le_run += (byte >> (2 * pair + 1)) & 1;
    }
    EXPECT_EQ(le_run, static_cast<uint32_t>(LedDriverCmdVsync));
    EXPECT_EQ((byte >> 1) & 1, 0) << "the fourth clock brings LE down";
    // Masking with 0x55 keeps only the SDI bits, which must all be zero.
    EXPECT_EQ(byte & 0x55, 0) << "no data";
}

// --- Tables ------------------------------------------------------------------------------------

TEST(LedDriverTables, PixelOrderAtBothEnds) {
    std::vector<uint16_t> index(LED_DRIVER_STREAM_PIXELS);
    front_display_index_lut_generate(index.data());
    struct Case {
        uint32_t position, x, y;
    };
    // Positions step three at a time, through x 48, 24 and 0, down the rows 15 to 8. Position 24
    // jumps to row 0 and runs down to row 7. After 48 positions x moves on by one, so position 48
    // is (49, 15).
    const Case cases[] = {
        {0, 48, 15},
        {1, 24, 15},
        {2, 0, 15},
        {3, 48, 14},
        {21, 48, 8},
        {24, 48, 0},
        {45, 48, 7},
        {48, 49, 15},
        {1149, 71, 7},
        {1150, 47, 7},
        {1151, 23, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        EXPECT_EQ(index[c.position], c.y * FRONT_DISPLAY_WIDTH + c.x);
    }
    // Counting every index proves the table is a permutation: no pixel is missing, repeated or out
    // of range.
    std::vector<int> seen(FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT, 0);
    for (uint16_t pixel : index) {
        ASSERT_LT(pixel, seen.size());
        ++seen[pixel];
    }
    for (size_t pixel = 0; pixel < seen.size(); ++pixel) {
        EXPECT_EQ(seen[pixel], 1) << "pixel " << pixel << " must be sent exactly once";
    }
}

TEST(LedDriverTables, GammaAtItsEndsAndInBetween) {
    struct Case {
        uint8_t brightness;
        uint16_t full_scale;
    };
    const Case cases[] = {
        {100, 65535}, {150, 65535}, {255, 65535}, {50, 32767}, {25, 16383}, {1, 655}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "brightness " << int(c.brightness));
        std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
        front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, c.brightness);
        EXPECT_EQ(gamma[0], 0);
        EXPECT_EQ(gamma[255], c.full_scale);
        // Between the ends the table must never decrease. Each value must also be within 1 of the
        // full scale times (value/255) raised to 1 over the gamma.
        for (uint32_t value = 1; value < 255; ++value) {
            ASSERT_LE(gamma[value - 1], gamma[value]) << "value " << value;
            const double expected =
                c.full_scale * std::pow(value / 255.0, 1.0 / double(LED_DRIVER_GAMMA));
            ASSERT_NEAR(gamma[value], expected, 1.0) << "value " << value;
        }
    }
}

// --- Pixels and frames -------------------------------------------------------------------------

std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> full_gamma() {
    std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
    // At brightness 100 the top entry is the full 65535.
    front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, 100);
    return gamma;
}

TEST(LedDriverPixel, ThreeWordsBlueGreenRedOrTwelveZeros) {
    const auto gamma = full_gamma();
    const std::array<uint8_t, 3> pixels[] = {
        {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 128, 254}, {255, 255, 255}};
    for (const auto& pixel : pixels) {
        SCOPED_TRACE(
            testing::Message() << "b " << int(pixel[0]) << " g " << int(pixel[1]) << " r "
                               << int(pixel[2])
        );
        std::array<uint8_t, 12> bytes;
        // Pre-filling with 0xEE makes any of the 12 bytes the encoder leaves untouched show up.
        bytes.fill(0xEE);
        led_driver_encode_pixel(bytes.data(), pixel.data(), gamma.data());
        for (uint32_t word = 0; word < 3; ++word) {
            const WordOnWire on_wire = read_word(&bytes[word * 4]);
            // Word 0 carries the first byte of the pixel, word 1 the second and word 2 the third,
            // each through the gamma table. No word has LE.
            EXPECT_EQ(on_wire.data, gamma[pixel[word]]) << "word " << word;
            EXPECT_EQ(on_wire.le_clocks, 0u) << "word " << word;
        }
    }
}

TEST(LedDriverFrame, BlackFrameIsZeroButTheDataLatches) {
    // Both buffers start at 0xEE, so the comparison also proves each encoder writes every byte.
    std::vector<uint8_t> encoded(LED_DRIVER_STREAM_SIZE, 0xEE);
    std::vector<uint8_t> empty(LED_DRIVER_STREAM_SIZE, 0xEE);
    const std::vector<uint8_t> black(FRONT_DISPLAY_FRAME_SIZE, 0);
    const auto gamma = full_gamma();
    std::vector<uint16_t> index(LED_DRIVER_STREAM_PIXELS);
    front_display_index_lut_generate(index.data());

    led_driver_encode_buffer(encoded.data(), black.data(), gamma.data(), index.data());
    led_driver_encode_empty_buffer(empty.data());

    // 13824 bytes are 1152 pixels of 12 bytes each: 3 words of 4 bytes.
    ASSERT_EQ(encoded.size(), 13824u);
    EXPECT_EQ(encoded, empty);
    for (size_t offset = 0; offset < encoded.size(); ++offset) {
        // A transfer is 36 bytes, three pixels or nine words. Its last byte is 0x02, the one LE
        // clock of the data latch; every other byte of a black frame is zero.
        const bool transfer_end = offset % 36 == 35;
        ASSERT_EQ(encoded[offset], transfer_end ? 0x02 : 0x00) << "byte " << offset;
    }
}

TEST(LedDriverFrame, EveryPixelAtItsPlaceWithTheLatchOnTheLastWord) {
    // Each pixel's colours are its own coordinates, so a misplaced pixel shows.
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (uint32_t pixel = 0; pixel < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT; ++pixel) {
        // Blue is x + 1, green is y + 100 and red comes from the pixel number. A pixel sent from
        // the wrong place therefore changes at least one word.
        frame[pixel * 3 + 0] = static_cast<uint8_t>(pixel % FRONT_DISPLAY_WIDTH + 1);
        frame[pixel * 3 + 1] = static_cast<uint8_t>(pixel / FRONT_DISPLAY_WIDTH + 100);
        frame[pixel * 3 + 2] = static_cast<uint8_t>(255 - pixel % 200);
    }
    const auto gamma = full_gamma();
    std::vector<uint16_t> index(LED_DRIVER_STREAM_PIXELS);
    front_display_index_lut_generate(index.data());
    std::vector<uint8_t> stream(LED_DRIVER_STREAM_SIZE);
    led_driver_encode_buffer(stream.data(), frame.data(), gamma.data(), index.data());

    for (uint32_t position = 0; position < LED_DRIVER_STREAM_PIXELS; ++position) {
        for (uint32_t colour = 0; colour < 3; ++colour) {
            const uint32_t word = position * 3 + colour;
            const WordOnWire on_wire = read_word(&stream[word * 4]);
            ASSERT_EQ(on_wire.data, gamma[frame[index[position] * 3 + colour]])
                << "position " << position << " colour " << colour;
            // Word 8 is the red word of position 2. The latch lands on every ninth word like it,
            // and every other word has no LE.
            const bool last_word_of_transfer = word % 9 == 8;
            ASSERT_EQ(on_wire.le_clocks, last_word_of_transfer ? 1u : 0u) << "word " << word;
        }
    }
}

// --- Register writes ---------------------------------------------------------------------------

TEST(LedDriverRegisterWrite, PreactiveThenOneGroupForEachChip) {
    for (const LedDriverRegWrite& write : led_driver_init_sequence) {
        SCOPED_TRACE(testing::Message() << "cmd " << write.cmd);
        std::array<uint8_t, LED_DRIVER_REG_WRITE_SIZE> bytes{};
        led_driver_encode_reg_write(bytes.data(), write.cmd, write.data);
        // 40 bytes are ten words: one preactive word, then nine data words.
        ASSERT_EQ(bytes.size(), 40u);
        const WordOnWire preactive = read_word(bytes.data());
        EXPECT_EQ(preactive.data, 0);
        EXPECT_EQ(preactive.trailing_le, static_cast<uint32_t>(LedDriverCmdPreactive));
        EXPECT_EQ(preactive.le_clocks, static_cast<uint32_t>(LedDriverCmdPreactive));
        for (uint32_t word = 1; word <= 9; ++word) {
            const WordOnWire on_wire = read_word(&bytes[word * 4]);
            // The nine words repeat data[2], data[1], data[0] three times. Word 1 carries data[2]
            // and word 3 carries data[0].
            EXPECT_EQ(on_wire.data, write.data[2 - (word - 1) % 3]) << "word " << word;
            // Only the last word ends with the write's own command as its run of LE clocks.
            const uint32_t le = word == 9 ? static_cast<uint32_t>(write.cmd) : 0u;
            EXPECT_EQ(on_wire.le_clocks, le) << "word " << word;
            EXPECT_EQ(on_wire.trailing_le, le) << "word " << word;
        }
    }
}

TEST(LedDriverRegisterWrite, InitialConfigurationFields) {
    const LedDriverRegWrite* writes = led_driver_init_sequence;
    ASSERT_EQ(writes[0].cmd, LedDriverCmdWriteCfg1);
    ASSERT_EQ(writes[1].cmd, LedDriverCmdWriteCfg2);
    ASSERT_EQ(writes[2].cmd, LedDriverCmdWriteCfg3);
    ASSERT_EQ(writes[3].cmd, LedDriverCmdWriteCfg4);
    ASSERT_EQ(writes[4].cmd, LedDriverCmdEnOp);
    // The blanking field differs for data index 0, 1 and 2, while every other field checked is the
    // same for all three.
    const uint8_t blanking[3] = {31, 28, 23};
    for (uint32_t colour = 0; colour < 3; ++colour) {
        SCOPED_TRACE(testing::Message() << "data[" << colour << "]");
        LedDriverCfg1 cfg1;
        cfg1.raw = writes[0].data[colour];
        EXPECT_EQ(cfg1.data_mapping_en, 3u);
        EXPECT_EQ(cfg1.scan_line, 23u);
        // Masking out the bits of data_mapping_en and scan_line must leave nothing, so every other
        // bit is zero.
        EXPECT_EQ(cfg1.raw & ~0x1F30u, 0u) << "other fields 0";
        LedDriverCfg2 cfg2;
        cfg2.raw = writes[1].data[colour];
        EXPECT_EQ(cfg2.text_ghost_opt_dis, 1u);
        EXPECT_EQ(cfg2.igain, 255u);
        EXPECT_EQ(cfg2.i_div4n, 1u);
        EXPECT_EQ(cfg2.blanking, blanking[colour]);
        LedDriverCfg3 cfg3;
        cfg3.raw = writes[2].data[colour];
        EXPECT_EQ(cfg3.test_cfg, 3u);
        EXPECT_EQ(cfg3.up_sel, 1u);
        EXPECT_EQ(cfg3.pwm_add, 15u);
        EXPECT_EQ(cfg3.reg_en, 1u);
        EXPECT_EQ(cfg3.test_12_14, 4u);
        LedDriverCfg4 cfg4;
        cfg4.raw = writes[3].data[colour];
        EXPECT_EQ(cfg4.mapping_en, 1u);
        EXPECT_EQ(cfg4.pwm_add_en, 1u);
        EXPECT_EQ(cfg4.raw, 0x4001u);
    }
}

// --- Brightness --------------------------------------------------------------------------------

TEST(FrontDisplayBrightness, LightSensorLevels) {
    // Levels 0 to 10 rise from 25 to 100 percent.
    const uint8_t expected[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    for (uint32_t level = 0; level < sizeof expected; ++level) {
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), expected[level])
            << "level " << level;
    }
    // Levels above 10, up to 255, stay at 100.
    for (uint32_t level : {11u, 50u, 255u}) {
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), 100) << "level " << level;
    }
}

TEST(FrontDisplayBrightness, OverrideOrSensorAndTheScaleItGives) {
    struct Case {
        uint32_t override_value;
        uint8_t sensor_level;
        uint32_t brightness;
        uint16_t full_scale; // gamma_lut[255] at that brightness
    };
    // An override of 255 follows the sensor: level 5 gives 43, and 65535 × 43 / 100 truncates to
    // 28180. Other overrides ignore the level. 150 keeps brightness 150, but its scale caps at
    // 65535.
    const Case cases[] = {
        {255, 0, 25, 16383},
        {255, 10, 100, 65535},
        {255, 5, 43, 28180},
        {50, 0, 50, 32767},
        {50, 10, 50, 32767},
        {150, 0, 150, 65535},
        {100, 3, 100, 65535},
        {0, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "override " << c.override_value << " level "
                               << int(c.sensor_level)
        );
        const uint32_t brightness = front_display_get_brightness(c.override_value, c.sensor_level);
        EXPECT_EQ(brightness, c.brightness);
        std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
        front_display_gamma_lut_generate(
            gamma.data(), LED_DRIVER_GAMMA, static_cast<uint8_t>(std::min(brightness, 255u))
        );
        EXPECT_EQ(gamma[255], c.full_scale);
    }
}

} // namespace
