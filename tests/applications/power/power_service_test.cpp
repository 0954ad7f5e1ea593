// The power service against the board's charger model: the start-up's configuration writes in
// order, the charger absent or falling silent, the filtered voltage, the battery state with its
// hysteresis and events, the charge estimate's tables, the charger's interrupt and the requests.

#include "power_bench.h"

#include <core/log.h>

#include <string>
#include <vector>

namespace {

using power_test::PowerBench;
using Write = sim::I2cRegisterDevice::Write;
using Events = std::vector<uint8_t>;

/// Whether `lines` appear in `log` in this order.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts just past the end of the previous match, so the lines must appear in
    // order and cannot share characters; the failure message names the first missing line and
    // prints the whole log.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << line << "\" missing (in order) in:\n"
                                                 << log;
        }
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Each search restarts one character past the previous hit, so overlapping occurrences are counted
// too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Sixteen-bit limits go out as two single-byte writes, high register first: 0x0032 is 50 steps of
// 10 mA (500 mA), 0x0096 is 1500 mA, and 0x01A4 is 420 steps of 10 mV (4200 mV).
TEST(PowerStartUp, ConfiguresTheChargerInOrderAndFindsTheBattery) {
    core_test::LogCapture log;
    PowerBench bench;
    const std::vector<Write> expected = {
        {0x09, 0x40}, // REG_RST
        {0x10, 0x88}, // WD_RST, watchdog off (VAC_OVP kept from the reset value 0x85)
        {0x28, 0xFE}, // only VBUS-present changes interrupt
        {0x29, 0xFF},
        {0x2A, 0xFF},
        {0x2B, 0xFF},
        {0x2E, 0x80}, // ADC on, continuous
        {0x11, 0x00},
        {0x12, 0x10}, // PFM_FWD_DIS
        {0x14, 0xA0}, // SFET_PRESENT, EN_IBAT, EN_EXTILIM clear
        {0x17, 0x72},
        {0x18, 0x34},
        {0x06, 0x00}, // input current limit 500 mA
        {0x07, 0x32},
        {0x03, 0x00}, // charge current limit 1500 mA
        {0x04, 0x96},
        {0x01, 0x01}, // charge voltage limit 4200 mV
        {0x02, 0xA4},
    };
    EXPECT_EQ(bench.charger().writes(), expected);
    EXPECT_TRUE(in_order(
        log.text(),
        {"Configuring interrupt source",
         "Initializing charger",
         "ret: 1 pn: 3 rev: 1",
         "Charger is ready",
         "Battery is present"}
    ));
    // Start-up publishes only BatteryPresent; a battery state change here would add further
    // events.
    EXPECT_EQ(bench.events(), Events{PowerEventBatteryPresent});
    EXPECT_TRUE(power_is_battery_ready(bench.power()));
    EXPECT_FALSE(bench.usb_connected());
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateNormal);
}

// With no charger on the bus, the identity read gives zeros, an error-level line is logged, and
// only BatteryNotPresent is published.
TEST(PowerStartUp, AnAbsentChargerIsReportedAndNoFailedReadIsActedOn) {
    core_test::LogCapture log;
    sim::ChargerScenario absent;
    absent.present = false;
    PowerBench bench(absent);
    EXPECT_TRUE(
        in_order(log.text(), {"ret: 0 pn: 0 rev: 0", "Charger is absent", "Battery is not present"})
    );
    EXPECT_NE(log.text().find("[E][Power]"), std::string::npos) << log.text();
    EXPECT_EQ(bench.events(), Events{PowerEventBatteryNotPresent});

    // Five more samples must log the read failure once and leave voltage, charge, readiness and
    // the Normal state as they were, so a failed read is never taken as 0 mV.
    bench.let_sample(5);
    EXPECT_EQ(count(log.text(), "Charger read failed, samples skipped"), 1u)
        << "said once, not every second";
    EXPECT_EQ(bench.events(), Events{PowerEventBatteryNotPresent});
    const PowerInfo info = bench.info();
    EXPECT_EQ(info.voltage_battery, 0.0f);
    EXPECT_EQ(info.charge, 0);
    EXPECT_FALSE(power_is_battery_ready(bench.power()));
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateNormal);
}

// While the charger is silent, a critical voltage and a removed battery must go unseen: values,
// state, readiness and events stay frozen. Only the first sample after it answers again logs that
// and publishes BatteryNotPresent.
TEST(PowerSampling, AChargerThatStopsAnsweringChangesNothingUntilItAnswersAgain) {
    core_test::LogCapture log;
    PowerBench bench;
    bench.let_sample(2);
    const PowerInfo before = bench.info();
    ASSERT_EQ(before.voltage_battery, 3800.0f);
    bench.clear_events();

    bench.charger().set_answering(false);
    bench.charger().set_battery_mv(3000); // critical, were it read
    bench.charger().set_battery_present(false);
    bench.let_sample(10);
    const PowerInfo silent = bench.info();
    EXPECT_EQ(silent.voltage_battery, before.voltage_battery);
    EXPECT_EQ(silent.charge, before.charge);
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateNormal);
    EXPECT_TRUE(bench.power()->state.battery_ready);
    EXPECT_TRUE(bench.events().empty());
    EXPECT_EQ(count(log.text(), "Charger read failed, samples skipped"), 1u);

    bench.charger().set_answering(true);
    bench.let_sample();
    EXPECT_NE(log.text().find("Charger answers again"), std::string::npos);
    EXPECT_EQ(bench.events().front(), PowerEventBatteryNotPresent);
    EXPECT_FALSE(power_is_battery_ready(bench.power()));
}

// The first sample replaces the zero outright; after that each sample moves the value by a tenth
// of the gap: 3800 + (3700 − 3800)/10 = 3790, then 3790 − 9 = 3781, then 3781 + (4000 − 3781)/10 =
// 3802.9.
TEST(PowerSampling, TheFirstSampleIsTakenAsItIsAndLaterOnesMoveItByATenth) {
    sim::ChargerScenario scenario;
    scenario.battery_mv = 3800;
    PowerBench bench(scenario);
    EXPECT_EQ(bench.info().voltage_battery, 0.0f) << "no sample before the first second";
    bench.let_sample();
    EXPECT_FLOAT_EQ(bench.info().voltage_battery, 3800.0f);
    bench.charger().set_battery_mv(3700);
    bench.let_sample();
    EXPECT_FLOAT_EQ(bench.info().voltage_battery, 3790.0f);
    bench.let_sample();
    EXPECT_FLOAT_EQ(bench.info().voltage_battery, 3781.0f);
    bench.charger().set_battery_mv(4000);
    bench.let_sample();
    EXPECT_FLOAT_EQ(bench.info().voltage_battery, 3802.9f);
}

// At 3250 mV the state drops to Low after one sample. At 3400 mV, even after 30 samples, it stays
// Low, since leaving Low needs more than 3500 mV.
TEST(PowerSampling, TheBatteryStateFollowsTheFilteredVoltage) {
    sim::ChargerScenario scenario;
    scenario.battery_mv = 3250;
    PowerBench bench(scenario);
    bench.let_sample();
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateLow);
    EXPECT_EQ(
        bench.battery_state_events(),
        (Events{PowerEventBatteryNormalStop, PowerEventBatteryLowStart})
    );

    bench.clear_events();
    bench.charger().set_battery_mv(3400);
    bench.let_sample(30);
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateLow);
    EXPECT_TRUE(bench.battery_state_events().empty());

    // Towards 3600 mV the filtered voltage rises by a tenth of the gap a second; the state
    // turns Normal at the first sample whose whole millivolts are above 3500, not before.
    bench.charger().set_battery_mv(3600);
    // Checks every sample until the state turns Normal; the cap of 60 samples is only a bound, far
    // past the few samples the filter needs to cross 3500 mV.
    for (int sample = 1; sample <= 60 && bench.power()->battery_state == PowerBatteryStateLow;
         ++sample) {
        bench.let_sample();
        const auto millivolts = static_cast<uint32_t>(bench.info().voltage_battery);
        SCOPED_TRACE(sample);
        EXPECT_EQ(
            bench.power()->battery_state,
            millivolts > 3500 ? PowerBatteryStateNormal : PowerBatteryStateLow
        ) << millivolts;
    }
    EXPECT_EQ(bench.power()->battery_state, PowerBatteryStateNormal);
    EXPECT_EQ(
        bench.battery_state_events(),
        (Events{PowerEventBatteryLowStop, PowerEventBatteryNormalStart})
    );
}

// One transition: the starting state, the voltage and charging flag passed in, the state expected
// afterwards, and the events published, in order.
struct StateCase {
    PowerBatteryState from;
    uint32_t voltage_mv;
    bool charging;
    PowerBatteryState to;
    Events events;
};

// Subscriber callback: the message is a PowerEvent and the context is the Events vector, so each
// published event type is appended in order.
void record(const void* message, void* context) {
    static_cast<Events*>(context)->push_back(static_cast<const PowerEvent*>(message)->type);
}

// Thresholds with hysteresis: Normal falls to Low below 3300 and to Critical below 3100; Low
// returns to Normal only above 3500; Critical rises to Low above 3300. When charging, Low and
// Critical go straight to Normal, and Normal stays Normal even at 3000. Each move publishes the
// old state's Stop, then the new state's Start.
TEST(PowerBatteryState, MovesWithHysteresisAndPublishesStopThenStart) {
    constexpr auto normal = PowerBatteryStateNormal;
    constexpr auto low = PowerBatteryStateLow;
    constexpr auto critical = PowerBatteryStateCritical;
    const Events normal_to_low = {PowerEventBatteryNormalStop, PowerEventBatteryLowStart};
    const Events low_to_normal = {PowerEventBatteryLowStop, PowerEventBatteryNormalStart};
    const std::vector<StateCase> cases = {
        {normal, 3300, false, normal, {}},
        {normal, 3299, false, low, normal_to_low},
        {normal, 3250, false, low, normal_to_low},
        {normal, 3100, false, low, normal_to_low},
        {normal,
         3099,
         false,
         critical,
         {PowerEventBatteryNormalStop, PowerEventBatteryCriticalStart}},
        {low, 3400, false, low, {}},
        {low, 3500, false, low, {}},
        {low, 3501, false, normal, low_to_normal},
        {low, 3100, false, low, {}},
        {low, 3099, false, critical, {PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}},
        {critical, 3300, false, critical, {}},
        {critical, 3301, false, low, {PowerEventBatteryCriticalStop, PowerEventBatteryLowStart}},
        {critical, 3500, false, low, {PowerEventBatteryCriticalStop, PowerEventBatteryLowStart}},
        {critical,
         3501,
         false,
         normal,
         {PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}},
        {critical,
         2900,
         true,
         normal,
         {PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}},
        {low, 3200, true, normal, low_to_normal},
        {normal, 3000, true, normal, {}},
    };
    // The runtime must exist before the pubsub is allocated. Only event_pubsub is set on this
    // zeroed Power, and the same object and subscription serve every row; events are cleared
    // before each.
    core_test::ensure_runtime();
    Power power{};
    power.event_pubsub = kovi_pubsub_alloc();
    Events events;
    KoviPubSubSubscription* subscription =
        kovi_pubsub_subscribe(power.event_pubsub, record, &events);
    for (const StateCase& c : cases) {
        SCOPED_TRACE(
            std::string(power_battery_state_to_string(c.from)) + " at " +
            std::to_string(c.voltage_mv) + (c.charging ? " mV charging" : " mV")
        );
        power.battery_state = c.from;
        events.clear();
        power_process_battery_state(&power, c.voltage_mv, c.charging);
        EXPECT_EQ(power.battery_state, c.to);
        EXPECT_EQ(events, c.events);
    }
    kovi_pubsub_unsubscribe(power.event_pubsub, subscription);
    kovi_pubsub_free(power.event_pubsub);
}

// Any value outside the three states, such as 3, gives "Unknown".
TEST(PowerBatteryState, Names) {
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateNormal), "Normal");
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateLow), "Low");
    EXPECT_STREQ(power_battery_state_to_string(PowerBatteryStateCritical), "Critical");
    EXPECT_STREQ(power_battery_state_to_string(static_cast<PowerBatteryState>(3)), "Unknown");
}

struct ChargeCase {
    const char* name;
    float voltage_mv;
    int32_t current_ma;
    bool charging;
    uint8_t percent;
};

// The sign of the current, together with the charging flag, picks the load or the charge tables.
// 300 and 2500 mA select a table each, and currents between them interpolate. Results are
// truncated: 67.66 gives 67, and 50 + 5 × 23/43 = 52.67 gives 52. Extrapolation above 100 stops at
// 100.
TEST(PowerBatteryCharge, EstimatesFromTheTables) {
    const std::vector<ChargeCase> cases = {
        // 3799 and 3835 are entries 12 and 13 of the low-load table: 60 + 5 × 1 / 36.
        {"300 mA load: the low-load table", 3800, -300, false, 60},
        {"an entry exactly", 3799, -300, false, 60},
        // The high-load table has 3798 and 3853 at 75 and 80 %: 75 + 5 × 2 / 55.
        {"2500 mA load: the high-load table", 3800, -2500, false, 75},
        // Half-way: 60.14 + (75.18 − 60.14) / 2.
        {"1400 mA load: half-way between them", 3800, -1400, false, 67},
        // Charging at 300 mA: the low-charge table has 3777 and 3820 at 50 and 55 %.
        {"300 mA charge: the low-charge table", 3800, 300, true, 52},
        // The high-charge table has 3799 and 3845 at 40 and 45 %.
        {"2500 mA charge: the high-charge table", 3800, 2500, true, 40},
        {"charging with no current uses the load tables", 3800, -300, true, 60},
        {"a charge current while not charging uses the load tables", 3800, 300, false, 60},
        {"at the first entry", 2600, -300, false, 0},
        {"below the first entry", 2000, -300, false, 0},
        {"above every entry", 4250, -300, false, 100},
        // Beyond 2500 mA the estimate extrapolates: 95.61 + (97.84 − 95.61) × 4700 / 2200.
        {"5000 mA extrapolates and stops at 100", 4100, -5000, false, 100},
        {"full charge table", 4300, 3000, true, 100},
    };
    // The estimate is a pure function of its three inputs, so no bench is needed.
    for (const ChargeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(power_get_battery_charge(c.voltage_mv, c.current_ma, c.charging), c.percent);
    }
}

/// Puts a VBUS state behind the charger without a VBUS flag or interrupt (its mask set while
/// the input changes), as a charger whose flag was already read would show it.
void set_input_quietly(sim::Bq25798& charger, bool connected) {
    const uint8_t mask = charger.peek(0x28);
    charger.poke(0x28, 0xFF);
    charger.set_input(connected, 5000);
    charger.poke(0x22, 0);
    charger.poke(0x23, 0);
    charger.poke(0x28, mask);
}

// The expected writes, events and connection state after one interrupt, with the flag lines the
// debug log must show in order.
struct InterruptCase {
    const char* name;
    bool vbus_present;
    uint32_t flags; // registers 0x22.. as one word, 0x22 low
    bool usb_connected_after;
    Events events;
    std::vector<Write> writes;
    std::vector<std::string> flag_lines;
};

// Only the VBUS flag (bit 0) with VBUS actually present connects USB, publishes the update and
// rewrites the 500 mA input limit. In every case the ADC register 0x2E is set to 0x80 last.
TEST(PowerInterrupt, ActsOnTheVbusFlagAndAlwaysReenablesTheAdc) {
    const std::vector<InterruptCase> cases = {
        {"VBUS flag with VBUS present",
         true,
         0x00000001,
         true,
         {PowerEventUsbConnectionStateUpdate},
         {{0x06, 0x00}, {0x07, 0x32}, {0x2E, 0x80}},
         {"Charger Interrupt flags: 00000001", "\tVbus present"}},
        {"charge status flag without bit 0",
         true,
         0x00008000,
         false,
         {},
         {{0x2E, 0x80}},
         {"Charger Interrupt flags: 00008000", "\tCharge status"}},
        {"VBUS flag without VBUS",
         false,
         0x10000201,
         false,
         {},
         {{0x2E, 0x80}},
         {"Charger Interrupt flags: 10000201",
          "\tVbus present",
          "\tVbat present",
          "\tVbat OTG low"}},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::LogCapture log;
        // Debug level is needed for the per-flag log lines; it goes back to Info at the end of
        // each row.
        kovi_log_set_level(KoviLogLevelDebug);
        PowerBench bench;
        // An open-drain pin held high on the charger's interrupt line, so the test can pull the
        // line low itself.
        sim::Pin line("test_charger_int");
        line.set_drive(sim::Drive::open_drain);
        line.set_output(true);
        bench.board().charger_interrupt().connect(line);
        bench.let_sample(); // half-way to the next sample
        set_input_quietly(bench.charger(), c.vbus_present);
        // Byte i of the word goes to register 0x22 + i; for 0x10000201 that is 0x01, 0x02, 0x00,
        // 0x10.
        for (uint8_t i = 0; i < 4; ++i) {
            bench.charger().poke(0x22 + i, static_cast<uint8_t>(c.flags >> (8 * i)));
        }
        // Clears writes, events and log after the setup, so only the interrupt's own effects are
        // compared.
        bench.charger().clear_writes();
        bench.clear_events();
        log.clear();

        // Pulls the line low for a millisecond and then releases it, waiting again before the
        // checks.
        line.set_output(false);
        kovi_delay_ms(1);
        line.set_output(true);
        kovi_delay_ms(1);

        EXPECT_EQ(bench.charger().writes(), c.writes);
        EXPECT_EQ(bench.events(), c.events);
        EXPECT_EQ(bench.usb_connected(), c.usb_connected_after);
        EXPECT_TRUE(in_order(log.text(), c.flag_lines));
        // Disconnects the pin so the next row's bench starts with its line unattached.
        bench.board().charger_interrupt().disconnect(line);
        kovi_log_set_level(KoviLogLevelInfo);
    }
}

// Disabling charge writes 0x0F alone, and a 1000 mA charge current writes 0x0064 (100 steps of 10
// mA) to 0x03/0x04. After the next sample, info reports both, with the start-up's 500 mA input
// limit unchanged.
TEST(PowerRequests, ChargerRequestsWriteTheirRegisters) {
    PowerBench bench;
    bench.charger().clear_writes();
    bool off = false;
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    message.param_bool = &off;
    bench.request(message);
    EXPECT_FALSE(bench.power()->charger_enabled);
    int32_t current = 1000;
    // Resets the message so the bool pointer from the previous request is not left in it.
    message = PowerMessage{};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &current;
    bench.request(message);
    EXPECT_EQ(bench.power()->charger_current_limit, 1000u);
    const std::vector<Write> expected = {
        {0x0F, 0x82}, // EN_CHG cleared, the reset value's other bits kept
        {0x03, 0x00},
        {0x04, 0x64},
    };
    EXPECT_EQ(bench.charger().writes(), expected);
    bench.let_sample();
    const PowerInfo info = bench.info();
    EXPECT_FALSE(info.charge_enabled);
    EXPECT_EQ(info.charge_ilim_battery, 1000u);
    EXPECT_EQ(info.charge_ilim_usb, 500u);
}

// Type 10 is outside the handled types: the process exits with code 3 and prints "kovi_check
// failed". Logging goes to stderr inside the child so EXPECT_EXIT can match that text.
TEST(PowerRequests, ATypeOutsideTheTableStops) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            PowerBench bench;
            PowerMessage message{};
            message.type = static_cast<PowerMessageType>(10);
            bench.request(message);
        },
        testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

} // namespace
