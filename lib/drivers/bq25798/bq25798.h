#pragma once
// Driver of the BQ25798 battery charger at I2C address 0x6B. Every operation runs on an I2C bus
// handle the caller has acquired, each transfer with a 50 ms time-out, and answers whether its
// transfers succeeded. Register numbers and fields are the data sheet's; 16-bit registers go
// most significant byte first.

#include <stdbool.h>
#include <stdint.h>

#include <hal/i2c/i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The 8-bit form of the charger's address 0x6B.
#define BQ25798_I2C_ADDRESS 0xD6u
#define BQ25798_I2C_TIMEOUT_MS 50u

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

/// Charger status registers 0x1B..0x1F as read.
typedef struct {
    // 0x1B
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t pg_stat : 1;
    uint8_t poorsrc_stat : 1;
    uint8_t wd_stat : 1;
    uint8_t vindpm_stat : 1;
    uint8_t iindpm_stat : 1;
    // 0x1C
    uint8_t bc12_done_stat : 1;
    uint8_t vbus_stat : 4;
    uint8_t chg_stat : 3;
    // 0x1D
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2;
    // 0x1E, 0x1F
    uint8_t status3;
    uint8_t status4;
} Bq25798ChargerStatus;

/// Fault status registers 0x20..0x21 as read.
typedef struct {
    uint8_t fault0;
    uint8_t fault1;
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;     ///< mV
    int16_t bat_i;      ///< mA, positive while charging
    uint16_t usb_v;     ///< mV
    uint16_t usb_i;     ///< mA
    uint16_t sys_v;     ///< mV
    float temp_bat_pct; ///< thermistor reading, % of the regulation voltage
    float temp_charger; ///< die temperature, °C
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerMode;

/// Reads the part information; logs "ret: %u pn: %u rev: %u" and answers true only when the
/// read succeeded and the part number is the BQ25798's (3).
bool bq25798_init(KoviHalI2cBusHandle* handle);
/// Resets every register to its default (REG_RST).
bool bq25798_reset(KoviHalI2cBusHandle* handle);
/// The system's configuration: watchdog off, every interrupt but VBUS presence masked, ADC on
/// and continuous, the ship FET and thermistor settings, input current limit 500 mA.
bool bq25798_set_cfg(KoviHalI2cBusHandle* handle);
bool bq25798_adc_enable(KoviHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(KoviHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(KoviHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/// Flag registers 0x22..0x25 as one word, register 0x22 in the low byte (reading clears them).
bool bq25798_get_charger_irq_flags(KoviHalI2cBusHandle* handle, uint32_t* flags);
/// Fills `values` only from the reads that succeeded; answers true when both did.
bool bq25798_get_adc_values(KoviHalI2cBusHandle* handle, Bq25798AdcValues* values);
/// At most 3300 mA.
bool bq25798_set_input_current_limit(KoviHalI2cBusHandle* handle, uint32_t current_ma);
/// At most 5000 mA.
bool bq25798_set_charge_current_limit(KoviHalI2cBusHandle* handle, uint32_t current_ma);
/// At most 4200 mV.
bool bq25798_set_charge_voltage_limit(KoviHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(KoviHalI2cBusHandle* handle, bool enabled);
bool bq25798_power_switch(KoviHalI2cBusHandle* handle, Bq25798PowerMode mode);

#ifdef __cplusplus
}
#endif
