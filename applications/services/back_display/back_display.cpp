/*
 * Converts 8-bit greyscale frames from the GUI into the panel's 4-bit format in one of two buffers
 * and hands each frame to the service thread's event loop through custom event bits. The GUI
 * thread converts into `draw_buffer` under `buffers_mutex` and raises Draw. The service thread's
 * callback swaps the two buffer pointers and marks the frame dirty. The next Tearing event, raised
 * from the panel's refresh interrupt, sends `send_buffer`. Brightness, sleep and saving to the
 * configuration are handled in the same callback under `property_mutex`. The contrast comes from
 * either the configured override or the sensor contrast.
 */
#include "back_display.h"

#include <applications/services/gui/display_sink.h>
#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>
#include <hal/gpio/gpio.h>
#include <lib/drivers/ssd1320/ssd1320.h>
#include <lib/toolbox/json_helper.h>

#include <math.h>
#include <stdlib.h>

namespace {

constexpr const char* kConfigPath = "/data/config.json";
constexpr const char* kBrightnessKey = "brightness";
constexpr uint8_t kMaxBrightness = 100;
constexpr uint8_t kMinContrast = 1;
constexpr uint8_t kMaxContrast = 118;
constexpr uint8_t kMaxSensorLevel = 10;

/// The single-precision constants of the light curve: 7.143377 and 1.3242648.
float float_from_bits(uint32_t bits) {
    float value;
    static_assert(sizeof(value) == sizeof(bits));
    __builtin_memcpy(&value, &bits, sizeof(value));
    return value;
}

void lock(KoviMutex* mutex) {
    kovi_check(kovi_mutex_acquire(mutex, KoviWaitForever) == KoviStatusOk);
}

void unlock(KoviMutex* mutex) {
    kovi_check(kovi_mutex_release(mutex) == KoviStatusOk);
}

} // namespace

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

// Reads 12800 source bytes to write 6400. For example, source bytes 0xAB (pixel 2i) and 0xCD
// (pixel 2i+1) give (0xCD & 0xF0) | (0xAB >> 4) = 0xC0 | 0x0A = 0xCA.
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8) {
    for (size_t i = 0; i < BACK_DISPLAY_L4_SIZE; i++) {
        dst_l4[i] = static_cast<uint8_t>((src_l8[2 * i + 1] & 0xF0) | (src_l8[2 * i] >> 4));
    }
}

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    // Integer arithmetic truncates: 50 gives 50 × 117 / 100 + 1 = 58 + 1 = 59, 0 gives 1, and 100
    // or anything above it, such as 255, gives 118.
    const uint32_t capped = brightness < kMaxBrightness ? brightness : kMaxBrightness;
    return static_cast<uint8_t>(
        capped * (kMaxContrast - kMinContrast) / kMaxBrightness + kMinContrast
    );
}

uint8_t back_display_sensor_level_to_contrast(uint8_t level) {
    const uint8_t capped = level < kMaxSensorLevel ? level : kMaxSensorLevel;
    const float x = (static_cast<float>(capped) / 10.0f) * 10.0f;
    const float curve = float_from_bits(0x40E4968C) * powf(float_from_bits(0x3FA98182), x);
    const auto contrast = static_cast<uint32_t>(curve);
    // A curve that truncates to zero is raised to the lowest contrast, 1, and anything above 118
    // is held at 118, so the panel never gets a contrast of 0.
    if (contrast == 0) {
        return kMinContrast;
    }
    return static_cast<uint8_t>(contrast > kMaxContrast ? kMaxContrast : contrast);
}

void back_display_update_brightness(BackDisplaySrv* instance) {
    kovi_check(instance);
    // The sensor's contrast is the default; any configured value other than the automatic marker
    // replaces it.
    uint8_t contrast = instance->sensor_contrast;
    if (instance->brightness_override != BACK_DISPLAY_BRIGHTNESS_AUTO) {
        // The configuration file is outside input: a value beyond 0-100 is taken at its nearest
        // end rather than cut to its low byte.
        const int brightness = instance->brightness_override;
        contrast = back_display_brightness_to_contrast(static_cast<uint8_t>(
            brightness < 0 ? 0 : (brightness > kMaxBrightness ? kMaxBrightness : brightness)
        ));
    }
    ssd1320_set_contrast(contrast);
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    kovi_check(instance);
    kovi_check(data);
    // Converting under the mutex keeps the service thread's pointer swap from landing while the
    // frame is half written.
    lock(instance->buffers_mutex);
    buffer_l8_to_l4(instance->draw_buffer, data);
    unlock(instance->buffers_mutex);
    kovi_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_tearing_callback(void* context) {
    kovi_check(context);
    auto* instance = static_cast<BackDisplaySrv*>(context);
    kovi_event_loop_set_custom_event(instance->event_loop, BackDisplayEventTearing);
}

void back_display_event_callback(uint32_t events, void* context) {
    kovi_check(context);
    auto* instance = static_cast<BackDisplaySrv*>(context);
    // After the swap, `send_buffer` holds the newest frame and the GUI writes its next frame over
    // the older one. Two Draws before one Tearing therefore send only the latest frame.
    if (events & BackDisplayEventDraw) {
        lock(instance->buffers_mutex);
        uint8_t* const newest = instance->draw_buffer;
        instance->draw_buffer = instance->send_buffer;
        instance->send_buffer = newest;
        unlock(instance->buffers_mutex);
        instance->dirty = true;
    }
    // Only at the start of the panel's refresh, so the write stays ahead of the scan.
    if ((events & BackDisplayEventTearing) && instance->dirty) {
        ssd1320_draw(instance->send_buffer);
        instance->dirty = false;
    }
    // One lock covers brightness, sleep and saving, so a saved override matches the one applied.
    lock(instance->property_mutex);
    if (events & BackDisplayEventLightLevelUpdate) {
        back_display_update_brightness(instance);
    }
    if (events & BackDisplayEventUpdateSleep) {
        // The panel sleeps while any holder is counted and wakes when the count is zero.
        ssd1320_sleep_mode(instance->sleep_holders != 0);
    }
    if (events & BackDisplayEventSaveConfig) {
        json_config_write_single_int(kConfigPath, kBrightnessKey, instance->brightness_override);
    }
    unlock(instance->property_mutex);
}

BackDisplaySrv* back_display_alloc(void) {
    auto* instance = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    kovi_check(instance);
    instance->event_loop = kovi_event_loop_alloc();
    instance->buffers_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;
    instance->property_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);

    int32_t brightness = BACK_DISPLAY_BRIGHTNESS_AUTO;
    const int32_t automatic = BACK_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &brightness, &automatic);
    instance->brightness_override = brightness;
    // Until a light level is applied, the sensor contrast is that of level 0.
    instance->sensor_contrast = back_display_sensor_level_to_contrast(0);

    // The callback is registered before the panel is set up and before the tearing interrupt is
    // attached. Events raised from then on therefore reach a handler.
    kovi_event_loop_set_custom_event_callback(
        instance->event_loop, back_display_event_callback, instance
    );
    ssd1320_init();
    back_display_update_brightness(instance);
    kovi_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_tearing_callback, instance);
    kovi_thread_set_current_priority(KoviThreadPriorityHigh);
    // The record is published only after the panel, brightness and interrupt are set up.
    kovi_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* instance = back_display_alloc();
    kovi_event_loop_run(instance->event_loop);
    return 0;
}
