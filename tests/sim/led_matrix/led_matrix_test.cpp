// The LED driver chain decodes the stream exactly as the firmware encodes it: configuration only
// after Preactive, grey-scale values into the channel the data mapping gives, a frame shown once
// all 384 latches are in, Vsync restarting the write; and the matrix shows the frame after gamma,
// a column lighting only while its scan line is selected.

#include <led_driver.h>
#include <led_driver_chain.h>
#include <led_matrix.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using sim::LedDriverChain;
using sim::LedMatrix;

// Bits 0 to 23 all set, one per scan line; expected_picture maps column x to bit x % 24, so each
// bit covers three columns, such as columns 4, 28 and 52 for bit 4.
constexpr uint32_t kAllLines = (1u << 24) - 1;

// Feeds the bytes one by one on both data lines, then signals idle lines once after the last byte
// rather than between bytes, so a whole encoded word or stream reaches the chain as one transfer.
void send(LedDriverChain& chain, const uint8_t* bytes, size_t size) {
    for (size_t index = 0; index < size; ++index) {
        chain.dual_line_byte(bytes[index]);
    }
    chain.lines_idle();
}

// Encodes and sends every entry of led_driver_init_sequence as its own register write, each
// followed by idle lines; the tests below count four such writes and read them back as cfg1 to
// cfg4.
void configure(LedDriverChain& chain) {
    for (const LedDriverRegWrite& write : led_driver_init_sequence) {
        std::array<uint8_t, LED_DRIVER_REG_WRITE_SIZE> bytes{};
        led_driver_encode_reg_write(bytes.data(), write.cmd, write.data);
        send(chain, bytes.data(), bytes.size());
    }
}

// Holds the gamma table for one brightness, the index table and one reusable stream buffer; both
// tables are filled once in the constructor, and every encode writes into the same buffer.
struct Encoder {
    std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
    // One index entry per stream pixel, filled by front_display_index_lut_generate in the
    // constructor.
    std::vector<uint16_t> index = std::vector<uint16_t>(LED_DRIVER_STREAM_PIXELS);
    std::vector<uint8_t> stream = std::vector<uint8_t>(LED_DRIVER_STREAM_SIZE);

    explicit Encoder(uint8_t brightness) {
        front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, brightness);
        front_display_index_lut_generate(index.data());
    }
    // Returns a reference to the member buffer, so the next encode on the same Encoder overwrites
    // what an earlier caller holds; keep a copy when two streams are needed at once.
    const std::vector<uint8_t>& encode(const std::vector<uint8_t>& frame) {
        led_driver_encode_buffer(stream.data(), frame.data(), gamma.data(), index.data());
        return stream;
    }
};

/// A colour test pattern: bars of the primaries and white in steps, a gradient, and single
/// pixels, so that a swapped colour, column, row or block shows.
std::vector<uint8_t> test_pattern() {
    // Row-major, three bytes per pixel in blue, green, red order, all starting at zero.
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (uint32_t y = 0; y < FRONT_DISPLAY_HEIGHT; ++y) {
        for (uint32_t x = 0; x < FRONT_DISPLAY_WIDTH; ++x) {
            uint8_t* pixel = &frame[(y * FRONT_DISPLAY_WIDTH + x) * 3]; // blue, green, red
            // Rises from 0 at x = 0 to 255 at x = 71; x = 35 gives 35 * 255 / 71 = 125.
            const uint8_t ramp = static_cast<uint8_t>(x * 255 / 71);
            // Each band covers four rows: rows 0 to 3 take case 0, rows 4 to 7 case 1, rows 8 to
            // 11 case 2, and every row from 12 on takes the default.
            switch (y / 4) {
            case 0:
                // x / 24 picks the byte, so columns 0 to 23 light blue, 24 to 47 green and 48 to
                // 71 red, dimming by 20 per row: 255 at y = 0, 195 at y = 3.
                pixel[x / 24] = static_cast<uint8_t>(255 - y * 20); // blue, green, red bars
                break;
            case 1:
                pixel[0] = pixel[1] = pixel[2] = ramp;
                break;
            case 2:
                pixel[2] = ramp;
                pixel[0] = static_cast<uint8_t>(255 - ramp);
                // Wraps in eight bits, giving every column a distinct green; x = 71, y = 8 gives
                // 213 + 8 = 221.
                pixel[1] = static_cast<uint8_t>(x * 3 + y);
                break;
            default:
                // Sparse diagonal dots where (x + y) is a multiple of 7; every other pixel in
                // these rows stays black.
                if ((x + y) % 7 == 0) {
                    pixel[0] = 1;
                    pixel[1] = 200;
                    pixel[2] = static_cast<uint8_t>(y * 16);
                }
                break;
            }
        }
    }
    return frame;
}

/// What a person sees for a frame: each colour's value through the gamma table, as PWM duty at
/// full current.
sim::Picture expected_picture(
    const std::vector<uint8_t>& frame, const Encoder& encoder, uint32_t selected_lines
) {
    // Starts all black, so pixels skipped below stay zero, matching a column whose scan line is
    // off.
    sim::Picture picture = sim::Picture::blank(72, 16, sim::PictureFormat::Rgb888);
    for (uint32_t pixel = 0; pixel < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT; ++pixel) {
        // The column is pixel % FRONT_DISPLAY_WIDTH and its scan line bit is column % 24; pixel
        // 100 is column 28 and needs bit 4.
        if ((selected_lines & (1u << (pixel % FRONT_DISPLAY_WIDTH % 24))) == 0) {
            continue;
        }
        for (uint32_t colour = 0; colour < 3; ++colour) {
            // The frame byte indexes the encoder's gamma table, giving the 16-bit PWM duty the
            // driver should hold for that colour.
            const uint16_t duty = encoder.gamma[frame[pixel * 3 + colour]];
            // The frame stores blue, green, red while the picture is red, green, blue, so colour c
            // lands at 2 - c; a duty of 65535 scales to 255 and 32768 to 127.
            picture.pixels[pixel * 3 + (2 - colour)] =
                static_cast<uint8_t>(uint32_t{duty} * 255 / 65535);
        }
    }
    return picture;
}

// Dimensions and format are asserted first so the pixel loop never reads past a shorter buffer; an
// ASSERT returns from this helper only, and the loop stops at the first differing byte, reporting
// its x, y and colour.
void expect_pictures_equal(const sim::Picture& actual, const sim::Picture& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.format, expected.format);
    for (uint32_t pixel = 0; pixel < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT; ++pixel) {
        for (uint32_t colour = 0; colour < 3; ++colour) {
            ASSERT_EQ(actual.pixels[pixel * 3 + colour], expected.pixels[pixel * 3 + colour])
                << "x " << pixel % 72 << " y " << pixel / 72 << " colour (r, g, b) " << colour;
        }
    }
}

// One configure on a fresh chain must yield four accepted writes and no refusals, leave all three
// chips operating and place each write's three words in the chips' colour registers.
TEST(LedDriverChain, ConfigurationTakesEffectOnlyAfterPreactive) {
    LedDriverChain chain;
    configure(chain);
    EXPECT_EQ(chain.config_writes(), 4u);
    EXPECT_EQ(chain.refused_config_writes(), 0u);
    for (uint32_t chip = 0; chip < 3; ++chip) {
        EXPECT_TRUE(chain.chip(chip).operating);
        for (uint32_t number = 1; number <= 4; ++number) {
            for (uint32_t colour = 0; colour < 3; ++colour) {
                // Shifting order: data[2], data[1], data[0].
                EXPECT_EQ(
                    chain.config(chip, number, colour),
                    led_driver_init_sequence[number - 1].data[2 - colour]
                ) << "chip "
                  << chip << " cfg" << number << " colour " << colour;
            }
        }
    }

    // The same write without its Preactive word is refused.
    std::array<uint8_t, LED_DRIVER_REG_WRITE_SIZE> bytes{};
    // Values that differ from the configured cfg2 contents, so a write that slipped through would
    // show in the check below.
    const uint16_t other[3] = {0x0001, 0x0002, 0x0003};
    led_driver_encode_reg_write(bytes.data(), LedDriverCmdWriteCfg2, other);
    // Skips the first word of the encoded write, sending everything after the Preactive word.
    send(chain, bytes.data() + LED_DRIVER_WORD_BYTES, bytes.size() - LED_DRIVER_WORD_BYTES);
    EXPECT_EQ(chain.refused_config_writes(), 1u);
    // Colour 2 of cfg2 still holds 0x7FFF from configure rather than the refused write's data[0]
    // of 0x0001.
    EXPECT_EQ(chain.config(0, 2, 2), 0x7FFF);
}

// Each command gets a freshly configured chain, so exactly one command reaches it; only DisOp
// leaves the chips stopped, and only DataLatch and Vsync move their own counters.
TEST(LedDriverChain, CommandsByLatchEnableLength) {
    struct Case {
        LedDriverCommand cmd;
        bool operating_after;
    };
    const Case cases[] = {
        {LedDriverCmdDataLatch, true},
        {LedDriverCmdVsync, true},
        {LedDriverCmdDisOp, false},
        {LedDriverCmdEnOp, true},
        {LedDriverCmdReadCfg1, true},
        {LedDriverCmdWriteCfg5Dbg, true},
        {LedDriverCmdMbist, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << c.cmd);
        LedDriverChain chain;
        configure(chain);
        // One encoded 16-bit command word takes four bytes on the dual lines.
        std::array<uint8_t, 4> word{};
        led_driver_encode_cmd_16(word.data(), c.cmd, 0);
        send(chain, word.data(), word.size());
        EXPECT_EQ(chain.last_command(), static_cast<uint32_t>(c.cmd));
        EXPECT_EQ(chain.chip(0).operating, c.operating_after);
        EXPECT_EQ(chain.data_latches(), c.cmd == LedDriverCmdDataLatch ? 1u : 0u);
        EXPECT_EQ(chain.vsyncs(), c.cmd == LedDriverCmdVsync ? 1u : 0u);
        // These three commands are decoded and recorded as last_command but counted as unhandled.
        const bool unhandled = c.cmd == LedDriverCmdReadCfg1 || c.cmd == LedDriverCmdWriteCfg5Dbg ||
                               c.cmd == LedDriverCmdMbist;
        EXPECT_EQ(chain.unhandled_commands(), unhandled ? 1u : 0u);
    }
}

// Each brightness uses its own chain and encoder, so the gamma table used for the expected picture
// is the one the stream was encoded with.
TEST(LedMatrix, FrameComesBackAsTheFrameAfterGamma) {
    const std::vector<uint8_t> frame = test_pattern();
    for (uint8_t brightness : {100, 50, 25}) {
        SCOPED_TRACE(testing::Message() << "brightness " << int(brightness));
        LedDriverChain chain;
        configure(chain);
        Encoder encoder(brightness);
        const auto& stream = encoder.encode(frame);
        send(chain, stream.data(), stream.size());
        // A full stream ends exactly one frame, made of 384 data latches.
        EXPECT_EQ(chain.frames_completed(), 1u);
        EXPECT_EQ(chain.data_latches(), 384u);
        expect_pictures_equal(
            LedMatrix::picture(chain, kAllLines), expected_picture(frame, encoder, kAllLines)
        );
    }
}

// One all-white frame is sent once; every case then sends EnOp or DisOp to the same chain and
// renders it with its own scan-line mask, so the cases run in order on shared state.
TEST(LedMatrix, OnlySelectedScanLinesAndRunningChipsLight) {
    const std::vector<uint8_t> white(FRONT_DISPLAY_FRAME_SIZE, 255);
    Encoder encoder(100);
    LedDriverChain chain;
    configure(chain);
    const auto& stream = encoder.encode(white);
    send(chain, stream.data(), stream.size());
    struct Case {
        uint32_t lines;
        bool operating;
    };
    const Case cases[] = {
        {kAllLines, true},
        {0, true},
        {0x000001, true},
        {0x800001, true},
        {0x5A5A5A, true},
        {kAllLines, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lines 0x" << std::hex << c.lines);
        std::array<uint8_t, 4> word{};
        led_driver_encode_cmd_16(
            word.data(), c.operating ? LedDriverCmdEnOp : LedDriverCmdDisOp, 0
        );
        send(chain, word.data(), word.size());
        expect_pictures_equal(
            LedMatrix::picture(chain, c.lines),
            expected_picture(white, encoder, c.operating ? c.lines : 0)
        );
    }
}

// A frame that is only half written must not replace the picture already shown, and a Vsync must
// start the next write from channel 0.
TEST(LedMatrix, ImageStaysUntilTheNextFrameIsComplete) {
    const std::vector<uint8_t> first = test_pattern();
    std::vector<uint8_t> second(FRONT_DISPLAY_FRAME_SIZE, 0);
    second[0] = 255;
    Encoder encoder(100);
    LedDriverChain chain;
    configure(chain);
    // Copies are taken because encode reuses one buffer and the second encode would otherwise
    // overwrite the first stream.
    const std::vector<uint8_t> first_stream = encoder.encode(first);
    send(chain, first_stream.data(), first_stream.size());

    // Half of the next frame: the chips keep showing the first.
    const std::vector<uint8_t> second_stream = encoder.encode(second);
    send(chain, second_stream.data(), second_stream.size() / 2);
    // Half the stream bytes bring the write to channel 192, half of the 384 latches a frame needs.
    EXPECT_EQ(chain.write_position(), 192u);
    expect_pictures_equal(
        LedMatrix::picture(chain, kAllLines), expected_picture(first, encoder, kAllLines)
    );

    // A Vsync starts the write again from the first channel: the whole second frame follows.
    const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
    send(chain, &vsync, 1);
    EXPECT_EQ(chain.write_position(), 0u);
    send(chain, second_stream.data(), second_stream.size());
    // Counts both complete frames: the first one and the second sent after the Vsync; the half
    // frame before the Vsync is not counted.
    EXPECT_EQ(chain.frames_completed(), 2u);
    expect_pictures_equal(
        LedMatrix::picture(chain, kAllLines), expected_picture(second, encoder, kAllLines)
    );
}

// EnOp is sent without configure, so the chips may run but their registers were never written; a
// full white frame must still render as black.
TEST(LedMatrix, UnconfiguredChipsStayDark) {
    const std::vector<uint8_t> white(FRONT_DISPLAY_FRAME_SIZE, 255);
    Encoder encoder(100);
    LedDriverChain chain;
    std::array<uint8_t, 4> enable{};
    led_driver_encode_cmd_16(enable.data(), LedDriverCmdEnOp, 0);
    send(chain, enable.data(), enable.size());
    const auto& stream = encoder.encode(white);
    send(chain, stream.data(), stream.size());
    expect_pictures_equal(
        LedMatrix::picture(chain, kAllLines),
        sim::Picture::blank(72, 16, sim::PictureFormat::Rgb888)
    );
}

} // namespace
