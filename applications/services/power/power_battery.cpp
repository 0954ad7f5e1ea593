// The battery's charge estimate from its voltage and current, and its state with hysteresis.

#include "power_i.h"

#include <core/log.h>

#include <cmath>
#include <cstddef>

namespace {

constexpr const char* kTag = "Power";

// Entry i holds the voltage at 5 times i percent, so the last of the 21 is 100 percent.
constexpr size_t kTableSize = 21; // voltages in mV for 0, 5, ..., 100 percent
using VoltageTable = float[kTableSize];

// The charge tables apply only while charging with a positive current; the load tables otherwise.
constexpr VoltageTable vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609,
                                          3657, 3697, 3736, 3777, 3820, 3868, 3911,
                                          3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr VoltageTable vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714,
                                           3759, 3799, 3845, 3892, 3937, 3980, 4020,
                                           4063, 4116, 4175, 4200, 4300, 4300, 4300};
constexpr VoltageTable vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462,
                                        3528, 3575, 3644, 3707, 3757, 3799, 3835,
                                        3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr VoltageTable vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347,
                                         3405, 3459, 3511, 3563, 3614, 3662, 3706,
                                         3749, 3798, 3853, 3899, 3933, 3969, 4200};

// The low-current tables hold at 300 mA, the high-current ones at 2500 mA.
constexpr float kLowCurrentMa = 300.0f;
// The distance from the 300 mA tables to the 2500 mA ones.
constexpr float kCurrentSpanMa = 2200.0f;
constexpr float kPercentStep = 5.0f;
constexpr float kFullPercent = 100.0f;

// States: above this the battery is Normal again (from Low or Critical).
constexpr uint32_t kNormalAboveMv = 3500;
// From Normal: at or below these it is Low, Critical.
constexpr uint32_t kLowAtMv = 3299;
constexpr uint32_t kCriticalAtMv = 3099;
// From Critical: above this it is Low.
constexpr uint32_t kCriticalLeaveAboveMv = 3300;

/// The percentage a table gives for `voltage_mv`, interpolated between its entries.
float get_percent(const VoltageTable& table, float voltage_mv) {
    // At or below the first entry the answer is 0, at or above the last it is 100. The loop stops
    // at the first entry above the voltage, and the one before it is never above it, so the
    // divisor stays positive even across the repeated 4300 entries. With vbat_load_low at 3500 mV:
    // 3462 < 3500 < 3528 at i = 6, giving 30 + 5 * 38 / 66, about 32.9.
    if (voltage_mv <= table[0]) {
        return 0.0f;
    }
    for (size_t i = 0; i + 1 < kTableSize; ++i) {
        if (table[i + 1] > voltage_mv) {
            return kPercentStep * static_cast<float>(i) +
                   kPercentStep * (voltage_mv - table[i]) / (table[i + 1] - table[i]);
        }
    }
    return kFullPercent;
}

// A value outside the three states falls through to Normal's event.
PowerEventType start_event(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStart;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStart;
    case PowerBatteryStateNormal:
        break;
    }
    return PowerEventBatteryNormalStart;
}

/// Each state's Stop event follows its Start event.
PowerEventType stop_event(PowerBatteryState state) {
    // Low gives LowStart (2) plus one, LowStop (3).
    return static_cast<PowerEventType>(start_event(state) + 1);
}

// A repeated state publishes nothing; a change publishes the old state's Stop before the new
// state's Start, with the record already holding the new state when Start goes out.
void power_battery_state_transition(Power* power, PowerBatteryState next) {
    if (next == power->battery_state) {
        return;
    }
    KOVI_LOG_D(
        kTag,
        "Battery state transition: %s -> %s",
        power_battery_state_to_string(power->battery_state),
        power_battery_state_to_string(next)
    );
    power_publish_event(power, stop_event(power->battery_state));
    power->battery_state = next;
    power_publish_event(power, start_event(next));
}

// From Normal, 3250 mV gives Low and 3050 gives Critical; from Low the battery must pass 3500 mV
// to be Normal again, so 3400 stays Low; from Critical 3350 gives Low but 3300 stays Critical.
// Charging gives Normal at any voltage.
PowerBatteryState next_battery_state(PowerBatteryState state, uint32_t voltage_mv, bool charging) {
    if (charging) {
        return PowerBatteryStateNormal;
    }
    switch (state) {
    case PowerBatteryStateNormal:
        if (voltage_mv <= kCriticalAtMv) {
            return PowerBatteryStateCritical;
        }
        return voltage_mv <= kLowAtMv ? PowerBatteryStateLow : state;
    case PowerBatteryStateLow:
        if (voltage_mv > kNormalAboveMv) {
            return PowerBatteryStateNormal;
        }
        return voltage_mv <= kCriticalAtMv ? PowerBatteryStateCritical : state;
    case PowerBatteryStateCritical:
        if (voltage_mv > kNormalAboveMv) {
            return PowerBatteryStateNormal;
        }
        return voltage_mv > kCriticalLeaveAboveMv ? PowerBatteryStateLow : state;
    }
    return state;
}

} // namespace

const char* power_battery_state_to_string(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

// The two tables' percentages are blended by the current's magnitude: discharging at 1400 mA gives
// weight (1400 - 300) / 2200 = 0.5, halfway between. Below 300 mA the weight is negative and above
// 2500 mA it is over 1, so the blend extrapolates past either table.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_tables = is_charging && current_ma > 0;
    const VoltageTable& low_table = charge_tables ? vbat_charge_low : vbat_load_low;
    const VoltageTable& high_table = charge_tables ? vbat_charge_high : vbat_load_high;
    const float low = get_percent(low_table, voltage_mv);
    const float high = get_percent(high_table, voltage_mv);
    const float weight =
        (std::fabs(static_cast<float>(current_ma)) - kLowCurrentMa) / kCurrentSpanMa;
    const float charge = std::fmin(low + (high - low) * weight, kFullPercent);
    // The result is capped at 100, a negative one becomes 0, and a fraction is truncated, so 32.9
    // becomes 32.
    return charge > 0.0f ? static_cast<uint8_t>(charge) : 0;
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging) {
    power_battery_state_transition(
        power, next_battery_state(power->battery_state, voltage_mv, charging)
    );
}
