#pragma once
// The back display service ("back_display", thread "BackDisplaySrv"): takes finished 8-bit
// greyscale frames from the GUI, converts them to the panel's 4 bits into a double buffer, and
// writes the newest one to the OLED when the panel signals the start of its refresh (the tearing
// signal), so a frame is never shown half-written. Brightness comes from the device
// configuration ("/data/config.json", key "brightness", 0-100; 255 or missing: automatic).
#include <core/event_loop.h>
#include <core/mutex.h>
#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_WIDTH 160u
#define BACK_DISPLAY_HEIGHT 80u
/// A GUI frame: one byte of luminance a pixel.
#define BACK_DISPLAY_L8_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)
/// A panel frame: 4 bits a pixel.
#define BACK_DISPLAY_L4_SIZE (BACK_DISPLAY_L8_SIZE / 2)
/// `brightness_override` when the configuration leaves brightness automatic.
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

typedef struct BackDisplaySrv {
    KoviEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_L4_SIZE];
    KoviMutex* buffers_mutex; // the swap of the two pointers and the conversion into draw_buffer
    uint8_t* send_buffer;     // the frame the panel gets next
    uint8_t* draw_buffer;     // the frame the GUI writes into
    bool dirty;               // send_buffer holds a frame not yet sent
    KoviPubSub* light_sensor_events; // nothing publishes light levels in this system
    KoviMutex* property_mutex;       // brightness, contrast and sleep handling
    uint8_t sensor_contrast;
    int brightness_override;
    size_t sleep_holders;
} BackDisplaySrv;

int32_t back_display_srv(void* arg);
BackDisplaySrv* back_display_alloc(void);

/// Converts the 12800-byte L8 frame `data` into the draw buffer and asks the service thread to
/// send it; returns without waiting for the panel. Runs on the GUI thread.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

void back_display_event_callback(uint32_t events, void* context);
/// Interrupt context: the panel starts a refresh.
void back_display_tearing_callback(void* context);
void back_display_update_brightness(BackDisplaySrv* instance);
/// min(brightness, 100) × 117 / 100 + 1: 1 to 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
/// 7.143377 × 1.3242648^min(level, 10), truncated, within 1 to 118.
uint8_t back_display_sensor_level_to_contrast(uint8_t level);
/// Keeps the upper four bits of each luminance byte: pixel 2i into the low nibble of byte i.
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8);

#ifdef __cplusplus
}
#endif
