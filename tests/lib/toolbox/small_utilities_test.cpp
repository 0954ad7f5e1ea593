/*
 * Tests the toolbox's small helpers. CRC-32 is checked against its standard check value, against
 * zlib, and over split input. Hex decoding is checked for single characters, byte pairs and whole
 * strings. The strint unsigned parser is checked over bases, prefixes, signs, whitespace and
 * overflow, and the general parser against explicit negative and positive limits. The color
 * unpacking and its byte layout are checked, and so is the weighting of the low-pass filter.
 */
#include <lib/toolbox/color.h>
#include <lib/toolbox/crc32_calc.h>
#include <lib/toolbox/dsp.h>
#include <lib/toolbox/hex.h>
#include <lib/toolbox/strint.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

TEST(Crc32, CheckValueOfTheNineDigits) {
    // 0xCBF43926 is the standard check value of CRC-32 over the ASCII digits "123456789".
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, ContinuesOverSplitData) {
    for (size_t split = 0; split <= 9; split++) {
        // The first part's result is passed back in as the start value for the rest. Every split
        // from 0 to 9 bytes must give the CRC of the whole buffer.
        const uint32_t first = crc32_calc_buffer(0, "123456789", split);
        EXPECT_EQ(crc32_calc_buffer(first, "123456789" + split, 9 - split), 0xCBF43926u)
            << "split at " << split;
    }
}

TEST(Crc32, EmptyBufferKeepsTheRunningValue) {
    // A zero length returns the start value unchanged, even with a null buffer.
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926, "", 0), 0xCBF43926u);
}

TEST(Crc32, AgreesWithZlibOnRandomData) {
    // The fixed seed makes the random data the same on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> data(70001);
    for (auto& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), crc32(0, data.data(), data.size()));
}

TEST(Hex, NibbleTable) {
    struct Case {
        char c;
        bool ok;
        uint8_t nibble;
    };
    // Each failing case expects the preset 99 to survive, so the table also checks that nothing is
    // written on failure.
    const Case cases[] = {
        {'0', true, 0},
        {'9', true, 9},
        {'A', true, 10},
        {'F', true, 15},
        {'a', true, 10},
        {'f', true, 15},
        {'g', false, 99},
        {'G', false, 99},
        {'/', false, 99},
        {':', false, 99},
        {'@', false, 99},
        {' ', false, 99},
    };
    for (const Case& c : cases) {
        uint8_t nibble = 99;
        EXPECT_EQ(hex_char_to_hex_nibble(c.c, &nibble), c.ok) << c.c;
        EXPECT_EQ(nibble, c.nibble) << c.c;
    }
}

TEST(Hex, ByteFromTwoCharacters) {
    uint8_t value = 0;
    EXPECT_TRUE(hex_char_to_uint8('a', '5', &value));
    EXPECT_EQ(value, 0xA5);
    EXPECT_FALSE(hex_char_to_uint8('a', 'x', &value));
    EXPECT_FALSE(hex_char_to_uint8('x', '0', &value));
    // Neither bad call changes the value, so it still holds the 0xA5 from the first call.
    EXPECT_EQ(value, 0xA5);
}

TEST(Hex, StringToBytes) {
    std::array<uint8_t, 4> bytes{};
    EXPECT_TRUE(hex_chars_to_uint8("0aFf", bytes.data()));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);

    bytes = {};
    // With an odd length, "123" converts only the pair "12" and succeeds.
    EXPECT_TRUE(hex_chars_to_uint8("123", bytes.data())) << "a lone last character is ignored";
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x00);

    EXPECT_FALSE(hex_chars_to_uint8("", bytes.data()));
    bytes = {};
    // Conversion stops at the bad pair "g2", after "01" has already been stored.
    EXPECT_FALSE(hex_chars_to_uint8("01g2", bytes.data()));
    EXPECT_EQ(bytes[0], 0x01) << "pairs before the bad one are converted";
}

TEST(Strint, Uint32Table) {
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t end_offset;
    };
    // Base 0 chooses the base from the prefix: "0x" or "0X" means hex, "0b" binary, and a leading
    // 0 octal. "09" stops after the 0 because 9 is not octal, giving 0 with end offset 1. The end
    // offset counts leading whitespace, so " 0x1F" ends at 5.
    const Case cases[] = {
        {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"99999999999999999999999", 10, StrintParseOverflowError, 0, 0},
        {"-1", 10, StrintParseSignError, 0, 0},
        {"+-1", 10, StrintParseSignError, 0, 0},
        {"++1", 10, StrintParseSignError, 0, 0},
        {"+7", 10, StrintParseNoError, 7, 2},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"   ", 0, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"0", 10, StrintParseNoError, 0, 1},
        {"0", 0, StrintParseNoError, 0, 1},
        {" 0x1F", 0, StrintParseNoError, 31, 5},
        {"0X1f", 0, StrintParseNoError, 31, 4},
        {"010", 0, StrintParseNoError, 8, 3},
        {"09", 0, StrintParseNoError, 0, 1},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0x10", 16, StrintParseNoError, 16, 4},
        {"0123", 10, StrintParseNoError, 123, 4},
        {"\t\n\v\f\r12z", 10, StrintParseNoError, 12, 7},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"ffffffff", 16, StrintParseNoError, 0xFFFFFFFF, 8},
        {"100000000", 16, StrintParseOverflowError, 0, 0},
    };
    for (const Case& c : cases) {
        // 12345 marks the output, so failing cases can show it was left unwritten.
        uint32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << '"' << c.text << '"';
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(end, c.text + c.end_offset) << c.text;
        } else {
            EXPECT_EQ(value, 12345u) << "output written on failure for " << c.text;
        }
    }
}

TEST(Strint, GeneralParserReportsSignAndNegativeLimit) {
    uint64_t value = 0;
    bool negative = false;
    // The last two arguments are the negative and positive limits. With 128 and 127, "-128" is
    // accepted as magnitude 128 with negative set, while "-129" and "128" overflow.
    EXPECT_EQ(
        strint_to_uint64_internal("-128", nullptr, &value, &negative, 10, 128, 127),
        StrintParseNoError
    );
    EXPECT_EQ(value, 128u);
    EXPECT_TRUE(negative);
    EXPECT_EQ(
        strint_to_uint64_internal("-129", nullptr, &value, &negative, 10, 128, 127),
        StrintParseOverflowError
    );
    EXPECT_EQ(
        strint_to_uint64_internal("128", nullptr, &value, &negative, 10, 128, 127),
        StrintParseOverflowError
    );
    // A negative limit of 0 allows no negative values. UINT64_MAX as the upper limit tests
    // overflow detection at the very top of the 64-bit range.
    EXPECT_EQ(
        strint_to_uint64_internal(
            "18446744073709551615", nullptr, &value, &negative, 10, 0, UINT64_MAX
        ),
        StrintParseNoError
    );
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_FALSE(negative);
    EXPECT_EQ(
        strint_to_uint64_internal(
            "18446744073709551616", nullptr, &value, &negative, 10, 0, UINT64_MAX
        ),
        StrintParseOverflowError
    );
}

TEST(Color, HexToBytes) {
    const Color color = color_hex_to_rgb(0x123456);
    EXPECT_EQ(color.r, 0x12);
    EXPECT_EQ(color.g, 0x34);
    EXPECT_EQ(color.b, 0x56);
    // Three bytes, so the struct has no padding.
    EXPECT_EQ(sizeof(Color), 3u);
    uint8_t raw[3];
    std::memcpy(raw, &color, sizeof(raw));
    EXPECT_EQ(raw[0], 0x56) << "blue is stored first";
}

TEST(Dsp, LowPassWeighsThePreviousOutputByAlpha) {
    // The result is (1 − alpha) × input + alpha × previous: 0.25 × 10 + 0.75 × 0 = 2.5. An alpha
    // of 0 returns the input and an alpha of 1 returns the previous output.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 1.0f), 20.0f);
}

} // namespace
