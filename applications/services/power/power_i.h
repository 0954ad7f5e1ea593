#pragma once
// The power service's record, its requests and the steps of its thread.

#include "power.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/semaphore.h>
#include <lib/drivers/bq25798/bq25798.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

/// One request; `lock`, when given, gets KOVI_API_LOCK_EVENT once the request is done.
typedef struct {
    PowerMessageType type;
    KoviApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage; ///< mV
            uint32_t current; ///< mA
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    KoviEventLoop* event_loop;
    KoviMessageQueue* message_queue;
    KoviSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    KoviPubSub* event_pubsub;

    struct {
        bool charger_alive;  ///< the charger answered at start
        bool battery_ready;  ///< a battery is present
        bool usb_connected;  ///< VBUS present
        bool pd_initialized; ///< the PD sink was started
    } state;

    PowerInfo info;
    PowerPdInfo pd_info;

    uint32_t input_current_limit;   ///< mA
    uint32_t charger_current_limit; ///< mA
    bool charger_enabled;
    PowerBatteryState battery_state;
    /// The last periodic read failed; the next success is logged.
    bool charger_read_failed;
};

/// The record with its loop, semaphore, request queue, limits and hub; owned by the calling thread.
Power* power_alloc(void);
/// The start-up on the owner thread: the charger's interrupt, its configuration, the battery's
/// presence and the charge limits.
void power_start(Power* power);
/// power_start, then the record RECORD_POWER and the loop, for ever.
void power_run(Power* power);
/// The service table's entry.
int32_t power_srv_app(void* p);

void power_message_callback(KoviEventLoopObject* object, void* context);
void power_on_interrupt(KoviEventLoopObject* object, void* context);
void power_tick_callback(void* context);
/// The charger interrupt's callback: releases the service's semaphore, nothing else.
void power_gpio_isr(void* context);

/// The once-a-second sample of the charger.
void power_update_info(Power* power);
/// The battery state's step with hysteresis for a battery at `voltage_mv`.
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging);
void power_publish_event(Power* power, PowerEventType type);
/// The contract the sink reports: logged, kept, 9 V asked for after 5 V, the input limit set.
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
