/*
 * Runs the front display service. Every request (a GUI frame, a brightness change, a light level,
 * the power line's On and Off, and the driver's end-of-frame) arrives as a message on one queue
 * and is handled on the service's event loop thread. Each frame is copied into `last_frame`, and
 * at most one stream is in flight, tracked by `send_in_progress`. Anything that arrives meanwhile
 * sets `need_update`, and the callback sends the newest copy once DrawEnd clears the flight.
 * Starting and stopping tie together the power line, the row scanner and the LED driver, in a
 * fixed order.
 */
#include "front_display.h"

#include "front_display_driver.h"
#include "front_display_scan.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/gpio/gpio.h>
#include <lib/toolbox/json_helper.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* tag = "FrontDisplaySrv";
constexpr const char* kConfigPath = "/data/config.json";
constexpr const char* kBrightnessKey = "brightness";
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// The override is passed as unsigned and the sensor level is cut to a byte. When the override is
// automatic, the sensor mapping decides. The result is truncated to a byte as the driver's
// percentage.
uint8_t current_brightness(const FrontDisplaySrv* display) {
    return static_cast<uint8_t>(front_display_get_brightness(
        static_cast<uint32_t>(display->brightness_override),
        static_cast<uint8_t>(display->sensor_level)
    ));
}

/// Interrupt context: the queue must have room, or a message of the hardware would be lost.
void post_from_interrupt(FrontDisplaySrv* display, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    kovi_check(kovi_message_queue_put(display->message_queue, &message, 0) == KoviStatusOk);
}

void send_last_frame(FrontDisplaySrv* display) {
    // `need_update` is cleared before sending, so any change that arrives while this stream is in
    // flight sets it again and is sent after DrawEnd.
    display->need_update = false;
    display->send_in_progress = true;
    front_display_driver_send_frame(display->last_frame);
}

void handle(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    switch (message.type) {
    case FrontDisplayMessageTypeDraw:
        kovi_check(message.frame_buffer);
        // The copy outlives the caller's buffer, which is only held until the message's lock flag
        // is set. The copy also lets the same frame be sent again after a brightness change or an
        // On.
        memcpy(display->last_frame, message.frame_buffer, sizeof display->last_frame);
        if (display->enabled && !display->send_in_progress) {
            send_last_frame(display);
        } else {
            // While a stream is in flight or the hardware is off, only the copy is kept; the check
            // after handling sends it later.
            display->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        // The pending frame, if any, goes out from the check after `handle` in the queue callback.
        display->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        display->brightness_override = message.brightness;
        // The override is saved to the configuration on each change. The gamma table is then
        // rebuilt, and `need_update` re-encodes `last_frame` with it, so the new brightness shows
        // without a new frame from the GUI.
        json_config_write_single_int(kConfigPath, kBrightnessKey, display->brightness_override);
        front_display_driver_set_brightness(current_brightness(display));
        display->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        display->sensor_level = message.brightness;
        front_display_driver_set_brightness(current_brightness(display));
        display->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        if (!display->enabled) {
            // The power line is cycled before the scanner and driver start, so the chips start
            // from a fresh power-up.
            front_display_power_reset();
            front_display_start(display);
            display->enabled = true;
            display->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        // The power line's own set-up posts Off before the display may ever have started, and
        // stopping hardware that was never set up would free channels never taken.
        if (display->enabled) {
            front_display_stop();
        }
        display->enabled = false;
        // Cleared so that a later On can send at once rather than wait for a DrawEnd of a stream
        // that was stopped.
        display->send_in_progress = false;
        break;
    default:
        break;
    }
}

} // namespace

void front_display_message_queue_callback(KoviEventLoopObject* object, void* context) {
    (void)object;
    kovi_check(context);
    auto* display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (kovi_message_queue_get(display->message_queue, &message, 0) != KoviStatusOk) {
        kovi_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle(display, message);
    // The caller is released before any send below; its frame has already been copied.
    if (message.api_lock != nullptr) {
        kovi_event_flag_set(message.api_lock, KOVI_API_LOCK_EVENT);
    }
    // Runs after every message, so a DrawEnd, a brightness or light change, or an On that left
    // `need_update` set sends `last_frame` as soon as nothing is in flight.
    if (display->enabled && !display->send_in_progress && display->need_update) {
        send_last_frame(display);
    }
}

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    kovi_check(instance);
    kovi_check(frame_buffer);
    FrontDisplayMessage message = {};
    // A fresh flag for each call: the caller blocks until the service thread has copied the frame,
    // because only the pointer travels through the queue.
    message.api_lock = kovi_event_flag_alloc();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    kovi_check(
        kovi_message_queue_put(instance->message_queue, &message, KoviWaitForever) == KoviStatusOk
    );
    kovi_event_flag_wait(message.api_lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
    kovi_event_flag_free(message.api_lock);
}

void front_display_update_done_callback(void* context) {
    post_from_interrupt(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

void front_display_power_irq_callback(void* context) {
    post_from_interrupt(
        static_cast<FrontDisplaySrv*>(context),
        kovi_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff
    );
}

void front_display_start(FrontDisplaySrv* display) {
    front_display_scan_init();
    front_display_driver_init(current_brightness(display));
    front_display_driver_set_update_callback(front_display_update_done_callback, display);
    front_display_scan_start();
    front_display_driver_start();
    kovi_delay_ms(kStartSettleMs);
}

void front_display_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void front_display_power_reset(void) {
    // The interrupt is masked while the line is toggled here, so this reset posts no Off or On of
    // its own.
    kovi_hal_display_power_pin_interrupt_disable();
    kovi_hal_display_power_disable();
    kovi_delay_ms(kPowerSettleMs);
    kovi_hal_display_power_enable();
    kovi_delay_ms(kPowerSettleMs);
    kovi_hal_display_power_pin_interrupt_enable();
}

void front_display_power_pin_init(FrontDisplaySrv* instance) {
    kovi_hal_display_power_pin_init();
    kovi_hal_display_power_enable();
    kovi_hal_display_power_pin_attach_callback(front_display_power_irq_callback, instance);
    kovi_delay_ms(kPowerSettleMs);
}

FrontDisplaySrv* front_display_alloc(void) {
    auto* display = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    kovi_check(display);
    // A missing brightness key reads as automatic.
    int32_t brightness = FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC;
    const int32_t automatic = FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &brightness, &automatic);
    display->brightness_override = brightness;
    display->sensor_level = 0;
    display->event_loop = kovi_event_loop_alloc();
    display->message_queue =
        kovi_message_queue_alloc(FRONT_DISPLAY_QUEUE_LENGTH, sizeof(FrontDisplayMessage));
    kovi_event_loop_subscribe_message_queue(
        display->event_loop,
        display->message_queue,
        KoviEventLoopEventIn,
        front_display_message_queue_callback,
        display
    );
    display->light_sensor_pubsub = kovi_pubsub_alloc();
    display->power = static_cast<Power*>(kovi_record_open(RECORD_POWER));
    front_display_power_pin_init(display);
    // The hardware starts now only when the battery is ready; otherwise `enabled` stays false
    // until an On message arrives from the power line's interrupt.
    if (power_is_battery_ready(display->power)) {
        front_display_start(display);
        display->enabled = true;
    }
    // The record is created only after the queue, power pin and hardware are set up.
    kovi_record_create(RECORD_FRONT_DISPLAY, display);
    return display;
}

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* display = front_display_alloc();
    KOVI_LOG_I(tag, "Front Display Service started");
    kovi_event_loop_run(display->event_loop);
    return 0;
}
