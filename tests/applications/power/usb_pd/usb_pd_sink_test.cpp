// The sink on UCPD1 against the USB-PD source on the board's Type-C cable, as tables: the
// negotiations of the capabilities a source offers, the attached line, hard resets and the
// passive fall-back, the messages the sink answers or refuses, and sources that misbehave.

#include "usb_pd_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace usb_pd_test;

// --- Negotiation
// ----------------------------------------------------------------------------------

struct NegotiationCase {
    // Label shown by SCOPED_TRACE when a row fails.
    const char* name;
    // Power data objects the source advertises, in this order.
    std::vector<uint32_t> pdos;
    // Request objects the source must hear, in order. Every row begins with the same object, the
    // sink's own first contract, made before the double asks for more.
    std::vector<uint32_t> requests;
    std::vector<Report> reports; // the Type-C current first
    // Voltage the source ends on after 1.5 s.
    uint32_t vbus_mv;
};

// The double first gets the Type-C current, then the first contract's report. With more than one
// stored capability it asks for 9 V, which gives the third report and the second request. With a
// single capability, as in the 5 A row, it neither asks nor reports again.
TEST(UsbPdSinkTest, NegotiatesFiveVoltsThenWhatThePowerServiceAsks) {
    const NegotiationCase cases[] = {
        {"5 V 3 A and 9 V 2 A",
         {kFixed5V3A, kFixed9V2A},
         {0x1304B12Cu, 0x230320C8u},
         {{5000, 3000}, {5000, 3000}, {9000, 2000}},
         9000},
        {"a variable object between them",
         {kFixed5V3A, kVariable5To12V, kFixed9V2A},
         {0x1304B12Cu, 0x330320C8u},
         {{5000, 3000}, {5000, 3000}, {9000, 2000}},
         9000},
        {"5 A stored as 3 A, one capability: no 9 V",
         {kFixed5V5A},
         {0x1304B12Cu},
         {{5000, 3000}, {5000, 3000}},
         5000},
        {"two 9 V objects: the later",
         {kFixed5V3A, kFixed9V3A, kFixed9V1A5},
         {0x1304B12Cu, 0x33025896u},
         {{5000, 3000}, {5000, 3000}, {9000, 1500}},
         9000},
        {"9 V from a programmable object",
         {kFixed5V3A, kPps3V3To11V3A},
         {0x1304B12Cu, 0x2303843Cu},
         {{5000, 3000}, {5000, 3000}, {9000, 3000}},
         9000},
    };
    for (const NegotiationCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A new bench per row, so the source's heard messages and hard-reset count start empty.
        SinkBench bench(source_with(test.pdos));
        bench.run_for_ms(1500);
        EXPECT_EQ(bench.requests(), test.requests);
        EXPECT_EQ(bench.reports(), test.reports);
        EXPECT_EQ(bench.source().vbus_mv(), test.vbus_mv);
        EXPECT_EQ(bench.source().hard_resets_heard(), 1u) << "the sink starts the source over";
        // The stored current capability id must equal the top four bits of the last request
        // object.
        EXPECT_EQ(bench.caps().cap_id_current, test.requests.back() >> 28);
        EXPECT_EQ(bench.caps().cc_line, 1u);
    }
}

// Four objects are offered but three are stored, and the variable object is not among them. Later
// entries move down yet keep the source's position in pdo_id: entry 1 holds object 3 and entry 2
// holds object 4, the programmable one. The log names the requests by those positions.
TEST(UsbPdSinkTest, StoredCapabilitiesKeepTheirPositions) {
    SinkBench bench(source_with({kFixed5V3A, kVariable5To12V, kFixed9V2A, kPps3V3To11V3A}));
    bench.run_for_ms(1500);
    const PowerUsbPdCapability caps = bench.caps();
    ASSERT_EQ(caps.cap_number, 3u);
    EXPECT_EQ(caps.cap[1].pdo_id, 3u);
    EXPECT_EQ(caps.cap[1].current_max, 2000u);
    EXPECT_EQ(caps.cap[2].pdo_id, 4u);
    EXPECT_FALSE(caps.cap[2].is_fixed);
    EXPECT_EQ(caps.passive_mode_current, 3000u);
    EXPECT_NE(bench.log().find("Request fixed cap 1"), std::string::npos) << bench.log();
    EXPECT_NE(bench.log().find("Request fixed cap 3"), std::string::npos) << bench.log();
}

// A programmable contract is refreshed. Within ten more seconds exactly one further Request goes
// out, identical to the previous one, and the PS_RDY that answers it adds no report.
TEST(UsbPdSinkTest, AProgrammableContractIsKeptAliveUnreported) {
    SinkBench bench(source_with({kFixed5V3A, kPps3V3To11V3A}));
    bench.run_for_ms(1500);
    ASSERT_EQ(bench.requests().size(), 2u);
    const std::vector<Report> before = bench.reports();
    bench.run_for_ms(10000);
    const std::vector<uint32_t> requests = bench.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], requests[1]) << "the same programmable request again";
    EXPECT_EQ((requests[2] >> 9) & 0xFFFu, 450u);
    EXPECT_EQ(bench.reports(), before) << "the keep-alive's PS_RDY is not reported";
    EXPECT_NE(bench.log().find("Request PPS cap 2"), std::string::npos);
}

// --- Lines
// ----------------------------------------------------------------------------------------

struct LineCase {
    // Line on which the source presents Rp.
    const char* name;
    unsigned cc_line;
    // Rp level the source presents; the rows pair 3 with 3000 mA, 2 with 1500 mA and 1 with 500
    // mA.
    uint8_t rp_level;
    // Rp on both lines, so neither line can be chosen.
    bool both_lines;
    // Line the sink must store; 0 means none.
    uint8_t line;
    uint32_t typec_current;
    // Whether a contract follows: one request and one hard reset, or neither.
    bool negotiates;
};

TEST(UsbPdSinkTest, TheAttachedLineAndItsTypeCCurrent) {
    const LineCase cases[] = {
        {"CC1 at 3 A", 1, 3, false, 1, 3000, true},
        {"CC2 at 3 A", 2, 3, false, 2, 3000, true},
        {"CC2 at 1.5 A", 2, 2, false, 2, 1500, true},
        {"CC1 at default USB", 1, 1, false, 1, 500, true},
        {"both lines show a level: no line", 1, 3, true, 0, 500, false},
    };
    for (const LineCase& test : cases) {
        SCOPED_TRACE(test.name);
        sim::UsbPdSourceOptions options = source_with({kFixed5V3A});
        options.cc_line = test.cc_line;
        options.rp_level = test.rp_level;
        options.rp_on_both_lines = test.both_lines;
        SinkBench bench(options);
        bench.run_for_ms(1500);
        ASSERT_FALSE(bench.reports().empty());
        // The first report always comes from the line, before any contract.
        EXPECT_EQ(bench.reports().front(), (Report{5000, test.typec_current}));
        EXPECT_EQ(bench.caps().cc_line, test.line);
        EXPECT_EQ(bench.caps().passive_mode_current, test.typec_current);
        EXPECT_EQ(bench.requests().size(), test.negotiates ? 1u : 0u);
        EXPECT_EQ(bench.source().hard_resets_heard(), test.negotiates ? 1u : 0u);
    }
}

// Unplugging makes the sink report 5 V at 500 mA and clear both line and capabilities. Plugging in
// again repeats the whole negotiation, so the source has heard four requests in all, two per plug.
TEST(UsbPdSinkTest, UnplugAndPlugAgainStartsOver) {
    SinkBench bench(source_with({kFixed5V3A, kFixed9V2A}));
    bench.run_for_ms(1500);
    bench.source().plug(false);
    bench.run_for_ms(600);
    EXPECT_EQ(bench.reports().back(), (Report{5000, 500}));
    EXPECT_EQ(bench.caps().cc_line, 0u);
    EXPECT_EQ(bench.caps().cap_number, 0u);
    EXPECT_NE(bench.log().find("CC change line:0 level:0"), std::string::npos) << bench.log();
    bench.source().plug(true);
    bench.run_for_ms(1500);
    EXPECT_EQ(bench.requests().size(), 4u);
    EXPECT_EQ(bench.reports().back(), (Report{9000, 2000}));
    EXPECT_NE(bench.log().find("CC change line:1 level:3"), std::string::npos);
}

// --- Hard resets
// ----------------------------------------------------------------------------------

TEST(UsbPdSinkTest, ThreeHardResetsEndInPassiveModeUntilALineChange) {
    // The source answers each contract with a hard reset. After the third, the sink drops its
    // capabilities and falls back to the level-2 Rp current, 1500 mA.
    sim::UsbPdSourceOptions options = source_with({kFixed5V3A});
    options.hard_resets_after_contract = 3;
    options.rp_level = 2;
    SinkBench bench(options);
    bench.run_for_ms(4000);
    EXPECT_EQ(bench.requests().size(), 3u) << "one contract before each hard reset";
    EXPECT_EQ(bench.reports().back(), (Report{5000, 1500}));
    EXPECT_EQ(bench.caps().cap_number, 0u);
    EXPECT_EQ(bench.caps().cap_id_current, 0u);
    EXPECT_NE(bench.log().find("Fallback to passive mode"), std::string::npos) << bench.log();
    // The source starts over after its hard reset; a passive sink does not listen.
    bench.run_for_ms(2000);
    // Still three requests: the passive sink ignores the source's fresh capabilities.
    EXPECT_EQ(bench.requests().size(), 3u);

    // The line change re-enables negotiation. The last report is the new contract's 3000 mA, not
    // the Rp current.
    bench.source().plug(false);
    bench.run_for_ms(600);
    bench.source().plug(true);
    bench.run_for_ms(1500);
    EXPECT_EQ(bench.requests().size(), 4u) << "a line change brings negotiation back";
    EXPECT_EQ(bench.reports().back(), (Report{5000, 3000}));
}

// Two hard resets stay below the three that cause the fall-back, so the third contract holds and
// nothing is logged about passive mode.
TEST(UsbPdSinkTest, TwoHardResetsKeepNegotiating) {
    sim::UsbPdSourceOptions options = source_with({kFixed5V3A});
    options.hard_resets_after_contract = 2;
    SinkBench bench(options);
    bench.run_for_ms(4000);
    EXPECT_EQ(bench.requests().size(), 3u);
    EXPECT_EQ(bench.reports().back(), (Report{5000, 3000}));
    EXPECT_EQ(bench.log().find("Fallback to passive mode"), std::string::npos);
}

// --- Messages the sink answers or refuses --------------------------------------------------------

struct AnswerCase {
    const char* name;
    // Revision the source advertises; the sink's headers must carry it back.
    uint8_t revision;
    // Sends the message the sink must answer.
    std::function<void(sim::UsbPdSource&)> send;
    // Control types expected from the sink after the negotiation, in order.
    std::vector<unsigned> controls; // control messages the sink sends back
    // Text the sink must log, naming the refused message type by number.
    const char* log;
};

// The same Soft_Reset is answered with Not_Supported at revision 2 and with Reject at revision 1.
// Reject from the source and an unknown data type are both refused.
TEST(UsbPdSinkTest, AnswersAndRefusals) {
    const AnswerCase cases[] = {
        {"Soft_Reset from revision 3.0",
         2,
         [](sim::UsbPdSource& source) { source.send_control(PD_CTRL_SOFT_RESET); },
         {PD_CTRL_NOT_SUPPORTED},
         "Unsupported control msg 13"},
        {"Soft_Reset from revision 2.0",
         1,
         [](sim::UsbPdSource& source) { source.send_control(PD_CTRL_SOFT_RESET); },
         {PD_CTRL_REJECT},
         "Unsupported control msg 13"},
        {"Reject",
         2,
         [](sim::UsbPdSource& source) { source.send_control(PD_CTRL_REJECT); },
         {PD_CTRL_NOT_SUPPORTED},
         "Unsupported control msg 4"},
        {"a data message other than capabilities",
         2,
         [](sim::UsbPdSource& source) { source.send_data(3, {0x12345678u}); },
         {PD_CTRL_NOT_SUPPORTED},
         "Unsupported data msg 3"},
    };
    for (const AnswerCase& test : cases) {
        SCOPED_TRACE(test.name);
        SinkBench bench(source_with({kFixed5V3A}, test.revision));
        bench.run_for_ms(1500);
        // No control messages are heard up to here, so whatever controls() returns afterwards is
        // the answer to this one message.
        ASSERT_TRUE(bench.controls().empty());
        test.send(bench.source());
        bench.run_for_ms(50);
        EXPECT_EQ(bench.controls(), test.controls);
        for (const sim::UsbPdHeard& message : bench.source().heard()) {
            // Two bits from bit 6 of each header hold the revision.
            EXPECT_EQ((message.header >> 6) & 3u, test.revision) << "the source's revision";
            EXPECT_EQ(message.header & 0x120u, 0u) << "Sink and UFP";
        }
        EXPECT_NE(bench.log().find(test.log), std::string::npos) << bench.log();
    }
}

// The sink-capability answer is checked word for word, both objects in their fixed order.
TEST(UsbPdSinkTest, GetSinkCapAnswersFiveAndNineVolts) {
    SinkBench bench(source_with({kFixed5V3A}));
    bench.run_for_ms(1500);
    bench.source().send_control(PD_CTRL_GET_SINK_CAP);
    bench.run_for_ms(50);
    const sim::UsbPdHeard& answer = bench.source().heard().back();
    EXPECT_EQ(answer.type(), PD_DATA_SINK_CAPABILITIES);
    EXPECT_EQ(answer.objects, (std::vector<uint32_t>{0x0401912Cu, 0x0402D12Cu}));
}

TEST(UsbPdSinkTest, EveryMessageFromTheSourceIsAcknowledged) {
    SinkBench bench(source_with({kFixed5V3A, kFixed9V2A}));
    bench.run_for_ms(1500);
    // Source_Capabilities, then Accept and PS_RDY twice.
    EXPECT_EQ(bench.source().goodcrc_heard(), 5u);
}

// A bad-CRC frame gets no GoodCRC and logs an Rx error. It adds no report: the two reports are the
// Type-C current and the contract.
TEST(UsbPdSinkTest, AFrameWithABadCrcIsLoggedAndNotAcknowledged) {
    SinkBench bench(source_with({kFixed5V3A}));
    bench.run_for_ms(1500);
    const unsigned acknowledged = bench.source().goodcrc_heard();
    sim::PdFrame frame;
    frame.payload = {0xA6, 0x0B}; // PS_RDY from a source
    frame.crc_ok = false;
    bench.board().ucpd1().send_from_partner(frame, 1);
    bench.run_for_ms(50);
    EXPECT_EQ(bench.source().goodcrc_heard(), acknowledged);
    EXPECT_NE(bench.log().find("Rx error"), std::string::npos);
    EXPECT_EQ(bench.reports().size(), 2u);
}

// --- Sources that misbehave
// -----------------------------------------------------------------------

TEST(UsbPdSinkTest, ASourceThatNeverAcknowledgesGetsOneRequest) {
    // With no GoodCRC from the source, the first request goes out once and is never retried. Only
    // the Type-C current is reported.
    sim::UsbPdSourceOptions options = source_with({kFixed5V3A, kFixed9V2A});
    options.no_goodcrc = true;
    SinkBench bench(options);
    bench.run_for_ms(3000);
    EXPECT_EQ(bench.requests().size(), 1u) << "no retry";
    EXPECT_EQ(bench.reports(), (std::vector<Report>{{5000, 3000}}));
    // The transmitter is free again: the sink still answers.
    bench.source().send_control(PD_CTRL_GET_SINK_CAP);
    bench.run_for_ms(50);
    EXPECT_EQ(bench.source().heard().back().type(), PD_DATA_SINK_CAPABILITIES);
}

// A source that never sends capabilities gets one hard reset and no request. The sink keeps
// reporting the level-2 Rp current.
TEST(UsbPdSinkTest, ASilentSourceLeavesTheTypeCCurrent) {
    sim::UsbPdSourceOptions options = source_with({kFixed5V3A});
    options.silent = true;
    options.rp_level = 2;
    SinkBench bench(options);
    bench.run_for_ms(3000);
    EXPECT_TRUE(bench.requests().empty());
    EXPECT_EQ(bench.reports(), (std::vector<Report>{{5000, 1500}}));
    EXPECT_EQ(bench.source().hard_resets_heard(), 1u);
}

} // namespace
