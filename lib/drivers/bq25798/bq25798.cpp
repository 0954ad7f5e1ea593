/*
 * Drives the BQ25798 charger over I2C. Small helpers wrap 8-bit writes, 16-bit writes and
 * multi-byte reads at the fixed address and time-out. modify() performs a read, change and write
 * for registers whose other bits must be kept. bq25798_init checks the part number, and
 * bq25798_set_cfg writes the system configuration. The getters each read a run of consecutive
 * registers in one transfer and decode 16-bit values most significant byte first. The limit
 * setters scale milliamps and millivolts to register steps of 10.
 */
#include "bq25798.h"

#include <core/check.h>
#include <core/log.h>

// The getters read raw register bytes straight into these structs, so each struct's size must
// equal the number of registers read.
static_assert(sizeof(Bq25798ChargerStatus) == 5, "the five status registers as read");
static_assert(sizeof(Bq25798ChargerFault) == 2, "the two fault registers as read");

namespace {

constexpr const char* tag = "bq25798";

// Registers.
constexpr uint8_t reg_charge_voltage_limit = 0x01;
constexpr uint8_t reg_charge_current_limit = 0x03;
constexpr uint8_t reg_input_current_limit = 0x06;
constexpr uint8_t reg_termination_control = 0x09;
constexpr uint8_t reg_charger_control_0 = 0x0F;
constexpr uint8_t reg_charger_control_1 = 0x10;
constexpr uint8_t reg_charger_control_2 = 0x11;
constexpr uint8_t reg_charger_control_3 = 0x12;
constexpr uint8_t reg_charger_control_5 = 0x14;
constexpr uint8_t reg_ntc_control_0 = 0x17;
constexpr uint8_t reg_ntc_control_1 = 0x18;
constexpr uint8_t reg_charger_status_0 = 0x1B;
constexpr uint8_t reg_fault_status_0 = 0x20;
constexpr uint8_t reg_charger_flag_0 = 0x22;
constexpr uint8_t reg_charger_mask_0 = 0x28;
constexpr uint8_t reg_adc_control = 0x2E;
constexpr uint8_t reg_ibus_adc = 0x31;
constexpr uint8_t reg_vbat_adc = 0x3B;
constexpr uint8_t reg_part_information = 0x48;

// Fields.
constexpr uint8_t reg_rst = 1u << 6;      // 0x09
constexpr uint8_t en_chg = 1u << 5;       // 0x0F
constexpr uint8_t wd_rst = 1u << 3;       // 0x10
// Clearing these three bits in set_cfg sets the watchdog field to 0, which is the watchdog off.
constexpr uint8_t watchdog_mask = 0x07;   // 0x10
// power_switch changes only bits 0 to 2, the mode field at bit 1 and SDRV_DLY, and keeps bits 3 to
// 7.
constexpr uint8_t sdrv_keep_mask = 0xF8;  // 0x11: bits 3..7
constexpr uint8_t sdrv_ctrl_pos = 1;      // 0x11
constexpr uint8_t sdrv_dly = 1u << 0;     // 0x11
constexpr uint8_t pfm_fwd_dis = 1u << 4;  // 0x12
constexpr uint8_t en_extilim = 1u << 1;   // 0x14
constexpr uint8_t en_ibat = 1u << 5;      // 0x14
constexpr uint8_t sfet_present = 1u << 7; // 0x14
constexpr uint8_t adc_on_continuous = 0x80;
// The part number sits in bits 3 to 5 of register 0x48 and the revision in bits 0 to 2.
constexpr uint8_t pn_pos = 3;
constexpr uint8_t pn_mask = 0x07;
constexpr uint8_t dev_rev_mask = 0x07;
constexpr uint8_t pn_bq25798 = 3;

// Every charger interrupt masked except VBUS-present changes (mask 0 bit 0 clear).
constexpr uint8_t interrupt_masks[] = {0xFE, 0xFF, 0xFF, 0xFF};
constexpr uint8_t ntc_control_0 = 0x72; // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1
constexpr uint8_t ntc_control_1 = 0x34; // TS_COOL 5 °C, TS_WARM 55 °C, BHOT 60 °C, BCOLD -10 °C
// Written as 500 / 10 = 50 to the input current limit register.
constexpr uint32_t start_input_current_ma = 500;

// These limits are checked with kovi_check, not clamped. At these limits the masks change nothing:
// 5000 / 10 = 500 fits in 0x1FF, and 4200 / 10 = 420 fits in 0x7FF.
constexpr uint32_t max_input_current_ma = 3300;
constexpr uint32_t max_charge_current_ma = 5000;
constexpr uint32_t max_charge_voltage_mv = 4200;
constexpr uint16_t charge_current_mask = 0x1FF;
constexpr uint16_t charge_voltage_mask = 0x7FF;

// A raw thermistor reading of 512 gives about 50.0 %.
constexpr float thermistor_percent_per_bit = 0.0976563f;
constexpr float die_celsius_per_bit = 0.5f;

// Reads size consecutive registers starting at reg in one transfer.
bool read(KoviHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return kovi_hal_i2c_read_mem(
        handle, BQ25798_I2C_ADDRESS, reg, data, size, BQ25798_I2C_TIMEOUT_MS
    );
}

bool write(KoviHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return kovi_hal_i2c_write_reg_8(
        handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT_MS
    );
}

bool write_16(KoviHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return kovi_hal_i2c_write_reg_16(
        handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT_MS
    );
}

/// Reads `reg`, clears `clear`, sets `set` and writes it back. A failed read writes nothing:
/// the other bits would be made up.
bool modify(KoviHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if (!read(handle, reg, &value, 1)) {
        return false;
    }
    return write(handle, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// The bytes {0x10, 0x68} give 0x1068 = 4200.
uint16_t big_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

bool bq25798_init(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    uint8_t part = 0;
    const bool ok = read(handle, reg_part_information, &part, 1);
    // A part byte of 0x19 gives pn (0x19 >> 3) & 7 = 3 and rev 1. If the read fails, part stays 0,
    // so pn is 0 and the answer is false.
    const unsigned pn = (part >> pn_pos) & pn_mask;
    KOVI_LOG_I(tag, "ret: %u pn: %u rev: %u", ok ? 1u : 0u, pn, part & dev_rev_mask);
    return ok && pn == pn_bq25798;
}

bool bq25798_reset(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    // A plain write rather than modify(): only REG_RST is set in the value, and every other bit of
    // 0x09 is written as zero.
    return write(handle, reg_termination_control, reg_rst);
}

bool bq25798_set_cfg(KoviHalI2cBusHandle* handle) {
    kovi_check(handle);
    // Failed writes are left to the next start: the charger's defaults are safe.
    modify(handle, reg_charger_control_1, watchdog_mask, wd_rst);
    for (uint8_t i = 0; i < sizeof(interrupt_masks); ++i) {
        write(handle, static_cast<uint8_t>(reg_charger_mask_0 + i), interrupt_masks[i]);
    }
    write(handle, reg_adc_control, adc_on_continuous);
    // The whole register is written zero, which puts the mode field that power_switch sets at 0
    // (idle).
    write(handle, reg_charger_control_2, 0x00);
    modify(handle, reg_charger_control_3, 0, pfm_fwd_dis);
    // Clears EN_EXTILIM, then sets EN_IBAT and SFET_PRESENT.
    modify(handle, reg_charger_control_5, en_extilim, en_ibat | sfet_present);
    write(handle, reg_ntc_control_0, ntc_control_0);
    write(handle, reg_ntc_control_1, ntc_control_1);
    // The answer is true whatever the transfers above did; their results are not collected.
    bq25798_set_input_current_limit(handle, start_input_current_ma);
    return true;
}

bool bq25798_adc_enable(KoviHalI2cBusHandle* handle, bool enabled) {
    kovi_check(handle);
    return write(handle, reg_adc_control, enabled ? adc_on_continuous : 0x00);
}

bool bq25798_get_charger_status(KoviHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    kovi_check(handle);
    kovi_check(status);
    // One read of the five registers 0x1B to 0x1F straight into the struct's bytes.
    return read(handle, reg_charger_status_0, reinterpret_cast<uint8_t*>(status), sizeof(*status));
}

bool bq25798_get_charger_fault(KoviHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    kovi_check(handle);
    kovi_check(fault);
    return read(handle, reg_fault_status_0, reinterpret_cast<uint8_t*>(fault), sizeof(*fault));
}

bool bq25798_get_charger_irq_flags(KoviHalI2cBusHandle* handle, uint32_t* flags) {
    kovi_check(handle);
    kovi_check(flags);
    uint8_t bytes[4] = {};
    // On a failed read *flags is left untouched.
    if (!read(handle, reg_charger_flag_0, bytes, sizeof(bytes))) {
        return false;
    }
    *flags = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool bq25798_get_adc_values(KoviHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    kovi_check(handle);
    kovi_check(values);
    // One read covers 0x31 to 0x36. VBAT at 0x3B is read separately, so the registers between are
    // skipped.
    uint8_t input[6] = {}; // IBUS, IBAT, VBUS
    const bool input_ok = read(handle, reg_ibus_adc, input, sizeof(input));
    if (input_ok) {
        values->usb_i = big_endian(&input[0]);
        // IBAT is signed: 0xFF9C reads as -100 mA, which is the battery discharging.
        values->bat_i = static_cast<int16_t>(big_endian(&input[2]));
        values->usb_v = big_endian(&input[4]);
    }
    uint8_t battery[8] = {}; // VBAT, VSYS, TS, TDIE
    // The second read covers 0x3B to 0x42. It runs even if the first read failed, so fields from a
    // successful read are still updated.
    const bool battery_ok = read(handle, reg_vbat_adc, battery, sizeof(battery));
    if (battery_ok) {
        values->bat_v = big_endian(&battery[0]);
        values->sys_v = big_endian(&battery[2]);
        values->temp_bat_pct = big_endian(&battery[4]) * thermistor_percent_per_bit;
        // TDIE_ADC is two's complement: below 0 °C reads as a negative number, not a hot die.
        values->temp_charger = static_cast<int16_t>(big_endian(&battery[6])) * die_celsius_per_bit;
    }
    return input_ok && battery_ok;
}

bool bq25798_set_input_current_limit(KoviHalI2cBusHandle* handle, uint32_t current_ma) {
    kovi_check(handle);
    kovi_check(current_ma <= max_input_current_ma);
    // A limit of 3300 mA is written as 330.
    return write_16(handle, reg_input_current_limit, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_current_limit(KoviHalI2cBusHandle* handle, uint32_t current_ma) {
    kovi_check(handle);
    kovi_check(current_ma <= max_charge_current_ma);
    return write_16(
        handle,
        reg_charge_current_limit,
        static_cast<uint16_t>((current_ma / 10) & charge_current_mask)
    );
}

bool bq25798_set_charge_voltage_limit(KoviHalI2cBusHandle* handle, uint32_t voltage_mv) {
    kovi_check(handle);
    kovi_check(voltage_mv <= max_charge_voltage_mv);
    return write_16(
        handle,
        reg_charge_voltage_limit,
        static_cast<uint16_t>((voltage_mv / 10) & charge_voltage_mask)
    );
}

bool bq25798_charge_enable(KoviHalI2cBusHandle* handle, bool enabled) {
    kovi_check(handle);
    // Only EN_CHG changes; the other bits of 0x0F are kept.
    return modify(handle, reg_charger_control_0, en_chg, enabled ? en_chg : 0);
}

bool bq25798_power_switch(KoviHalI2cBusHandle* handle, Bq25798PowerMode mode) {
    kovi_check(handle);
    // Modes 0 to 3 shifted to bit 1 stay within bits 1 and 2. Bq25798PowerOff sets (2 << 1) | 1 =
    // 0x05.
    kovi_check(mode <= Bq25798PowerReset);
    return modify(
        handle,
        reg_charger_control_2,
        static_cast<uint8_t>(~sdrv_keep_mask),
        static_cast<uint8_t>((mode << sdrv_ctrl_pos) | sdrv_dly)
    );
}
