// The USB PD contract the sink reports: its log lines, the capabilities kept for the requests,
// the step from 5 V to 9 V, and the charger's input current limit.

#include "power_charger_bus.h"
#include "power_i.h"

#include <core/check.h>
#include <core/log.h>

namespace {

constexpr const char* kTag = "Power";

// The contract every source starts with, and the one asked for next.
constexpr uint32_t kPdStartVoltageMv = 5000;
constexpr uint32_t kPdChargeVoltageMv = 9000;
// Current 0 asks for the chosen capability's maximum.
constexpr uint32_t kPdSourceMaximum = 0;

constexpr float kPerMilli = 1000.0f;

void power_dump_pd_capabilities(const PowerUsbPdCapability& caps) {
    KOVI_LOG_I(
        kTag,
        "PD Capabilities: %u (default %.3fA)",
        caps.cap_number,
        caps.passive_mode_current / kPerMilli
    );
    for (uint8_t i = 0; i < caps.cap_number; ++i) {
        const PowerUsbPdCap& cap = caps.cap[i];
        if (cap.is_fixed) {
            KOVI_LOG_I(
                kTag,
                "[%u] fixed %.3fV %.3fA",
                cap.pdo_id,
                cap.voltage_max / kPerMilli,
                cap.current_max / kPerMilli
            );
        } else {
            KOVI_LOG_I(
                kTag,
                "[%u] PPS %.3f-%.3fV %.3fA",
                cap.pdo_id,
                cap.voltage_min / kPerMilli,
                cap.voltage_max / kPerMilli,
                cap.current_max / kPerMilli
            );
        }
    }
}

} // namespace

void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    KOVI_LOG_I(kTag, "USB PD Mode: %.3fV %.3fA", voltage_mv / kPerMilli, current_ma / kPerMilli);
    PowerUsbPdCapability caps{};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    kovi_check(caps.cap_number <= POWER_USB_PD_CAP_MAX);
    power_dump_pd_capabilities(caps);

    PowerPdInfo& pd_info = power->pd_info;
    pd_info.voltage_set = voltage_mv;
    pd_info.current_max = current_ma;
    pd_info.cc_line = caps.cc_line;
    pd_info.cap_id = caps.cap_id_current;
    pd_info.passive_mode_current = caps.passive_mode_current;
    pd_info.cap_number = caps.cap_number;
    for (uint8_t i = 0; i < caps.cap_number; ++i) {
        pd_info.cap[i] = caps.cap[i];
    }

    if (voltage_mv == kPdStartVoltageMv && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdChargeVoltageMv, kPdSourceMaximum);
    }

    power::ChargerBus bus;
    power->input_current_limit = current_ma;
    bq25798_set_input_current_limit(power::charger, power->input_current_limit);
}
