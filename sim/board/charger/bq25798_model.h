#pragma once
// The BQ25798 buck-boost battery charger on the I2C bus (7-bit address 0x6B), with the battery
// and the USB input behind it. Registers follow the data sheet's layout for what this system
// writes and reads:
//   0x01 VREG (16-bit, 10 mV), 0x03 ICHG (16-bit, 10 mA), 0x06 IINDPM (16-bit, 10 mA),
//   0x09 REG_RST (bit 6) and ITERM (bits 0..4, 40 mA), 0x0F EN_CHG (bit 5), 0x10 WD_RST (bit 3)
//   and WATCHDOG (bits 0..2), 0x11 SDRV_CTRL/SDRV_DLY, 0x12, 0x14, 0x17, 0x18 kept as written,
//   0x1B..0x1F status (VBUS_PRESENT_STAT, PG_STAT, CHG_STAT, VBUS_STAT, VBAT_PRESENT_STAT),
//   0x20/0x21 faults (none are raised), 0x22..0x25 flags (cleared when read), 0x28..0x2B their
//   masks, 0x2E ADC control (ADC_EN, continuous), 0x31.. ADC results (16-bit, two's complement
//   for the currents): IBUS, IBAT, VBUS, VAC1, VAC2, VBAT, VSYS, TS (0.0976563 %), TDIE (0.5 °C),
//   0x48 part information (PN 3, DEV_REV 1).
// Multi-byte registers are most significant byte first; the register pointer moves on with each
// byte, so a block read crosses register boundaries as on the chip.
//
// The battery's voltage and current follow charge and load in virtual time (sim::Battery),
// worked out whenever the bus or the test looks (status and ADC results at the START of each
// read, so a block read is one picture; a charge status change that happened in between is
// flagged then): with the input connected and EN_CHG set the
// charger charges at ICHG, limited by what IINDPM lets through from VBUS and held at VREG by
// tapering (CHG_STAT Fast, then Taper, then Termination below ITERM); otherwise the system load
// drains the battery. A change of VBUS presence, battery presence or CHG_STAT sets its flag and,
// unless masked, pulls /INT low for 256 µs. The ADC results are converted while ADC_EN is set
// and keep their last values otherwise. Not modelled: the watchdog's expiry (the system switches
// it off), OTG, the ship FET, ICO, the thermal and voltage faults.

#include <cstdint>

#include "battery.h"
#include "core.h"
#include "i2c_register_device.h"
#include "pin.h"

namespace sim {

/// The charger, battery and input at the start of a run: scenarios are values of this.
struct ChargerScenario {
    /// The charger answers on the bus (false: absent, nothing acknowledges its address).
    bool present = true;
    /// After this much virtual time the charger stops answering; 0: never.
    Nanoseconds stops_answering_after_ns = 0;
    bool battery_present = true;
    uint32_t battery_mv = 3800; // open-circuit voltage at the start
    uint32_t capacity_mah = 2000;
    uint32_t resistance_mohm = 100;
    /// What the system draws, in mA: from the battery while nothing charges it.
    uint32_t load_ma = 0;
    bool input_connected = false;
    uint32_t vbus_mv = 5000;
    double die_temperature_c = 35.0;
    double thermistor_percent = 50.0;
};

class Bq25798 : public I2cRegisterDevice {
  public:
    static constexpr uint8_t kAddress = 0x6B;
    static constexpr Nanoseconds kInterruptPulseNs = 256'000;
    static constexpr uint8_t kPartInformation = 0x19; // PN 3 (BQ25798), DEV_REV 1

    explicit Bq25798(const ChargerScenario& scenario = {});
    ~Bq25798() override;

    /// The /INT pin (open drain, active low) to join to the board's net.
    Pin& interrupt_pin() { return interrupt_pin_; }

    /// The input source: connected or not, at `vbus_mv` (a PD source changes it).
    void set_input(bool connected, uint32_t vbus_mv);
    void set_battery_present(bool present);
    /// Another battery from now on, at `open_circuit_mv` with the scenario's capacity and
    /// resistance (a test's way to put the battery at a voltage).
    void set_battery_mv(uint32_t open_circuit_mv);
    void set_load(uint32_t load_ma);
    /// From now on nothing acknowledges the charger's address (or again everything).
    void set_answering(bool answering);
    /// Battery, input and registers to the scenario's start.
    void reset_scenario(const ChargerScenario& scenario);

    /// What the battery does now, in mV and mA (positive: charging).
    uint32_t battery_mv();
    int32_t battery_ma();
    uint8_t charge_status();
    /// How many times /INT was pulsed.
    uint32_t interrupt_pulses() const { return interrupt_pulses_; }

    bool i2c_start(bool read) override;

  protected:
    uint8_t on_read(uint8_t reg) override;
    void on_written(uint8_t reg, uint8_t value) override;

  private:
    void load_defaults();
    uint16_t word(uint8_t reg) const;
    void set_word(uint8_t reg, uint16_t value);
    /// Runs the battery up to now at the current it had since the last look.
    void advance();
    /// The charge current the charger gives now, in mA (0 when not charging).
    int32_t charging_ma() const;
    uint8_t charge_stat() const;
    /// Status registers and ADC results from the present state; flags for what changed.
    void refresh();
    void raise_flag(uint8_t flag_reg, uint8_t bit);
    void pulse_interrupt();

    ChargerScenario scenario_;
    Battery battery_;
    bool input_connected_;
    uint32_t vbus_mv_;
    bool battery_present_;
    uint32_t load_ma_;
    Nanoseconds last_update_;
    uint8_t last_charge_stat_ = 0;
    Pin interrupt_pin_{"bq25798_int"};
    EventId interrupt_event_ = 0;
    EventId stop_answering_event_ = 0;
    uint32_t interrupt_pulses_ = 0;
};

} // namespace sim
