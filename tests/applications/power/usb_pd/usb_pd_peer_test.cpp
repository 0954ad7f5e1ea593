// The CC line of a 5 V then 9 V negotiation between the sink and the source, recorded as a
// waveform (biphase mark code, preamble, ordered sets, 4b5b, CRC-32) and read back by sigrok's
// USB Power Delivery decoder: every message both ends sent, in order, with roles, message ids
// and revision, and no CRC the decoder finds wrong.

#include "usb_pd_test_support.h"

#include <sigrok_decode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace usb_pd_test;

/// A decoded packet without its number and time stamp ("#3    (661.749ms): ").
std::string without_stamp(const std::string& line) {
    const size_t stamp_end = line.find("): ");
    return line.rfind('#', 0) == 0 && stamp_end != std::string::npos ? line.substr(stamp_end + 3)
                                                                     : line;
}

TEST(UsbPdPeerTest, ANegotiationOnTheCcLineDecodes) {
    SinkBench bench(source_with({kFixed5V3A, kFixed9V2A}), {"ucpd"});
    bench.run_for_ms(1500);
    ASSERT_EQ(bench.reports().back(), (Report{9000, 2000}));
    std::vector<std::string> packets;
    for (const std::string& line : sigrok_test::record_and_decode(
             *bench.board().waveform(),
             kovi_test::now_ns() * 1000,
             "usb_pd",
             "-P usb_power_delivery:cc1=ucpd_cc1:fulltext=yes -A usb_power_delivery=text",
             20
         )) {
        packets.push_back(without_stamp(line));
    }
    const std::vector<std::string> expected = {
        "HRST",
        "(r3) SRC[0]: SOURCE CAP - [1] [Fixed] 5V 3A (15W) - [2] [Fixed] 9V 2A (18W)",
        "(r3) SNK[0]: GOOD CRC",
        "(r3) SNK[0]: REQUEST - [1] (PDO #1: Fixed 5V) 3A (operating) / 3A (max) [comm_cap] "
        "[no_suspend]",
        "(r3) SRC[0]: GOOD CRC",
        "(r3) SRC[1]: ACCEPT",
        "(r3) SNK[1]: GOOD CRC",
        "(r3) SRC[2]: PS RDY",
        "(r3) SNK[2]: GOOD CRC",
        "(r3) SNK[1]: REQUEST - [1] (PDO #2: Fixed 9V) 2A (operating) / 2A (max) [comm_cap] "
        "[no_suspend]",
        "(r3) SRC[1]: GOOD CRC",
        "(r3) SRC[3]: ACCEPT",
        "(r3) SNK[3]: GOOD CRC",
        "(r3) SRC[4]: PS RDY",
        "(r3) SNK[4]: GOOD CRC",
    };
    EXPECT_EQ(packets, expected);
}

TEST(UsbPdPeerTest, ADisturbedFrameIsDecodedWithABadCrc) {
    SinkBench bench(source_with({kFixed5V3A}), {"ucpd"});
    bench.run_for_ms(1500);
    sim::PdFrame frame;
    frame.payload = {0xA6, 0x0B}; // PS_RDY from a source, id 5
    frame.crc_ok = false;
    bench.board().ucpd1().send_from_partner(frame, 1);
    bench.run_for_ms(20);
    const std::vector<std::string> lines = sigrok_test::record_and_decode(
        *bench.board().waveform(),
        kovi_test::now_ns() * 1000,
        "usb_pd_bad_crc",
        "-P usb_power_delivery:cc1=ucpd_cc1:fulltext=yes -A usb_power_delivery=text:warnings",
        20
    );
    ASSERT_FALSE(lines.empty());
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    EXPECT_NE(all.find("Bad CRC"), std::string::npos) << all;
    EXPECT_EQ(all.find("Bad CRC"), all.rfind("Bad CRC")) << "only the disturbed frame\n" << all;
}

} // namespace
