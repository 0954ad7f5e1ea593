/*
 * Models the BQ25798 charger as an I2C register device with a simulated battery behind it.
 * Register writes change how it charges, and each read transaction first refreshes the status and
 * ADC registers from the battery. advance() is where virtual time passes: it runs the battery at
 * the current the settings had until now, then raises the charge flag if the charge status
 * changed. Flags set through raise_flag pulse the open-drain interrupt line low unless their mask
 * bit is set. reset_scenario loads the battery, input, load and answering behaviour from a
 * scenario and reloads the register defaults.
 */
#include "bq25798_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Registers 0x00 through 0x48, so the part-information register is the last one.
constexpr size_t kRegisterCount = 0x49;

// Registers (data sheet numbering).
constexpr uint8_t kVreg = 0x01;
constexpr uint8_t kIchg = 0x03;
constexpr uint8_t kIindpm = 0x06;
constexpr uint8_t kTermination = 0x09;
constexpr uint8_t kControl0 = 0x0F;
constexpr uint8_t kControl1 = 0x10;
constexpr uint8_t kControl2 = 0x11;
constexpr uint8_t kStatus0 = 0x1B;
constexpr uint8_t kStatus1 = 0x1C;
constexpr uint8_t kStatus2 = 0x1D;
constexpr uint8_t kFlag0 = 0x22;
constexpr uint8_t kFlag1 = 0x23;
constexpr uint8_t kFlag3 = 0x25;
constexpr uint8_t kMask0 = 0x28;
constexpr uint8_t kAdcControl = 0x2E;
constexpr uint8_t kIbusAdc = 0x31;
constexpr uint8_t kIbatAdc = 0x33;
constexpr uint8_t kVbusAdc = 0x35;
constexpr uint8_t kVac1Adc = 0x37;
constexpr uint8_t kVbatAdc = 0x3B;
constexpr uint8_t kVsysAdc = 0x3D;
constexpr uint8_t kTsAdc = 0x3F;
constexpr uint8_t kTdieAdc = 0x41;
constexpr uint8_t kPartInfo = 0x48;

constexpr uint8_t kRegRst = 1u << 6;          // 0x09
constexpr uint8_t kItermMask = 0x1F;          // 0x09, 40 mA steps
constexpr uint8_t kEnChg = 1u << 5;           // 0x0F
constexpr uint8_t kWdRst = 1u << 3;           // 0x10
constexpr uint8_t kAdcEn = 1u << 7;           // 0x2E
constexpr uint8_t kVbusPresent = 1u << 0;     // 0x1B status, 0x22 flag
constexpr uint8_t kPowerGood = 1u << 3;       // 0x1B status, 0x22 flag
constexpr uint8_t kVbatPresent = 1u << 0;     // 0x1D status
constexpr uint8_t kVbatPresentFlag = 1u << 1; // 0x23
constexpr uint8_t kChargeFlag = 1u << 7;      // 0x23
constexpr uint8_t kChgStatPos = 5;            // 0x1C
constexpr uint8_t kVbusStatPos = 1;           // 0x1C
constexpr uint8_t kVbusStatUnknownAdaptor = 5;

constexpr uint8_t kChgNotCharging = 0;
constexpr uint8_t kChgPre = 2;
constexpr uint8_t kChgFast = 3;
constexpr uint8_t kChgTaper = 4;
constexpr uint8_t kChgTermination = 7;

// Below this open-circuit voltage, charging_ma answers the fixed precharge current and charge_stat
// answers precharge.
constexpr uint32_t kPrechargeBelowMv = 3000; // VBATLOWV
constexpr uint32_t kPrechargeMa = 120;       // IPRECHG default
constexpr uint32_t kSysMinMv = 3500;         // VSYSMIN for one cell
constexpr double kEfficiency = 0.9;
// ADC scales: a result is the value divided by its step, so a die temperature of 25 °C reads 50.
constexpr double kTsStep = 0.0976563; // % per bit
constexpr double kTdieStep = 0.5;     // °C per bit

} // namespace

Bq25798::Bq25798(const ChargerScenario& scenario)
    : I2cRegisterDevice(kRegisterCount), scenario_(scenario),
      battery_(scenario.battery_mv, scenario.capacity_mah, scenario.resistance_mohm) {
    // The line is released high, so it idles at the board's pull-up until pulse_interrupt drives
    // it low.
    interrupt_pin_.set_drive(Drive::open_drain);
    interrupt_pin_.set_output(true);
    reset_scenario(scenario);
}

Bq25798::~Bq25798() {
    cancel(interrupt_event_);
    cancel(stop_answering_event_);
}

void Bq25798::reset_scenario(const ChargerScenario& scenario) {
    scenario_ = scenario;
    battery_ = Battery(scenario.battery_mv, scenario.capacity_mah, scenario.resistance_mohm);
    input_connected_ = scenario.input_connected;
    vbus_mv_ = scenario.vbus_mv;
    battery_present_ = scenario.battery_present;
    load_ma_ = scenario.load_ma;
    last_update_ = now();
    faults() = {};
    faults().nack_address = !scenario.present;
    cancel(stop_answering_event_);
    stop_answering_event_ = 0;
    // A zero delay means the charger keeps answering; otherwise the event id is kept so a later
    // reset or the destructor cancels the pending change.
    if (scenario.stops_answering_after_ns != 0) {
        stop_answering_event_ = schedule_after(scenario.stops_answering_after_ns, [this] {
            stop_answering_event_ = 0;
            set_answering(false);
        });
    }
    load_defaults();
    // Takes the starting status as the baseline, so the first advance() raises no charge flag for
    // the state the scenario began in.
    last_charge_stat_ = charge_stat();
}

void Bq25798::load_defaults() {
    // Every register is cleared before the non-zero defaults are written, so flags, masks and ADC
    // results read 0 after a reset.
    for (size_t reg = 0; reg < register_count(); ++reg) {
        poke(static_cast<uint8_t>(reg), 0);
    }
    // Word registers count in 10 mV or 10 mA units (420 is 4200 mV), and ITERM counts in 40 mA
    // steps (5 is 200 mA).
    set_word(kVreg, 420);     // 4.2 V for one cell
    set_word(kIchg, 100);     // 1 A
    set_word(kIindpm, 300);   // 3 A
    poke(kTermination, 0x05); // ITERM 200 mA
    poke(kControl0, 0xA2);    // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    poke(kControl1, 0x85);    // VAC_OVP, watchdog 40 s
    poke(kControl2, 0x40);    // AUTO_INDET_EN
    poke(kPartInfo, kPartInformation);
}

// Each word register is big-endian: the high byte at `reg`, the low byte at `reg + 1`.
uint16_t Bq25798::word(uint8_t reg) const {
    return static_cast<uint16_t>((peek(reg) << 8) | peek(reg + 1));
}

void Bq25798::set_word(uint8_t reg, uint16_t value) {
    poke(reg, static_cast<uint8_t>(value >> 8));
    poke(reg + 1, static_cast<uint8_t>(value & 0xFF));
}

// The charge current is the smallest of ICHG, what the input supplies after the load, and what the
// gap to VREG drives through the cell's resistance. For example, VBUS 5000 mV at the default 3000
// mA limit gives 13500 mW; at 3700 mV that is 3648 mA, or 3448 mA after a 200 mA load. The taper
// term through 100 mΩ is (4200 − 3700) / 0.1 = 5000 mA, so ICHG's 1000 mA wins.
int32_t Bq25798::charging_ma() const {
    if (!input_connected_ || !battery_present_ || (peek(kControl0) & kEnChg) == 0) {
        return 0;
    }
    const double vreg_mv = (word(kVreg) & 0x7FF) * 10.0;
    const double ichg_ma = (word(kIchg) & 0x1FF) * 10.0;
    const double iindpm_ma = (word(kIindpm) & 0x1FF) * 10.0;
    const double open_mv = battery_.open_circuit_mv();
    if (open_mv < kPrechargeBelowMv) {
        return kPrechargeMa;
    }
    // What the input lets through after the system's load, converted to the battery's voltage.
    const double input_mw = iindpm_ma * vbus_mv_ / 1000.0 * kEfficiency;
    const double available_ma = std::max(0.0, input_mw * 1000.0 / open_mv - load_ma_);
    // Constant voltage at VREG: the current the cell takes through its resistance.
    const double taper_ma =
        std::max(0.0, (vreg_mv - open_mv) / (battery_.resistance_mohm() / 1000.0));
    return static_cast<int32_t>(std::min({ichg_ma, available_ma, taper_ma}));
}

uint8_t Bq25798::charge_stat() const {
    if (!input_connected_ || !battery_present_ || (peek(kControl0) & kEnChg) == 0) {
        return kChgNotCharging;
    }
    const int32_t current = charging_ma();
    const int32_t iterm_ma = (peek(kTermination) & kItermMask) * 40;
    // Precharge is tested before termination because the 120 mA precharge current is below the
    // default 200 mA ITERM and would otherwise read as termination.
    if (battery_.open_circuit_mv() < kPrechargeBelowMv) {
        return kChgPre;
    }
    if (current < iterm_ma) {
        return kChgTermination;
    }
    const int32_t ichg_ma = (word(kIchg) & 0x1FF) * 10;
    // Taper requires both a current below ICHG and a cell above 4000 mV; a current limited by the
    // input on a lower cell reports fast charge.
    return current < ichg_ma && battery_.open_circuit_mv() > 4000 ? kChgTaper : kChgFast;
}

int32_t Bq25798::battery_ma() {
    advance();
    if (!battery_present_) {
        return 0;
    }
    // Without input, the battery alone carries the system load, reported as a negative
    // (discharging) current.
    return input_connected_ ? charging_ma() : -static_cast<int32_t>(load_ma_);
}

uint32_t Bq25798::battery_mv() {
    advance();
    // battery_ma() advances again, but at the same instant, so the battery does not run twice.
    return battery_present_ ? static_cast<uint32_t>(std::lround(battery_.terminal_mv(battery_ma())))
                            : 0;
}

uint8_t Bq25798::charge_status() {
    advance();
    return charge_stat();
}

void Bq25798::advance() {
    const Nanoseconds at = now();
    // last_update_ moves forward even without a battery, so time spent with the battery removed is
    // never charged or drained later.
    if (at > last_update_ && battery_present_) {
        battery_.run(
            input_connected_ ? charging_ma() : -static_cast<int32_t>(load_ma_), at - last_update_
        );
    }
    last_update_ = at;
    const uint8_t stat = charge_stat();
    if (stat != last_charge_stat_) {
        last_charge_stat_ = stat;
        raise_flag(kFlag1, kChargeFlag);
    }
}

void Bq25798::refresh() {
    advance();
    poke(kStatus0, input_connected_ ? (kVbusPresent | kPowerGood) : 0);
    poke(
        kStatus1,
        static_cast<uint8_t>(
            (charge_stat() << kChgStatPos) |
            (input_connected_ ? kVbusStatUnknownAdaptor << kVbusStatPos : 0)
        )
    );
    poke(kStatus2, battery_present_ ? kVbatPresent : 0);
    // Status registers are updated on every refresh; the ADC results only when ADC_EN is set.
    if ((peek(kAdcControl) & kAdcEn) == 0) {
        return; // the results keep their last conversion
    }
    const int32_t ibat = battery_ma();
    const uint32_t vbat = battery_mv();
    // With input present, VSYS is held at or above VSYSMIN; on battery alone it follows the
    // battery.
    const uint32_t vsys = input_connected_ ? std::max(vbat, kSysMinMv) : vbat;
    // Input current is the power into a charging battery plus the load at VSYS, divided by the
    // efficiency and VBUS. For example, 1000 mA and 200 mA both at 3800 mV from 5000 mV gives 4
    // 560 000 / 4500 ≈ 1013 mA.
    const double ibus =
        input_connected_ ? (std::max(ibat, 0) * vbat + load_ma_ * vsys) / (kEfficiency * vbus_mv_)
                         : 0.0;
    set_word(kIbusAdc, static_cast<uint16_t>(std::lround(ibus)));
    // A discharge is stored as a 16-bit two's complement value: −200 mA reads 0xFF38.
    set_word(kIbatAdc, static_cast<uint16_t>(static_cast<int16_t>(ibat)));
    set_word(kVbusAdc, static_cast<uint16_t>(input_connected_ ? vbus_mv_ : 0));
    set_word(kVac1Adc, static_cast<uint16_t>(input_connected_ ? vbus_mv_ : 0));
    set_word(kVbatAdc, static_cast<uint16_t>(vbat));
    set_word(kVsysAdc, static_cast<uint16_t>(vsys));
    set_word(kTsAdc, static_cast<uint16_t>(std::lround(scenario_.thermistor_percent / kTsStep)));
    set_word(
        kTdieAdc,
        static_cast<uint16_t>(
            static_cast<int16_t>(std::lround(scenario_.die_temperature_c / kTdieStep))
        )
    );
}

bool Bq25798::i2c_start(bool read) {
    // A charger that does not answer its address is not refreshed, so it neither advances nor
    // raises flags.
    if (read && !faults().nack_address) {
        refresh(); // a read transaction sees one consistent picture
    }
    return I2cRegisterDevice::i2c_start(read);
}

uint8_t Bq25798::on_read(uint8_t reg) {
    const uint8_t value = peek(reg);
    if (reg >= kFlag0 && reg <= kFlag3) {
        poke(reg, 0); // flags clear when read
    }
    return value;
}

void Bq25798::on_written(uint8_t reg, uint8_t value) {
    advance(); // the battery ran at the old settings until now
    // REG_RST in register 0x09 reloads every default and takes the resulting status as the new
    // baseline without raising a flag.
    if (reg == kTermination && (value & kRegRst) != 0) {
        load_defaults();
        last_charge_stat_ = charge_stat();
        return;
    }
    if (reg == kControl1) {
        poke(reg, value & ~kWdRst); // WD_RST clears itself
    }
    if (reg >= kFlag0 && reg <= kFlag3) {
        poke(reg, 0); // flags are read-only
    }
}

void Bq25798::raise_flag(uint8_t flag_reg, uint8_t bit) {
    poke(flag_reg, peek(flag_reg) | bit);
    // Each mask register sits at the same offset from 0x28 as its flag from 0x22, so flag 0x23
    // uses mask 0x29. A set mask bit keeps the flag but gives no pulse.
    const uint8_t mask = peek(static_cast<uint8_t>(kMask0 + (flag_reg - kFlag0)));
    if ((mask & bit) == 0) {
        pulse_interrupt();
    }
}

void Bq25798::pulse_interrupt() {
    // Only one pulse is driven at a time; a flag raised while the line is already low shares that
    // pulse and is not counted again.
    if (interrupt_event_ != 0) {
        return; // a pulse is under way
    }
    ++interrupt_pulses_;
    interrupt_pin_.set_output(false);
    interrupt_event_ = schedule_after(kInterruptPulseNs, [this] {
        interrupt_event_ = 0;
        interrupt_pin_.set_output(true);
    });
}

void Bq25798::set_input(bool connected, uint32_t vbus_mv) {
    // The battery runs on the old input up to now; the second advance() sees the new input's
    // charge status.
    advance();
    const bool changed = connected != input_connected_;
    input_connected_ = connected;
    vbus_mv_ = vbus_mv;
    if (changed) {
        raise_flag(kFlag0, kVbusPresent);
    }
    advance(); // a new charge status raises its own flag
}

void Bq25798::set_battery_present(bool present) {
    advance();
    if (present != battery_present_) {
        battery_present_ = present;
        raise_flag(kFlag1, kVbatPresentFlag);
    }
    advance();
}

void Bq25798::set_battery_mv(uint32_t open_circuit_mv) {
    advance();
    // The new battery keeps the scenario's capacity and resistance, and its charge is derived from
    // the given voltage.
    battery_ = Battery(open_circuit_mv, scenario_.capacity_mah, scenario_.resistance_mohm);
    advance();
}

void Bq25798::set_load(uint32_t load_ma) {
    // The new load takes effect at the next advance(); the time before it ran at the old load.
    advance();
    load_ma_ = load_ma;
}

void Bq25798::set_answering(bool answering) {
    // This is the same fault an absent charger starts with, and it is also what the scheduled
    // stop-answering event sets.
    faults().nack_address = !answering;
}

} // namespace sim
