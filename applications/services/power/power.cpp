// The client side of the power service: requests posted to the service thread's queue.

#include "power_i.h"

#include <core/check.h>

namespace {

// Waits for room in the queue as long as it takes; any other result from the queue stops at the
// check.
void power_post(Power* power, const PowerMessage& message) {
    kovi_check(power != nullptr);
    kovi_check(
        kovi_message_queue_put(power->message_queue, &message, KoviWaitForever) == KoviStatusOk
    );
}

} // namespace

// The answer comes back through `ready` on this stack: the service thread writes it, then sets the
// flag, and the flag is freed only after that wait.
bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    message.lock = kovi_event_flag_alloc();
    message.param_bool = &ready;
    power_post(power, message);
    kovi_event_flag_wait(message.lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
    kovi_event_flag_free(message.lock);
    return ready;
}

// No lock is given, so the call returns once the request is queued.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    power_post(power, message);
}
