#pragma once
// The front display's driver: turns a frame into the LED driver chips' serial stream and sends it
// through OCTOSPI1 on a GPDMA1 channel. A stream is prepared here and started by the scanner's
// line-timer interrupt at the next scan-cycle boundary, so an image always starts loading with
// the scan's first line.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <led_driver.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayCallback)(void* context);

/// Black frames sent at every start before the scan output comes on; the first ten are preceded
/// by a Vsync command.
#define FRONT_DISPLAY_DRIVER_START_FRAMES 11u

typedef struct {
    uint8_t
        spi_buf[LED_DRIVER_STREAM_SIZE]; // the encoded stream; its start also holds register writes
    uint16_t gamma_lut[LED_DRIVER_GAMMA_LUT_SIZE];
    uint16_t index_lut[LED_DRIVER_STREAM_PIXELS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count; // completed streams since the start
    volatile uint32_t vsync_count;   // Vsync commands sent since the start
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

/// Clears the driver, builds its tables, sets up OCTOSPI1 and its stream channel and writes the
/// chips' configuration.
void front_display_driver_init(uint8_t initial_brightness);
/// Stops and frees the stream channel, resets OCTOSPI1 and its I/O manager, switches their clocks
/// off and returns the three signal pins to inputs.
void front_display_driver_deinit(void);
/// `callback(context)` runs in the stream's completion interrupt for every frame after the start.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/// Sends the start's black frames (the scanner must be running); returns with the last one queued.
void front_display_driver_start(void);
/// Encodes `frame_buf` (72 x 16 RGB888) and queues its stream for the next scan cycle.
void front_display_driver_send_frame(const uint8_t* frame_buf);
/// Rebuilds the gamma table for `brightness` percent; the next frame sent uses it.
void front_display_driver_set_brightness(uint8_t brightness);
/// Line-timer interrupt: the Vsync command before each of the first ten streams.
void front_display_driver_vsync_trig(void);
/// Line-timer interrupt: starts the queued stream.
void front_display_driver_send_buf_start(void);

/// The driver's single instance, for inspection.
const FrontDisplayDriver* front_display_driver_get(void);

#ifdef __cplusplus
}
#endif
