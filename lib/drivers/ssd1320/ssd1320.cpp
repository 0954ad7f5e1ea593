/*
 * Drives the back display's SSD1320 controller over SPI. Commands are sent with DC low, each in
 * its own acquisition of the bus. A frame write holds the bus, sends the frame window as commands,
 * switches DC high and streams the pixel bytes. The start-up table is walked entry by entry into
 * single command transfers. ssd1320_init turns on the panel supply only after the table has run
 * and the frame has been cleared.
 */
#include "ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>
#include <hal/gpio/gpio.h>

#include <string.h>

namespace {

constexpr uint32_t kSpiTimeoutMs = 100;
// The end and delay markers lie above the largest count of 15, so no entry can be mistaken for
// them.
constexpr uint8_t kTableEnd = 0xFF;
constexpr uint8_t kTableDelay = 0xFE;
// The largest count, so the longest entry is 16 command bytes, the size of the copy buffer.
constexpr uint8_t kLongestCount = 15;
// The 6400-byte frame is cleared in 200 sends of this chunk.
constexpr size_t kClearChunk = 32;

// Columns 0 to 0x4F (two pixels each) and rows 0 to 0x9F: a write fills rows from the top.
constexpr uint8_t kFrameWindow[] = {
    Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, 0x9F};

// Every function in this file sends on this one handle. ssd1320_send_command is the only one that
// takes its handle as a parameter.
KoviHalSpiBusHandle* const handle = &kovi_hal_spi_bus_handle_back_display;

void spi_send(const uint8_t* data, size_t size) {
    kovi_hal_spi_bus_tx(handle, data, size, kSpiTimeoutMs);
}

/// The frame window in command mode, then data mode; the bus is held by the caller.
void begin_frame_write() {
    // DC is low for the window bytes and high after them, so the bytes that follow are written to
    // display memory.
    kovi_hal_gpio_write(&gpio_back_display_dc, false);
    spi_send(kFrameWindow, sizeof(kFrameWindow));
    kovi_hal_gpio_write(&gpio_back_display_dc, true);
}

} // namespace

// clang-format off
const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0x00, Cmd1320_DisplayOff,
    0x01, Cmd1320_DisplayClockDiv, 0x22,
    0x01, Cmd1320_MultiplexRatio, 0x4F,
    0x01, Cmd1320_DisplayOffset, 0x78,
    0x01, Cmd1320_DisplayStartLine, 0x00,
    0x00, Cmd1320_SegmentRemap1,
    0x00, Cmd1320_ComOutputScanDirNormal,
    0x01, Cmd1320_SegPinsHardwareConfig, 0x32,
    0x01, Cmd1320_ContrastControl, 0x27,
    0x01, Cmd1320_PrechargeVoltage, 0x10,
    0x01, Cmd1320_PhaseLength, 0x42,
    0x01, Cmd1320_VCOMHDeselectLevel, 0x30,
    0x01, Cmd1320_IREFSelect, 0x10,
    0x03, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    0x0F, Cmd1320_GrayScaleTable, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E,
          0x24, 0x2A, 0x31, 0x38, 0x3F,
    0x01, Cmd1320_MemoryMode, 0x00,
    0x00, Cmd1320_DisplayModeNormal,
    0x00, Cmd1320_DisplayModeAllOff,
    kTableEnd,
};
// clang-format on

void ssd1320_send_command(KoviHalSpiBusHandle* bus_handle, uint8_t* command, size_t len) {
    kovi_hal_gpio_write(&gpio_back_display_dc, false);
    kovi_hal_spi_acquire(bus_handle);
    kovi_hal_spi_bus_tx(bus_handle, command, len, kSpiTimeoutMs);
    kovi_hal_spi_release(bus_handle);
}

void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len) {
    size_t index = 0;
    for (;;) {
        // The bound is checked before every read, so a table without its end marker stops the
        // system instead of reading past table_len.
        kovi_assert(index < table_len);
        const uint8_t entry = init_table[index];
        if (entry == kTableEnd) {
            return;
        }
        if (entry == kTableDelay) {
            kovi_assert(index + 1 < table_len);
            kovi_delay_ms(init_table[index + 1]);
            index += 2;
            continue;
        }
        kovi_assert(entry <= kLongestCount);
        // The count is one less than the number of bytes. The entry 0x01, ContrastControl, 0x27
        // sends 2 bytes and moves index on by 3.
        const size_t length = size_t{entry} + 1;
        kovi_assert(index + 1 + length <= table_len);
        // The bytes are copied because ssd1320_send_command takes a non-const buffer while the
        // table is const.
        uint8_t command[kLongestCount + 1];
        memcpy(command, &init_table[index + 1], length);
        ssd1320_send_command(handle, command, length);
        index += length + 1;
    }
}

void ssd1320_init(void) {
    kovi_hal_gpio_init(
        &gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium
    );
    // Levels are written before the pins become outputs, so the supply starts off and DC starts
    // high.
    kovi_hal_gpio_write(&gpio_back_display_vcc_en, false);
    kovi_hal_gpio_write(&gpio_back_display_dc, true);
    kovi_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    kovi_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // The frame is cleared before the panel supply is turned on, so stale display memory is not
    // shown.
    ssd1320_clear();
    kovi_hal_gpio_write(&gpio_back_display_vcc_en, true);
    kovi_delay_ms(5);
    // The display is switched on after 5 ms of supply, followed by 10 ms more before returning.
    ssd1320_sleep_mode(false);
    kovi_delay_ms(10);
}

void ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    kovi_hal_spi_acquire(handle);
    begin_frame_write();
    for (size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearChunk) {
        spi_send(zeros, sizeof(zeros));
    }
    kovi_hal_spi_release(handle);
}

void ssd1320_draw(const uint8_t* buf) {
    kovi_check(buf != NULL);
    kovi_hal_spi_acquire(handle);
    begin_frame_write();
    spi_send(buf, SSD1320_FRAME_SIZE);
    kovi_hal_spi_release(handle);
}

void ssd1320_set_contrast(uint8_t contrast) {
    uint8_t command[] = {Cmd1320_ContrastControl, contrast};
    ssd1320_send_command(handle, command, sizeof(command));
}

void ssd1320_sleep_mode(bool sleep) {
    // Both branches are cast to uint8_t so the array element needs no narrowing.
    uint8_t command[] = {sleep ? (uint8_t)Cmd1320_DisplayOff : (uint8_t)Cmd1320_DisplayOn};
    ssd1320_send_command(handle, command, sizeof(command));
}
