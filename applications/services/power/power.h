#pragma once
// The power service: supervises the battery charger, keeps the battery's voltage, charge estimate
// and state, and sets the charger's input current limit to what the USB source agreed to supply.
// It runs on its own thread around one event loop and publishes itself as RECORD_POWER.

#include <stdbool.h>
#include <stdint.h>

#include <applications/services/power/usb_pd/power_usb_pd.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

/// What the service publishes on its event hub.
typedef struct {
    uint8_t type; ///< PowerEventType
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

/// The last sample of the charger.
typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;               ///< percent
    int32_t current_battery;      ///< mA, positive while charging
    uint32_t current_usb;         ///< mA
    float voltage_battery;        ///< mV, filtered
    float voltage_usb;            ///< mV
    float temperature_charger;    ///< °C
    float temperature_battery;    ///< the thermistor reading, percent
    uint32_t charge_ilim_usb;     ///< mA
    uint32_t charge_ilim_battery; ///< mA
    uint8_t debug[7];             ///< the raw charger status (5 bytes) and fault (2 bytes)
} PowerInfo;

/// The last USB PD contract and the source's capabilities.
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;                ///< object position of the capability in force, 0 for none
    uint32_t voltage_set;          ///< mV
    uint32_t current_max;          ///< mA
    uint32_t passive_mode_current; ///< mA
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerPdInfo;

/// "Normal", "Low", "Critical", or "Unknown" for any other value.
const char* power_battery_state_to_string(PowerBatteryState state);

/// The charge in percent a battery at `voltage_mv` has with `current_ma` flowing (positive:
/// charging), from the charge or load tables interpolated between 300 mA and 2500 mA.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);

/// Whether a battery is present, asked of the service thread.
bool power_is_battery_ready(Power* power);

/// The USB PD sink's report of a new contract or Type-C current; handled on the service thread.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
