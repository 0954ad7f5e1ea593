#pragma once
// The front display service ("front_display", thread "FrontDisplaySrv"): takes finished 72 x 16
// RGB888 frames from the GUI, keeps a copy of the last one and streams it to the LED driver chips.
// Every request goes through one message queue on the service's event loop; at most one frame is
// on its way to the chips, and frames that arrive meanwhile collapse to the newest.

#include <applications/services/gui/display_sink.h>
#include <applications/services/power/power.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <front_display_brightness.h>
#include <led_driver.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_QUEUE_LENGTH 8u

typedef uint8_t FrontDisplayMessageType;
enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
};

typedef struct {
    KoviApiLock api_lock; // bit 0 set once handled, or null
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer; // Draw
        uint8_t brightness;          // Brightness, LightSensor
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override; // FRONT_DISPLAY_BRIGHTNESS_AUTOMATIC: follow the light sensor
    Power* power;
    KoviEventLoop* event_loop;
    KoviMessageQueue* message_queue;
    KoviPubSub* light_sensor_pubsub; // nothing publishes light levels in this system
    bool enabled;                    // the display hardware runs
    bool send_in_progress;           // a frame is on its way to the chips
    bool need_update;                // a newer frame or brightness waits to be sent
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

int32_t front_display_srv(void* p);
FrontDisplaySrv* front_display_alloc(void);

void front_display_start(FrontDisplaySrv* display);
void front_display_stop(void);
/// Drives the power line low for 50 ms and releases it again, its interrupt masked meanwhile.
void front_display_power_reset(void);
/// Releases the power line (power on) with its edge interrupt attached, then waits 50 ms.
void front_display_power_pin_init(FrontDisplaySrv* instance);
/// Interrupt context: the power line's edge posts On (high) or Off (low).
void front_display_power_irq_callback(void* context);
/// Interrupt context: a frame reached the chips; posts DrawEnd.
void front_display_update_done_callback(void* context);
/// Handles one message of the queue (service thread).
void front_display_message_queue_callback(KoviEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
