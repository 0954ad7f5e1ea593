#pragma once
// The SSD1320 OLED controller of the back display (160 × 80, 4 bits a pixel) on the SPI bus
// handle kovi_hal_spi_bus_handle_back_display, with its data/command select (low: commands) and
// the panel supply enable. Every transfer acquires the bus, sends and releases it; each SPI write
// passes a 100 ms timeout.
#include <hal/spi/spi.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

/// One panel frame: 80 rows of 80 bytes, pixel 2i in the low nibble of byte i.
#define SSD1320_FRAME_SIZE 6400u
/// The start-up table's length in bytes.
#define SSD1320_INIT_TABLE_SIZE 66u

/// The start-up table. Entries: a count n (0 to 15) and n + 1 command bytes; 0xFE and a delay in
/// milliseconds; 0xFF ends the table.
extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];

/// Pins, the start-up table, a cleared frame, the panel supply on, the display on.
void ssd1320_init(void);
/// Sends the frame window and the 6400 bytes of `buf`.
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
/// Display off while `sleep`, on otherwise.
void ssd1320_sleep_mode(bool sleep);
/// Zeroes the whole frame.
void ssd1320_clear(void);

/// Command mode (DC low), then `len` bytes in one selection of the bus. DC is left low.
void ssd1320_send_command(KoviHalSpiBusHandle* handle, uint8_t* command, size_t len);
/// Walks a start-up table; a count above 15 that is no delay or end marker, and a table without
/// its end marker, stop the system.
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);

#ifdef __cplusplus
}
#endif
