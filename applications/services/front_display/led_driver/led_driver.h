#pragma once
// The serial stream of the front display's three chained LED driver chips, as the OCTOSPI
// controller sends it in dual-line mode: every byte carries four clocks, bits (7,6), (5,4), (3,2),
// (1,0) on lines 1 and 0. Line 0 is the chips' serial data (SDI), line 1 their latch enable (LE).
// A 16-bit word takes four bytes, data bits in the even positions, and a command is the number of
// clocks at the end of a word during which LE is high.
//
// Everything here is table-driven and free of hardware access, so the driver, the board's chip
// models and the tests share one definition of the stream.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
#define FRONT_DISPLAY_BYTES_PER_PIXEL 3u
/// One RGB888 frame as the graphics library stores it: blue, green, red for each pixel.
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3u)

#define LED_DRIVER_CHIP_COUNT 3u
#define LED_DRIVER_SCAN_LINES 24u
#define LED_DRIVER_CHANNELS 16u
/// Bytes of one 16-bit word on the wire.
#define LED_DRIVER_WORD_BYTES 4u
/// One transfer: a pixel (three words) for each chip, ending in the data latch.
#define LED_DRIVER_TRANSFER_BYTES (LED_DRIVER_CHIP_COUNT * 3u * LED_DRIVER_WORD_BYTES)
#define LED_DRIVER_TRANSFERS (LED_DRIVER_SCAN_LINES * LED_DRIVER_CHANNELS)
#define LED_DRIVER_STREAM_PIXELS (LED_DRIVER_TRANSFERS * LED_DRIVER_CHIP_COUNT)
#define LED_DRIVER_STREAM_SIZE (LED_DRIVER_TRANSFERS * LED_DRIVER_TRANSFER_BYTES)
/// A register write: the Preactive word, then a group of three words for each chip.
#define LED_DRIVER_REG_WRITE_SIZE ((1u + LED_DRIVER_CHIP_COUNT * 3u) * LED_DRIVER_WORD_BYTES)
#define LED_DRIVER_GAMMA_LUT_SIZE 256u
#define LED_DRIVER_GAMMA 0.35f
/// The Vsync command as one byte on the wire: LE high for three clocks, then low for one.
#define LED_DRIVER_VSYNC_BYTE 0xA8u

/// A command is the number of clocks LE is held high at the end of a word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/// Configuration register 1, fields from bit 0 upward.
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5;
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

/// One register write of the initial configuration: the command and the three values, as
/// data[0], data[1], data[2].
typedef struct {
    LedDriverCommand cmd;
    uint16_t data[3];
} LedDriverRegWrite;

#define LED_DRIVER_INIT_WRITE_COUNT 5u
/// The initial configuration, in the order it is sent.
extern const LedDriverRegWrite led_driver_init_sequence[LED_DRIVER_INIT_WRITE_COUNT];

/// Spreads a data nibble over the even bit positions of a byte (bits 3..0 to 6, 4, 2, 0).
extern const uint8_t led_driver_interleave_lut[16];

/// `gamma_lut[v]` = S x (v / 255)^(1 / gamma), S = min(brightness, 100) x 65535 / 100.
void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma_val, uint8_t brightness);
/// `index_lut[t]`: the frame pixel (y x 72 + x) sent at stream position t (0..1151).
void front_display_index_lut_generate(uint16_t* index_lut);

/// Four bytes: `data` most significant bit first on SDI, LE high for the last `cmd` clocks.
void led_driver_encode_cmd_16(uint8_t* tx_buf, LedDriverCommand cmd, uint16_t data);
/// Twelve bytes: the gamma values of the pixel's bytes 0, 1, 2 (blue, green, red), no LE.
void led_driver_encode_pixel(uint8_t* tx_data, const uint8_t* pix_data, const uint16_t* gamma);
/// The whole 13824-byte stream of a frame: 384 transfers, each ending in the data latch.
void led_driver_encode_buffer(
    uint8_t* tx_buf, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut
);
/// The stream of an all-black frame.
void led_driver_encode_empty_buffer(uint8_t* tx_buf);
/// The 40 bytes of a register write: Preactive, then for each chip the words data[2], data[1],
/// data[0], the last word of the last chip carrying `cmd`.
void led_driver_encode_reg_write(uint8_t* tx_buf, LedDriverCommand cmd, const uint16_t* data);

#ifdef __cplusplus
}
#endif
