// The power service's side of USB PD against the charger model, with the sink's queue held back
// so that what the service asks of the sink is seen as it was posted: the sink started once the
// charger charges, the contract's log lines and capabilities, the step from 5 V to 9 V, the
// input current limit, and the PD request.

#include "power_bench.h"

#include <applications/services/power/usb_pd/power_usb_pd_i.h>
#include <core/log.h>
#include <core/mutex.h>

#include <string>
#include <vector>

namespace {

using power_test::PowerBench;
using Write = sim::I2cRegisterDevice::Write;

// Builds a fixed capability: the same millivolts as minimum and maximum, marked fixed, at the
// given object position.
constexpr PowerUsbPdCap fixed(uint8_t position, uint32_t mv, uint32_t ma) {
    return {mv, mv, ma, position, true};
}

/// The capabilities as the sink keeps them from a source's Source_Capabilities.
void offer(PowerBench& bench, uint32_t type_c_ma, const std::vector<PowerUsbPdCap>& caps) {
    PowerUsbPd* pd = bench.power()->usb_pd;
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    // Starts from a zeroed record so no capability or field left by an earlier offer survives;
    // then the passive Type-C current, CC line and selected object id are set to the values the
    // PdGetInfo checks below expect (1500, 1, 1).
    pd->caps = PowerUsbPdCapability{};
    pd->caps.passive_mode_current = type_c_ma;
    pd->caps.cc_line = 1;
    pd->caps.cap_id_current = 1;
    pd->caps.cap_number = static_cast<uint8_t>(caps.size());
    for (size_t i = 0; i < caps.size(); ++i) {
        pd->caps.cap[i] = caps[i];
    }
    kovi_mutex_release(pd->cap_mutex);
}

// One PD request as the sink receives it; the defaulted equality and the printer below let
// EXPECT_EQ compare whole vectors of them and show both sides on failure.
struct Request {
    uint32_t voltage_mv;
    uint32_t current_ma;
    bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& request) {
    return out << request.voltage_mv << " mV " << request.current_ma << " mA";
}

// Keeps only the Request events from the sink's queue, in posting order, so a Start or other event
// never counts and an empty result means no request was posted.
std::vector<Request> requests(const std::vector<PdMessage>& messages) {
    std::vector<Request> found;
    for (const PdMessage& message : messages) {
        if (message.event == PdEventIdRequest) {
            found.push_back({message.request_power.voltage_mv, message.request_power.current_ma});
        }
    }
    return found;
}

// One row: the sink's started flag, the capabilities offered, the contract passed to
// power_on_usb_pd_update, the requests and charger writes it must cause, and log lines that must
// appear in this order.
struct ContractCase {
    const char* name;
    bool pd_initialized;
    std::vector<PowerUsbPdCap> caps;
    uint32_t voltage_mv;
    uint32_t current_ma;
    std::vector<Request> requests;
    std::vector<Write> writes;
    std::vector<std::string> lines;
};

TEST(PowerPd, AContractSetsTheInputLimitAndA5VContractAsksFor9V) {
    // A programmable 3.3–11 V 3 A range at position 2; its range covers 9 V, so a 5 V contract
    // beside it still asks for 9000 mV.
    const PowerUsbPdCap pps = {3300, 11000, 3000, 2, false};
    // The input limit goes to registers 0x06 and 0x07 as one value in 10 mA steps, high byte
    // first: 3000 mA is 300, written as 0x01 then 0x2C; 1500 mA is 0x96; 500 mA is 0x32. A 9 V
    // request with 0 mA follows only a 5 V contract from a source that offers a 9 V capability to
    // a started sink.
    const std::vector<ContractCase> cases = {
        {"5 V with two capabilities",
         true,
         {fixed(1, 5000, 3000), fixed(2, 9000, 2000)},
         5000,
         3000,
         {{9000, 0}},
         {{0x06, 0x01}, {0x07, 0x2C}},
         {"USB PD Mode: 5.000V 3.000A",
          "PD Capabilities: 2 (default 1.500A)",
          "[1] fixed 5.000V 3.000A",
          "[2] fixed 9.000V 2.000A"}},
        {"9 V is not followed by a request",
         true,
         {fixed(1, 5000, 3000), fixed(2, 9000, 2000)},
         9000,
         2000,
         {},
         {{0x06, 0x00}, {0x07, 0xC8}},
         {"USB PD Mode: 9.000V 2.000A", "PD Capabilities: 2 (default 1.500A)"}},
        {"5 V from a source of one capability",
         true,
         {fixed(1, 5000, 3000)},
         5000,
         3000,
         {},
         {{0x06, 0x01}, {0x07, 0x2C}},
         {"PD Capabilities: 1 (default 1.500A)", "[1] fixed 5.000V 3.000A"}},
        {"5 V before the sink was started",
         false,
         {fixed(1, 5000, 3000), fixed(2, 9000, 2000)},
         5000,
         3000,
         {},
         {{0x06, 0x01}, {0x07, 0x2C}},
         {"USB PD Mode: 5.000V 3.000A"}},
        {"a programmable capability",
         true,
         {fixed(1, 5000, 3000), pps},
         5000,
         1500,
         {{9000, 0}},
         {{0x06, 0x00}, {0x07, 0x96}},
         {"[1] fixed 5.000V 3.000A", "[2] PPS 3.300-11.000V 3.000A"}},
        {"plain Type-C current",
         true,
         {},
         5000,
         500,
         {},
         {{0x06, 0x00}, {0x07, 0x32}},
         {"USB PD Mode: 5.000V 0.500A", "PD Capabilities: 0 (default 1.500A)"}},
    };
    // Each row gets its own log capture and bench, so writes, messages and log text never carry
    // over between rows.
    for (const ContractCase& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::LogCapture log;
        PowerBench bench;
        bench.power()->state.pd_initialized = c.pd_initialized;
        offer(bench, 1500, c.caps);
        // Drops the start-up's register writes so only those caused by the contract update are
        // compared.
        bench.charger().clear_writes();
        power_on_usb_pd_update(bench.power(), c.voltage_mv, c.current_ma);
        kovi_delay_ms(1);

        EXPECT_EQ(requests(bench.sink_messages()), c.requests);
        EXPECT_EQ(bench.charger().writes(), c.writes);
        EXPECT_EQ(bench.power()->input_current_limit, c.current_ma);
        // Each search starts where the previous line was found, so the lines must occur in the
        // listed order; once one is missing, `at` is npos and every later line fails as well.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = log.text().find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << log.text();
        }

        // The service fills the record that pd_info points to; the contract must come back as
        // stored, along with the capabilities exactly as offered.
        PowerPdInfo pd_info{};
        PowerMessage message{};
        message.type = PowerMessageTypePdGetInfo;
        message.pd_info = &pd_info;
        bench.request(message);
        EXPECT_EQ(pd_info.voltage_set, c.voltage_mv);
        EXPECT_EQ(pd_info.current_max, c.current_ma);
        EXPECT_EQ(pd_info.passive_mode_current, 1500u);
        EXPECT_EQ(pd_info.cc_line, 1);
        EXPECT_EQ(pd_info.cap_id, 1);
        // ASSERT rather than EXPECT, so a wrong count stops before the loop indexes past what was
        // stored.
        ASSERT_EQ(pd_info.cap_number, c.caps.size());
        for (size_t i = 0; i < c.caps.size(); ++i) {
            EXPECT_EQ(pd_info.cap[i].pdo_id, c.caps[i].pdo_id);
            EXPECT_EQ(pd_info.cap[i].voltage_min, c.caps[i].voltage_min);
            EXPECT_EQ(pd_info.cap[i].voltage_max, c.caps[i].voltage_max);
            EXPECT_EQ(pd_info.cap[i].current_max, c.caps[i].current_max);
            EXPECT_EQ(pd_info.cap[i].is_fixed, c.caps[i].is_fixed);
        }
    }
}

// Two samples without input must post nothing; once the charger has 5 V and charges, three more
// samples must post a single Start and log "Initializing USB PD" exactly once, since the second
// search starts one character after the first match.
TEST(PowerPd, TheSinkIsStartedOnceWhenTheChargerCharges) {
    core_test::LogCapture log;
    PowerBench bench;
    bench.let_sample(2);
    EXPECT_TRUE(bench.sink_messages().empty()) << "no input, no charging";
    EXPECT_FALSE(bench.power()->state.pd_initialized);

    bench.charger().set_input(true, 5000);
    bench.let_sample(3);
    const std::vector<PdMessage> messages = bench.sink_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].event, PdEventIdStart);
    EXPECT_TRUE(bench.power()->state.pd_initialized);
    const std::string text = log.text();
    const size_t first = text.find("Initializing USB PD");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Initializing USB PD", first + 1), std::string::npos) << "once";
    EXPECT_TRUE(bench.info().is_charging);
}

struct PdRequestCase {
    const char* name;
    bool battery_present;
    bool pd_initialized;
    std::vector<Request> requests;
};

// A 9000 mV PD request reaches the sink as {9000, 0} only when a battery is present and the sink
// was started; if either is missing, nothing is posted.
TEST(PowerPd, APdRequestNeedsABatteryAndAStartedSink) {
    const std::vector<PdRequestCase> cases = {
        {"battery and sink", true, true, {{9000, 0}}},
        {"sink not started", true, false, {}},
        {"no battery", false, true, {}},
    };
    for (const PdRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ChargerScenario scenario;
        scenario.battery_present = c.battery_present;
        PowerBench bench(scenario);
        bench.power()->state.pd_initialized = c.pd_initialized;
        int32_t voltage = 9000;
        PowerMessage message{};
        message.type = PowerMessageTypePdRequest;
        message.param_int = &voltage;
        bench.request(message);
        EXPECT_EQ(requests(bench.sink_messages()), c.requests);
    }
}

} // namespace
