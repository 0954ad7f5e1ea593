/*
 * Turns frames and register writes into the byte stream of the three chained driver chips. The
 * gamma table maps a colour byte to a brightness-scaled 16-bit level, and the index table maps
 * each stream position to a frame pixel. led_driver_encode_buffer walks the positions through both
 * tables and encodes each pixel's three words with led_driver_encode_cmd_16. Every third pixel's
 * last byte also gets the data latch. Register writes use the same word encoder, with the command
 * on the final word only.
 */
#include "led_driver.h"

#include <core/check.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kMaxBrightness = 100;
constexpr uint32_t kFullScale = 65535;
constexpr uint32_t kWordsPerPixel = 3;
constexpr size_t kPixelBytes = kWordsPerPixel * LED_DRIVER_WORD_BYTES;
/// Bit 1 of a word's last byte: LE during the word's last clock.
constexpr uint8_t kDataLatchBit = 0x02;

/// LE high during the last `clocks` clocks of a word, in the 32-bit big-endian view of its bytes.
constexpr uint32_t latch_enable_mask(uint32_t clocks) {
    uint32_t mask = 0;
    for (uint32_t clock = 0; clock < clocks; ++clock) {
        // Clock k, counted back from the word's end, sits in bits 2k+1 (LE) and 2k (SDI). Vsync's
        // 3 clocks set bits 1, 3 and 5, giving mask 0x2A.
        mask |= 1u << (2 * clock + 1);
    }
    return mask;
}

} // namespace

const uint8_t led_driver_interleave_lut[16] = {
    0x00,
    0x01,
    0x04,
    0x05,
    0x10,
    0x11,
    0x14,
    0x15,
    0x40,
    0x41,
    0x44,
    0x45,
    0x50,
    0x51,
    0x54,
    0x55,
};

// Data mapping 3 over 24 scan lines; currents and blanking per colour (red, green, blue);
// grey-scale additions on; then operation enabled.
const LedDriverRegWrite led_driver_init_sequence[LED_DRIVER_INIT_WRITE_COUNT] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma_val, uint8_t brightness) {
    kovi_check(gamma_lut != nullptr);
    kovi_check(gamma_val > 0.0f);
    // Brightness above 100 counts as 100. A brightness of 50 gives 50 x 65535 / 100 = 32767, so
    // input 255 maps to 32767 and 0 maps to 0.
    const uint32_t scale = std::min<uint32_t>(brightness, kMaxBrightness) * kFullScale / 100;
    const float exponent = 1.0f / gamma_val;
    for (uint32_t value = 0; value < LED_DRIVER_GAMMA_LUT_SIZE; ++value) {
        const float level = std::pow(static_cast<float>(value) / 255.0f, exponent);
        gamma_lut[value] = static_cast<uint16_t>(static_cast<float>(scale) * level);
    }
}

void front_display_index_lut_generate(uint16_t* index_lut) {
    kovi_check(index_lut != nullptr);
    for (uint32_t position = 0; position < LED_DRIVER_STREAM_PIXELS; ++position) {
        const uint32_t transfer = position / 3;
        // Three consecutive positions form one transfer and go to column blocks 2, 1, 0 in that
        // order.
        const uint32_t block = 2 - position % 3;
        const uint32_t slot = transfer % LED_DRIVER_CHANNELS;
        const uint32_t x = block * LED_DRIVER_SCAN_LINES + transfer / LED_DRIVER_CHANNELS;
        // Sixteen transfers fill one column per block, rows 15 down to 8 then 0 up to 7. Position
        // 0 gives x 48, y 15, pixel 1128; position 1151 gives x 23, y 7, pixel 527.
        const uint32_t y = slot < 8 ? 15 - slot : slot - 8;
        index_lut[position] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void led_driver_encode_cmd_16(uint8_t* tx_buf, LedDriverCommand cmd, uint16_t data) {
    kovi_check(tx_buf != nullptr);
    kovi_check(cmd <= LedDriverCmdMbist);
    uint32_t word = 0;
    for (uint32_t nibble = 0; nibble < 4; ++nibble) {
        // Nibbles go in from the most significant one, so 0x8001 becomes 0x40000001 before the LE
        // bits are added.
        word = (word << 8) | led_driver_interleave_lut[(data >> (12 - 4 * nibble)) & 0xF];
    }
    word |= latch_enable_mask(cmd);
    // Big-endian bytes put the word's first clock first on the wire.
    tx_buf[0] = static_cast<uint8_t>(word >> 24);
    tx_buf[1] = static_cast<uint8_t>(word >> 16);
    tx_buf[2] = static_cast<uint8_t>(word >> 8);
    tx_buf[3] = static_cast<uint8_t>(word);
}

void led_driver_encode_pixel(uint8_t* tx_data, const uint8_t* pix_data, const uint16_t* gamma) {
    kovi_check(tx_data != nullptr && pix_data != nullptr && gamma != nullptr);
    // A black pixel is sent as zeros without consulting the gamma table.
    if (pix_data[0] == 0 && pix_data[1] == 0 && pix_data[2] == 0) {
        std::memset(tx_data, 0, kPixelBytes);
        return;
    }
    for (uint32_t word = 0; word < kWordsPerPixel; ++word) {
        led_driver_encode_cmd_16(
            tx_data + word * LED_DRIVER_WORD_BYTES, LedDriverCmdNone, gamma[pix_data[word]]
        );
    }
}

void led_driver_encode_buffer(
    uint8_t* tx_buf, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut
) {
    kovi_check(tx_buf != nullptr && frame != nullptr && gamma_lut != nullptr);
    kovi_check(index_lut != nullptr);
    uint8_t* out = tx_buf;
    for (uint32_t position = 0; position < LED_DRIVER_STREAM_PIXELS; ++position) {
        // Keeps the three bytes read at index x 3 inside the frame.
        kovi_check(index_lut[position] < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT);
        led_driver_encode_pixel(
            out, frame + index_lut[position] * FRONT_DISPLAY_BYTES_PER_PIXEL, gamma_lut
        );
        out += kPixelBytes;
        // Every third pixel closes a 36-byte transfer. Here out already points past that transfer,
        // so out[-1] is its last byte.
        if (position % LED_DRIVER_CHIP_COUNT == LED_DRIVER_CHIP_COUNT - 1) {
            out[-1] |= kDataLatchBit; // the transfer's last word carries the data latch
        }
    }
}

void led_driver_encode_empty_buffer(uint8_t* tx_buf) {
    kovi_check(tx_buf != nullptr);
    std::memset(tx_buf, 0, LED_DRIVER_STREAM_SIZE);
    // Sets the latch bit in each transfer's final byte, 384 bytes in all. The result matches what
    // led_driver_encode_buffer yields for an all-black frame.
    for (size_t end = LED_DRIVER_TRANSFER_BYTES; end <= LED_DRIVER_STREAM_SIZE;
         end += LED_DRIVER_TRANSFER_BYTES) {
        tx_buf[end - 1] = kDataLatchBit;
    }
}

void led_driver_encode_reg_write(uint8_t* tx_buf, LedDriverCommand cmd, const uint16_t* data) {
    kovi_check(tx_buf != nullptr && data != nullptr);
    // A command longer than a word would start on the group's earlier words; no command is.
    kovi_check(cmd <= LedDriverCmdMbist);
    // The Preactive word leads. Nine words follow, data[2], data[1], data[0] for each chip, for
    // ten words or 40 bytes.
    led_driver_encode_cmd_16(tx_buf, LedDriverCmdPreactive, 0);
    uint8_t* out = tx_buf + LED_DRIVER_WORD_BYTES;
    for (uint32_t chip = 0; chip < LED_DRIVER_CHIP_COUNT; ++chip) {
        for (uint32_t word = 0; word < 3; ++word) {
            const bool last = chip == LED_DRIVER_CHIP_COUNT - 1 && word == 2;
            led_driver_encode_cmd_16(out, last ? cmd : LedDriverCmdNone, data[2 - word]);
            out += LED_DRIVER_WORD_BYTES;
        }
    }
}
