// The BQ25798 driver against the board's charger model: identification, the configuration
// writes in order, the status, flag and ADC reads with the battery and input behind the
// charger, the limits and switches, a charger that does not answer, and out-of-range limits.

#include <lib/drivers/bq25798/bq25798.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "i2c_bench.h"
#include "kernel_test.h"

namespace {

using Write = sim::I2cRegisterDevice::Write;
// The exit code a failed kovi_check is expected to end the process with, matched by the misuse
// test.
constexpr int halt_exit_code = 3;
auto* const h = &kovi_hal_i2c_handle_1;

// Each bench gets a fresh board whose charger model is built from this scenario; a default
// scenario is a present charger.
sim::BoardOptions with_charger(const sim::ChargerScenario& scenario) {
    sim::BoardOptions options;
    options.charger = scenario;
    return options;
}

class Bq25798Test : public ::testing::Test {
  protected:
    // bench_ is constructed before this body runs, so the bus is acquired only once the board
    // exists. Members are destroyed after the destructor body, so it is also released before the
    // board goes away.
    explicit Bq25798Test(const sim::ChargerScenario& scenario = {})
        : bench_(with_charger(scenario)) {
        kovi_hal_i2c_acquire(h);
    }
    ~Bq25798Test() override { kovi_hal_i2c_release(h); }

    sim::Bq25798& charger() { return bench_.board().charger(); }

    i2c_test::I2cBench bench_;
};

TEST_F(Bq25798Test, InitIdentifiesThePartAndLogsIt) {
    core_test::LogCapture log;
    EXPECT_TRUE(bq25798_init(h));
    EXPECT_NE(log.text().find("ret: 1 pn: 3 rev: 1"), std::string::npos) << log.text();
    log.clear();
    // After this poke, init must answer false even though the read itself succeeds, as the logged
    // "ret: 1" shows.
    charger().poke(0x48, 0x11); // part number 2: another charger of the family
    EXPECT_FALSE(bq25798_init(h));
    EXPECT_NE(log.text().find("ret: 1 pn: 2 rev: 1"), std::string::npos) << log.text();
}

TEST_F(Bq25798Test, TheConfigurationIsWrittenInOrder) {
    charger().clear_writes();
    EXPECT_TRUE(bq25798_set_cfg(h));
    // The input current limit spans 0x06 and 0x07 as a big-endian count of 10 mA steps: 0x0032 is
    // 50, which gives 500 mA.
    const std::vector<Write> expected = {
        {0x10, 0x88}, // WD_RST set, WATCHDOG off, VAC_OVP kept from the default 0x85
        {0x28, 0xFE},
        {0x29, 0xFF},
        {0x2A, 0xFF},
        {0x2B, 0xFF},
        {0x2E, 0x80},
        {0x11, 0x00},
        {0x12, 0x10}, // PFM_FWD_DIS
        {0x14, 0xA0}, // SFET_PRESENT, EN_IBAT, EN_EXTILIM clear
        {0x17, 0x72},
        {0x18, 0x34},
        {0x06, 0x00},
        {0x07, 0x32}, // 500 mA
    };
    EXPECT_EQ(charger().writes(), expected);
    // The charger model drops WD_RST after it is written, so the register reads back without it.
    EXPECT_EQ(charger().peek(0x10) & 0x08, 0) << "WD_RST clears itself";
}

struct LimitCase {
    const char* name;
    std::function<bool()> call;
    std::vector<Write> writes;
};

// The cases run in order on one charger, so state left by one case carries into the next; only the
// writes each case makes are compared.
TEST_F(Bq25798Test, LimitsAndSwitchesWriteTheirFields) {
    charger().poke(0x11, 0xA8); // bits 3..7 are kept by the power switch
    // Each limit is written as a big-endian count of 10-unit steps, for example 3000 mA becomes
    // 300 (0x012C) and 4200 mV becomes 420 (0x01A4). The two charge_enable writes differ only in
    // 0x20, and power off turns the low three bits of 0x11 from 0 to 5 while keeping the 0xA8 set
    // by the poke.
    const std::vector<LimitCase> cases = {
        {"input current 3000 mA",
         [] { return bq25798_set_input_current_limit(h, 3000); },
         {{0x06, 0x01}, {0x07, 0x2C}}},
        {"charge current 1500 mA",
         [] { return bq25798_set_charge_current_limit(h, 1500); },
         {{0x03, 0x00}, {0x04, 0x96}}},
        {"charge voltage 4200 mV",
         [] { return bq25798_set_charge_voltage_limit(h, 4200); },
         {{0x01, 0x01}, {0x02, 0xA4}}},
        {"charging off keeps the other bits",
         [] { return bq25798_charge_enable(h, false); },
         {{0x0F, 0x82}}},
        {"charging on", [] { return bq25798_charge_enable(h, true); }, {{0x0F, 0xA2}}},
        {"ADC off", [] { return bq25798_adc_enable(h, false); }, {{0x2E, 0x00}}},
        {"power off: SDRV_CTRL 2 with SDRV_DLY",
         [] { return bq25798_power_switch(h, Bq25798PowerOff); },
         {{0x11, 0xAD}}},
        {"reset", [] { return bq25798_reset(h); }, {{0x09, 0x40}}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        charger().clear_writes();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(charger().writes(), c.writes);
    }
}

TEST_F(Bq25798Test, StatusAndAdcFollowTheBatteryAndInput) {
    ASSERT_TRUE(bq25798_set_cfg(h));
    Bq25798ChargerStatus status{};
    ASSERT_TRUE(bq25798_get_charger_status(h, &status));
    EXPECT_EQ(status.vbus_present, 0);
    EXPECT_EQ(status.vbat_present_stat, 1);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
    Bq25798AdcValues adc{};
    ASSERT_TRUE(bq25798_get_adc_values(h, &adc));
    EXPECT_EQ(adc.bat_v, 3800);
    EXPECT_EQ(adc.bat_i, 0);
    EXPECT_EQ(adc.usb_v, 0);
    EXPECT_FLOAT_EQ(adc.temp_charger, 35.0f);
    EXPECT_NEAR(adc.temp_bat_pct, 50.0f, 0.1f);

    charger().set_input(true, 5000);
    // The input is connected before the flags are read, so the first read reports VBUS arriving.
    ASSERT_TRUE(bq25798_set_charge_current_limit(h, 1500));
    uint32_t flags = 0;
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_NE(flags & 1u, 0u) << "VBUS present flag";
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_EQ(flags, 0u) << "flags clear when read";
    ASSERT_TRUE(bq25798_get_charger_status(h, &status));
    EXPECT_EQ(status.vbus_present, 1);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    ASSERT_TRUE(bq25798_get_adc_values(h, &adc));
    EXPECT_EQ(adc.usb_v, 5000);
    // 500 mA at 5 V through 90 % is 2250 mW: 592 mA into a 3.8 V cell, below the 1.5 A limit.
    EXPECT_EQ(adc.bat_i, 592);
    // 592 mA across 100 mΩ is 59.2 mV, which truncates to 59.
    EXPECT_EQ(adc.bat_v, 3800 + 59) << "the charge current through 100 mΩ";

    // The charger model keeps charging while the kernel delay runs, so the battery voltage must
    // rise over the minute.
    vTaskDelay(pdMS_TO_TICKS(60'000)); // a minute of charging
    Bq25798AdcValues later{};
    ASSERT_TRUE(bq25798_get_adc_values(h, &later));
    EXPECT_GT(later.bat_v, adc.bat_v) << "the battery charged";
}

TEST(Bq25798DieTemperature, ReadingsAreSignedHalfDegrees) {
    const std::vector<double> temperatures = {35.0, 0.0, -0.5, -10.0, -40.0, 150.0};
    // -0.5 checks both the sign and the half-degree resolution; -40 and 150 check the ends of the
    // range.
    for (const double celsius : temperatures) {
        SCOPED_TRACE(celsius);
        sim::ChargerScenario scenario;
        scenario.die_temperature_c = celsius;
        // A new bench per temperature, because the die temperature is fixed when the scenario
        // builds the charger.
        i2c_test::I2cBench bench(with_charger(scenario));
        kovi_hal_i2c_acquire(h);
        ASSERT_TRUE(bq25798_adc_enable(h, true));
        Bq25798AdcValues adc{};
        EXPECT_TRUE(bq25798_get_adc_values(h, &adc));
        EXPECT_FLOAT_EQ(adc.temp_charger, static_cast<float>(celsius));
        kovi_hal_i2c_release(h);
    }
}

// Each output holds a marker value before its call, so a failed read is shown to leave it
// unchanged.
TEST(Bq25798Absent, EveryOperationAnswersFalseAndLeavesTheOutputAlone) {
    sim::ChargerScenario absent;
    absent.present = false;
    i2c_test::I2cBench bench(with_charger(absent));
    kovi_hal_i2c_acquire(h);
    EXPECT_FALSE(bq25798_init(h));
    Bq25798AdcValues adc{};
    adc.bat_v = 1234;
    EXPECT_FALSE(bq25798_get_adc_values(h, &adc));
    EXPECT_EQ(adc.bat_v, 1234);
    uint32_t flags = 0xABCD;
    EXPECT_FALSE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_EQ(flags, 0xABCDu);
    EXPECT_FALSE(bq25798_charge_enable(h, true));
    EXPECT_TRUE(bq25798_set_cfg(h)) << "the configuration answers true whatever the bus did";
    // No write reaches the absent charger, even though set_cfg reports success.
    EXPECT_TRUE(bench.board().charger().writes().empty());
    kovi_hal_i2c_release(h);
}

// Each call must stop the process through kovi_check instead of returning.
TEST(Bq25798Misuse, LimitsOutOfRangeAndNullPointersStop) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"input current 3310 mA", [] { bq25798_set_input_current_limit(h, 3310); }},
        {"charge current 5010 mA", [] { bq25798_set_charge_current_limit(h, 5010); }},
        {"charge voltage 4210 mV", [] { bq25798_set_charge_voltage_limit(h, 4210); }},
        {"power mode 4", [] { bq25798_power_switch(h, static_cast<Bq25798PowerMode>(4)); }},
        {"null status", [] { bq25798_get_charger_status(h, nullptr); }},
        {"null handle", [] { bq25798_reset(nullptr); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        // EXPECT_EXIT runs the block in a child process, so the bench is built inside it. Logging
        // goes to stderr so that the "kovi_check failed" message can be matched there.
        EXPECT_EXIT(
            {
                i2c_test::I2cBench bench;
                core_test::log_to_stderr();
                kovi_hal_i2c_acquire(h);
                call();
            },
            testing::ExitedWithCode(halt_exit_code),
            "kovi_check failed"
        );
    }
}

} // namespace
