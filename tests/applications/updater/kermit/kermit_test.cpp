/*
 * Checks a Kermit file sender through the KermitLink fixture. The tests cover the block check,
 * packet framing and control prefixing, whole transfers, the receiver's Send-Init reply,
 * receive-side framing errors, send and read failures, and the checks that stop the process on
 * misuse. Each test fills `file` with the bytes to send and starts the sender with kermit_start.
 * It then answers the sender's packets with ack_last, feed or run_transfer; `sent` collects the
 * raw wire packets, sent_packets decodes them, received_file is compared with `file`, and `log`
 * holds the logged lines. Between steps the sender's fields (file_transfer_state, rx, seq_counter
 * and both length limits) are read directly, and kermit_reset_state takes them back to idle with
 * the default limits.
 */
#include "kermit_link.h"

#include <numeric>
#include <random>

namespace kermit_test {
namespace {

// ---------------------------------------------------------------------------------------------
// Block check

struct ChecksumCase {
    const char* name;
    Bytes data;
    // The check character as sent: the sum plus its bits 6 and 7 shifted down, kept to six bits,
    // then plus 32.
    uint8_t expected;
};

class KermitChecksum : public testing::TestWithParam<ChecksumCase> {};

// Traced: 64 gives 64 + 1 = 65, six bits 1, character 33; 255 gives 255 + 3 = 258, six bits 2,
// character 34; two 0x80 bytes sum to 256, whose bits 6 and 7 are clear, so the check is 0 + 32 =
// 32, the same as for no data.
TEST_P(KermitChecksum, FoldsBitsSixAndSevenIntoTheLowSix) {
    const ChecksumCase& c = GetParam();
    EXPECT_EQ(kermit_checksum(c.data.data(), c.data.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sums,
    KermitChecksum,
    testing::Values(
        // Empty acknowledgement, sequence 0: 156 + 2 = 158, mod 64 = 30, as a character 62.
        ChecksumCase{"empty_ack", {35, 32, 89}, 62},
        ChecksumCase{"nothing", {}, 32},
        ChecksumCase{"sum_63", {63}, 95},
        ChecksumCase{"sum_64_folds_one", {64}, 33},
        ChecksumCase{"sum_255_folds_three", {0xFF}, 34},
        ChecksumCase{"sum_256_folds_nothing", {0x80, 0x80}, 32}
    ),
    [](const testing::TestParamInfo<ChecksumCase>& info) { return info.param.name; }
);

// ---------------------------------------------------------------------------------------------
// Packets on the wire

using KermitPackets = KermitLink;

// After sending, the sender waits in SYNC_PARAMS for the receiver's parameters.
TEST_F(KermitPackets, SendInitOffersTheResetLimits) {
    ASSERT_TRUE(kermit_start(kermit, 2));
    // MAXL 94, time-out 2, no padding, CR, '#', no 8th-bit prefix, type 1 check, no repeats,
    // long packets, no windows, MAXLX 94 * 95 + 94 = 9024.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0],
        bytes("\x01"
              "0 S~\" @-#N1 \" ~~3\r")
    );
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);
}

// The header is the second packet, sent only once the Send-Init is acknowledged.
TEST_F(KermitPackets, FileHeaderAnnouncesTheFixedName) {
    file = bytes("A");
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_TRUE(ack_last());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], bytes("\x01-!FFIRMWA.RPS^\r"));
}

// With one byte of file data, the third packet is the data packet, sent after S and F are
// acknowledged.
TEST_F(KermitPackets, DataTravelsInExtendedPackets) {
    file = bytes("A");
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_TRUE(ack_last());
    ASSERT_TRUE(ack_last());
    ASSERT_EQ(sent.size(), 3u);
    // Blank length, sequence 2, type D, length field 2 (data and check), header check '+'.
    EXPECT_EQ(sent[2], bytes("\x01 \"D \"+AT\r"));
}

// Builds the largest packet of each kind directly, outside a transfer. Normal: 91 data bytes plus
// sequence, type and check give LEN 94, encoded as '~'.
TEST_F(KermitPackets, LengthFieldsAtTheirLimits) {
    const Bytes normal_data(KERMIT_DEFAULT_MAX_PACKET_LENGTH - 3, 'x');
    kermit_packet_t* normal = kermit_create_packet(
        kermit, KERMIT_PACKET_TYPE_DATA, normal_data.data(), normal_data.size()
    );
    Packet packet;
    ASSERT_TRUE(decode_packet(Bytes(normal->data, normal->data + normal->sz), &packet));
    EXPECT_EQ(packet.length_field, 94u);
    EXPECT_EQ(normal->data[1], '~');
    EXPECT_TRUE(kermit_tx_and_release_packet(kermit, normal));

    // Extended: 9023 data bytes plus the check give 9024, split as 9024 / 95 = 94 and 9024 % 95 =
    // 94, so both length digits, at offsets 4 and 5, are '~'.
    const Bytes ext_data(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH - 1, 'x');
    kermit_packet_t* ext =
        kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, ext_data.data(), ext_data.size());
    ASSERT_TRUE(decode_packet(Bytes(ext->data, ext->data + ext->sz), &packet));
    EXPECT_EQ(packet.length_field, 9024u);
    EXPECT_EQ(ext->data[4], '~');
    EXPECT_EQ(ext->data[5], '~');
    // The second packet built takes the next sequence number after the first one's 0.
    EXPECT_EQ(packet.seq, 1u);
    EXPECT_TRUE(kermit_tx_and_release_packet(kermit, ext));
}

// ---------------------------------------------------------------------------------------------
// Control prefixing

struct PrefixCase {
    uint8_t byte;
    Bytes encoded;
};

class KermitPrefix : public KermitLink, public testing::WithParamInterface<PrefixCase> {};

// One file byte gives the packets S, F, D, Z, B, so index 2 is the only data packet, and its data
// field is just the encoded byte.
TEST_P(KermitPrefix, EncodesOneByte) {
    file = {GetParam().byte};
    ASSERT_TRUE(run_transfer());
    const std::vector<Packet> packets = sent_packets();
    ASSERT_EQ(packets.size(), 5u);
    ASSERT_EQ(packets[2].type, 'D');
    EXPECT_EQ(packets[2].data, GetParam().encoded);
    EXPECT_EQ(received_file(), file);
}

// Per this table, 0x00 to 0x1F (also with bit 7 set) and 0x7F go out as '#' followed by the byte
// XOR 0x40, so 0x0D becomes 0x4D and 0x8D becomes 0xCD; '#' itself is doubled; 0xFF, printable
// bytes and 0xA3 travel bare.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    KermitPrefix,
    testing::Values(
        PrefixCase{0x0D, {0x23, 0x4D}},
        PrefixCase{0x7F, {0x23, 0x3F}},
        PrefixCase{0x23, {0x23, 0x23}},
        PrefixCase{0x8D, {0x23, 0xCD}},
        PrefixCase{0xFF, {0xFF}},
        PrefixCase{0x00, {0x23, 0x40}},
        PrefixCase{0x01, {0x23, 0x41}},
        PrefixCase{0x1F, {0x23, 0x5F}},
        PrefixCase{0x9F, {0x23, 0xDF}},
        PrefixCase{0x20, {0x20}},
        PrefixCase{0x41, {0x41}},
        PrefixCase{0xA0, {0xA0}},
        PrefixCase{0xA3, {0xA3}}
    ),
    [](const testing::TestParamInfo<PrefixCase>& info) {
        // The byte in decimal gives each instance a distinct name.
        return "byte_" + std::to_string(info.param.byte);
    }
);

// ---------------------------------------------------------------------------------------------
// Whole transfers

using KermitTransfer = KermitLink;

// Joins the type letters of the decoded packets, so a whole exchange compares as one string such
// as "SFZB".
std::string packet_types(const std::vector<Packet>& packets) {
    std::string types;
    for (const Packet& packet : packets) {
        types += static_cast<char>(packet.type);
    }
    return types;
}

// With no data packet, Send-Init, header, end of file and break take sequence numbers 0 to 3, and
// all fit in normal packets.
TEST_F(KermitTransfer, EmptyFileSendsNoData) {
    ASSERT_TRUE(run_transfer());
    const std::vector<Packet> packets = sent_packets();
    EXPECT_EQ(packet_types(packets), "SFZB");
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].seq, i);
        EXPECT_FALSE(packets[i].extended);
    }
    // The Z and B packets carry an empty data field.
    EXPECT_TRUE(packets[2].data.empty());
    EXPECT_TRUE(packets[3].data.empty());
    EXPECT_TRUE(logged(KoviLogLevelInfo, "EOF packet"));
    EXPECT_TRUE(logged(KoviLogLevelInfo, "File transfer done"));
}

// kermit_is_active is already true before the start. Only the acknowledged break moves the sender
// to DONE and makes it inactive, and a reset makes it active again.
TEST_F(KermitTransfer, ActiveUntilTheBreakIsAcknowledged) {
    EXPECT_TRUE(kermit_is_active(kermit));
    ASSERT_TRUE(kermit_start(kermit, 5));
    for (const char* step : {"S", "F", "Z"}) {
        ASSERT_TRUE(ack_last()) << step;
        EXPECT_TRUE(kermit_is_active(kermit)) << step;
    }
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_BREAK);
    ASSERT_TRUE(ack_last());
    EXPECT_FALSE(kermit_is_active(kermit));
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_DONE);

    kermit_reset_state(kermit);
    EXPECT_TRUE(kermit_is_active(kermit));
}

// 10240 bytes hold each value 40 times; at 1999 bytes per packet they round up to six data
// packets, the last holding 10240 - 5 × 1999 = 245.
TEST_F(KermitTransfer, EveryByteValueArrivesIntact) {
    for (int round = 0; round < 40; round++) {
        for (int value = 0; value < 256; value++) {
            file.push_back(static_cast<uint8_t>(value));
        }
    }
    ASSERT_TRUE(run_transfer());
    EXPECT_EQ(received_file(), file);
    // MAXLX 4000 leaves room for 1999 file bytes per packet.
    EXPECT_EQ(packet_types(sent_packets()), "SFDDDDDDZB");
}

TEST_F(KermitTransfer, SequenceNumbersWrapAfter63) {
    // A receiver offering MAXLX 3 takes one byte per data packet.
    file.resize(150);
    std::iota(file.begin(), file.end(), 0);
    ASSERT_TRUE(run_transfer(receiver_init(94, 3)));
    const std::vector<Packet> packets = sent_packets();
    // Two packets go before the data and two after; packet 64 carries sequence 0 again, and so
    // does packet 128.
    ASSERT_EQ(packets.size(), 2 + 150 + 2u);
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].seq, i % 64) << "packet " << i;
    }
    EXPECT_EQ(received_file(), file);
}

TEST_F(KermitTransfer, ShortReadsStillSendEveryByte) {
    // A file source that hands out fewer bytes than asked: each read becomes one data packet.
    file = Bytes(1000, 0x55);
    // 1000 bytes at 7 per read take 143 reads, the last of 6 bytes, hence 143 data packets plus S,
    // F, Z and B.
    read_chunk_limit = 7;
    ASSERT_TRUE(run_transfer());
    EXPECT_EQ(received_file(), file);
    EXPECT_EQ(sent.size(), 2 + (1000 + 6) / 7 + 2);
}

// The receiver's MAXLX counts the data and the block check: no data packet may exceed it, even
// when every byte needs the prefix.
struct LimitCase {
    // The MAXLX the receiver offers; 9024 is the highest its two length digits can express.
    uint32_t maxlx;
    size_t file_size;
    // Repeated file byte; each value chosen in the table needs the prefix, so every byte read
    // doubles on the wire.
    uint8_t fill;
};

class KermitDataLimit : public KermitLink, public testing::WithParamInterface<LimitCase> {};

TEST_P(KermitDataLimit, DataAndCheckStayWithinTheReceiversLimit) {
    const LimitCase& c = GetParam();
    file = Bytes(c.file_size, c.fill);
    ASSERT_TRUE(run_transfer(receiver_init(94, c.maxlx, "0___")));
    // The receiver's offer is adopted unchanged.
    EXPECT_EQ(kermit->max_ext_packet_length, c.maxlx);
    uint32_t longest = 0;
    for (const Packet& packet : sent_packets()) {
        if (packet.type == 'D') {
            EXPECT_TRUE(packet.extended);
            EXPECT_LE(packet.length_field, c.maxlx);
            longest = std::max(longest, packet.length_field);
        }
    }
    // Half of what the check leaves is read, and all of it needs the prefix here.
    EXPECT_EQ(longest, 2 * ((c.maxlx - 1) / 2) + 1);
    EXPECT_EQ(received_file(), file);
}

// Worked: 9024 and 9023 both give 2 × 4511 + 1 = 9023; 4000 and 3999 give 3999; 3 gives 3, that is
// one prefixed byte plus the check.
INSTANTIATE_TEST_SUITE_P(
    Limits,
    KermitDataLimit,
    testing::Values(
        LimitCase{9024, 20000, 0x00},
        LimitCase{9023, 20000, 0x00},
        LimitCase{4000, 9000, 0x80},
        LimitCase{3999, 9000, '#'},
        LimitCase{3, 10, 0x0D}
    ),
    [](const testing::TestParamInfo<LimitCase>& info) {
        return "maxlx_" + std::to_string(info.param.maxlx);
    }
);

TEST_F(KermitTransfer, RandomFileArrivesIntact) {
    // A fixed seed gives the same 50000 bytes on every run.
    std::mt19937 random(8);
    file.resize(50000);
    for (uint8_t& byte : file) {
        byte = static_cast<uint8_t>(random());
    }
    ASSERT_TRUE(run_transfer());
    EXPECT_EQ(received_file(), file);
}

// ---------------------------------------------------------------------------------------------
// The receiver's parameters

using KermitParams = KermitLink;

// Each single-byte feed must return true, so the receiver keeps its partial packet across calls;
// only the last byte completes the ACK and triggers the header.
TEST_F(KermitParams, StandardReceiverReplyIsAccepted) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_EQ(kStandardReceiverInitAck.size(), 22u);
    // Delivered one byte at a time, as a slow line would.
    const Bytes ack = receiver_packet(0, 'Y', kStandardReceiverInitAck);
    for (size_t i = 0; i < ack.size(); i++) {
        ASSERT_TRUE(kermit_feed_serial_data(kermit, &ack[i], 1)) << "byte " << i;
    }
    EXPECT_EQ(kermit->max_packet_length, 94u);
    EXPECT_EQ(kermit->max_ext_packet_length, 4000u);
    EXPECT_TRUE(logged(KoviLogLevelInfo, "Established max len: 94, max ext len: 4000"));
    EXPECT_EQ(sent_packet(1).type, 'F');
}

struct ParamsCase {
    const char* name;
    Bytes init;
    bool accepted;
    // The limits expected afterwards; a refused reply leaves the reset defaults of 94 and 9024.
    uint32_t max_len;
    uint32_t max_ext_len;
    const char* message;
};

class KermitParamsTable : public KermitLink, public testing::WithParamInterface<ParamsCase> {};

// Even a refused reply moves the transfer to SEND_FILE_DATA after sending the header.
TEST_P(KermitParamsTable, AdoptsUsableLimitsAndAlwaysSendsTheHeader) {
    const ParamsCase& c = GetParam();
    ASSERT_TRUE(kermit_start(kermit, 5));
    EXPECT_EQ(feed(receiver_packet(0, 'Y', c.init)), c.accepted);
    EXPECT_EQ(kermit->max_packet_length, c.max_len);
    EXPECT_EQ(kermit->max_ext_packet_length, c.max_ext_len);
    EXPECT_TRUE(logged(c.accepted ? KoviLogLevelInfo : KoviLogLevelError, c.message));
    // The header goes out either way; the caller decides what a failure means.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], bytes("\x01-!FFIRMWA.RPS^\r"));
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
}

// Replies shorter than 13 bytes are refused, and longer ones are read only up to their first 13.
// MAXL must lie between 13, the header packet's own length field, and 94; MAXLX must be at least
// 3, one data byte plus the check. Fields decode as the byte minus 32, so 0x1F gives 255, and a
// high digit of 0x7F gives 95 × 95 + 0 = 9025.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    KermitParamsTable,
    testing::Values(
        ParamsCase{
            "exactly_13",
            receiver_init(80, 1000),
            true,
            80,
            1000,
            "Established max len: 80, max ext len: 1000"},
        ParamsCase{
            "extra_fields_ignored",
            receiver_init(90, 500, "0___ZZZZZZZZZZZ"),
            true,
            90,
            500,
            "Established max len: 90, max ext len: 500"},
        ParamsCase{
            "smallest_usable",
            receiver_init(13, 3),
            true,
            13,
            3,
            "Established max len: 13, max ext len: 3"},
        ParamsCase{
            "ten_bytes", bytes("~% @-#N1 \""), false, 94, 9024, "Invalid ACK packet size: 10"},
        ParamsCase{
            "twelve_bytes", bytes("~% @-#N1 \" ~"), false, 94, 9024, "Invalid ACK packet size: 12"},
        ParamsCase{"empty", {}, false, 94, 9024, "Invalid ACK packet size: 0"},
        ParamsCase{
            "header_does_not_fit",
            receiver_init(12, 1000),
            false,
            94,
            9024,
            "Unusable receiver limits: max len 12, max ext len 1000"},
        ParamsCase{
            "maxl_above_94",
            receiver_init(95, 1000),
            false,
            94,
            9024,
            "Unusable receiver limits: max len 95, max ext len 1000"},
        ParamsCase{
            "maxl_control_byte",
            bytes("\x1f% @-#N1 \" *R"),
            false,
            94,
            9024,
            "Unusable receiver limits: max len 255, max ext len 1000"},
        ParamsCase{
            "maxlx_too_small",
            receiver_init(94, 2),
            false,
            94,
            9024,
            "Unusable receiver limits: max len 94, max ext len 2"},
        ParamsCase{
            "maxlx_digit_above_94",
            bytes("~% @-#N1 \" \x7f "),
            false,
            94,
            9024,
            "Unusable receiver limits: max len 94, max ext len 9025"}
    ),
    [](const testing::TestParamInfo<ParamsCase>& info) { return info.param.name; }
);

// ---------------------------------------------------------------------------------------------
// Receiving errors

struct RxErrorCase {
    const char* name;
    Bytes wire; // fed right after Send-Init, whose sequence number is 0
    std::vector<const char*> messages;
    // True when the receiver itself stays in its error state until a reset; false when the packet
    // parsed and only its meaning was refused.
    bool leaves_error_state;
};

class KermitRxError : public KermitLink, public testing::WithParamInterface<RxErrorCase> {};

TEST_P(KermitRxError, FailsWithItsMessage) {
    const RxErrorCase& c = GetParam();
    ASSERT_TRUE(kermit_start(kermit, 5));
    EXPECT_FALSE(feed(c.wire));
    for (const char* message : c.messages) {
        EXPECT_TRUE(logged(KoviLogLevelError, message)) << message;
    }
    EXPECT_EQ(sent.size(), 1u) << "nothing may be sent in answer";
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS);

    // Only the receiver's own errors stick until a reset; a packet that parsed but made no
    // sense leaves the receiver ready for the next one.
    log.clear();
    // Any further byte is refused while the receiver is in its error state, and it logs the two
    // lines checked below.
    const bool next_byte_ok = feed(bytes("x"));
    EXPECT_EQ(next_byte_ok, !c.leaves_error_state);
    if (c.leaves_error_state) {
        EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_ERROR);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].text, "Error state");
        EXPECT_EQ(log[1].text, "Invalid state: 0");
    }
}

// LEN is the byte minus 32, so 0x0D reads as 237. LEN 0, which would start an extended packet, is
// refused as below 3. A CR before the last data byte ends the packet early. After LEN 3 (sequence,
// type, check), the byte following the check must be the line end. Sequences 1 and 63 both differ
// from the expected 0.
INSTANTIATE_TEST_SUITE_P(
    Wire,
    KermitRxError,
    testing::Values(
        RxErrorCase{
            "length_above_limit", {0x01, tochar(95)}, {"Invalid packet length: 95 > 94"}, true},
        RxErrorCase{"control_byte_length", {0x01, 0x0D}, {"Invalid packet length: 237 > 94"}, true},
        RxErrorCase{"length_below_3", {0x01, tochar(2)}, {"Invalid packet length: 2 < 3"}, true},
        RxErrorCase{
            "extended_packet",
            {0x01, tochar(0), tochar(0), 'Y'},
            {"Invalid packet length: 0 < 3"},
            true},
        RxErrorCase{
            "line_end_inside_data",
            {0x01, tochar(5), tochar(0), 'Y', 0x0D, 'x'},
            {"Unexpected end of line in packet data"},
            true},
        RxErrorCase{
            "wrong_end_of_packet",
            {0x01, tochar(3), tochar(0), 'Y', '>', 'x'},
            {"Invalid end of packet"},
            true},
        RxErrorCase{
            "broken_sequencing",
            receiver_packet(1, 'Y', receiver_init(94, 9024)),
            {"Broken sequencing"},
            false},
        RxErrorCase{
            "previous_sequence",
            receiver_packet(63, 'Y', receiver_init(94, 9024)),
            {"Broken sequencing"},
            false},
        RxErrorCase{"nak", receiver_packet(0, 'N'), {"NAK received"}, false},
        RxErrorCase{
            "error_packet",
            receiver_packet(0, 'E', bytes("disk full")),
            {"Unsupported packet type: 'E' (45h)"},
            false}
    ),
    [](const testing::TestParamInfo<RxErrorCase>& info) { return info.param.name; }
);

using KermitRx = KermitLink;

// Bytes before the 0x01 mark, including 0x7F and 0xFF, are dropped until the mark starts a packet.
TEST_F(KermitRx, NoiseBeforeTheMarkIsIgnored) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    Bytes wire = bytes("\r\nEnter 'U'\r\n\x7f\xff");
    const Bytes ack = receiver_packet(0, 'Y', kStandardReceiverInitAck);
    wire.insert(wire.end(), ack.begin(), ack.end());
    EXPECT_TRUE(feed(wire));
    EXPECT_EQ(sent.size(), 2u);
}

// A CR in the last data position is taken as data, since only a CR before it ends the packet; the
// acknowledgement of F is therefore accepted, and Z follows for the empty file.
TEST_F(KermitRx, LineEndAsTheLastDataByteIsData) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_TRUE(ack_last());
    EXPECT_TRUE(feed(receiver_packet(1, 'Y', bytes("\r"))));
    EXPECT_EQ(sent_packet(2).type, 'Z');
}

// Both packets in one call are handled in order: the first brings the header and the second the
// end of file.
TEST_F(KermitRx, TwoAcknowledgementsInOneChunk) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    Bytes wire = receiver_packet(0, 'Y', kStandardReceiverInitAck);
    const Bytes ack_f = receiver_packet(1, 'Y');
    wire.insert(wire.end(), ack_f.begin(), ack_f.end());
    EXPECT_TRUE(feed(wire));
    EXPECT_EQ(packet_types(sent_packets()), "SFZ");
}

// Replacing the check character with '!' stores 1, that is '!' minus 32, and the ACK is still
// accepted.
TEST_F(KermitRx, ChecksumIsKeptButNotVerified) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    Bytes ack = receiver_packet(0, 'Y', kStandardReceiverInitAck);
    ack[ack.size() - 2] = '!';
    EXPECT_TRUE(feed(ack));
    EXPECT_EQ(kermit->rx.checksum, 1u);
}

// LEN 10 promises more than arrives before the CR, so the receiver errs while holding a partial
// buffer, and even a well-formed ACK is then refused.
TEST_F(KermitRx, ResetLeavesTheErrorStateAndDropsTheHalfPacket) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_FALSE(feed({0x01, tochar(10), tochar(0), 'Y', 'a', 'b', 0x0D, 'c'}));
    ASSERT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_ERROR);
    ASSERT_NE(kermit->rx.contents, nullptr);
    EXPECT_FALSE(feed(receiver_packet(0, 'Y', kStandardReceiverInitAck)));

    // The reset drops the partial buffer and rewinds the sequence, so a new transfer starts again
    // from S at 0.
    kermit_reset_state(kermit);
    EXPECT_EQ(kermit->rx.contents, nullptr);
    EXPECT_EQ(kermit->rx.state, KERMIT_PACKET_STATE_WAIT_MARK);
    EXPECT_EQ(kermit->seq_counter, 0u);
    sent.clear();
    ASSERT_TRUE(run_transfer());
    EXPECT_EQ(packet_types(sent_packets()), "SFZB");
}

TEST_F(KermitRx, ResetRestoresTheDefaultLimits) {
    ASSERT_TRUE(kermit_start(kermit, 5));
    // Limits of 40 and 100 are accepted first, so the reset visibly brings the defaults back.
    ASSERT_TRUE(ack_last(receiver_init(40, 100)));
    ASSERT_EQ(kermit->max_ext_packet_length, 100u);
    kermit_reset_state(kermit);
    EXPECT_EQ(kermit->max_packet_length, 94u);
    EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_IDLE);
}

TEST_F(KermitRx, AcknowledgementWithoutATransfer) {
    // Idle: the last sequence number "sent" is 63.
    EXPECT_FALSE(feed(receiver_packet(63, 'Y')));
    EXPECT_TRUE(logged(KoviLogLevelError, "Invalid state for ACK packet: 0"));
}

TEST_F(KermitRx, AcknowledgementAfterTheEnd) {
    ASSERT_TRUE(run_transfer());
    // Sequence 3 belongs to the break and is acknowledged again after the run finished; it passes
    // the sequence check and is refused by the finished state.
    EXPECT_FALSE(feed(receiver_packet(3, 'Y')));
    EXPECT_TRUE(logged(KoviLogLevelError, "Invalid state for ACK packet: 6"));
}

// ---------------------------------------------------------------------------------------------
// I/O failures

using KermitIo = KermitLink;

TEST_F(KermitIo, ShortSendFailsTheStart) {
    // The fixture's send comes up one byte short; the Send-Init is still recorded in `sent`, but
    // the start reports failure.
    send_shortfall = 1;
    EXPECT_FALSE(kermit_start(kermit, 5));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KermitIo, ShortSendFailsTheStep) {
    file = Bytes(100, 'a');
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_TRUE(ack_last());
    // Only the step that sends D fails; S and F went out whole.
    send_shortfall = 5;
    EXPECT_FALSE(ack_last());
    EXPECT_EQ(sent_packet(2).type, 'D');
}

// A packet that does not go out whole fails the step and leaves the transfer where it was: the
// state names the packet the receiver is expected to acknowledge next.
struct ShortSendCase {
    const char* name;
    size_t file_size;
    size_t acknowledged_before; // packets acknowledged before the failing step
    char failing_packet;
    kermit_file_transfer_state_t state;
};

class KermitShortSend : public KermitLink, public testing::WithParamInterface<ShortSendCase> {};

TEST_P(KermitShortSend, LeavesTheTransferStateUnchanged) {
    const ShortSendCase& c = GetParam();
    file = Bytes(c.file_size, 'a');
    ASSERT_TRUE(kermit_start(kermit, 5));
    for (size_t i = 0; i < c.acknowledged_before; i++) {
        ASSERT_TRUE(ack_last()) << "packet " << i;
    }
    ASSERT_EQ(kermit->file_transfer_state, c.state);
    send_shortfall = 1;
    EXPECT_FALSE(ack_last());
    EXPECT_EQ(sent_packet(sent.size() - 1).type, c.failing_packet);
    EXPECT_EQ(kermit->file_transfer_state, c.state);
    EXPECT_TRUE(kermit_is_active(kermit));
}

INSTANTIATE_TEST_SUITE_P(
    Steps,
    KermitShortSend,
    testing::Values(
        ShortSendCase{"file_header", 0, 0, 'F', KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS},
        ShortSendCase{"data", 100, 1, 'D', KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
        ShortSendCase{"end_of_file", 0, 1, 'Z', KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
        ShortSendCase{
            "end_of_file_after_data", 100, 2, 'Z', KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
        ShortSendCase{"break", 0, 2, 'B', KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF}
    ),
    [](const testing::TestParamInfo<ShortSendCase>& info) { return info.param.name; }
);

struct ReadFailureCase {
    // What the forced file read returns; both -1 and 4000 are reported as failures, not taken as
    // the end of the file.
    int32_t result;
    const char* message;
};

class KermitReadFailure : public KermitLink, public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(KermitReadFailure, IsNeverTakenForTheEndOfTheFile) {
    file = Bytes(100, 'a');
    ASSERT_TRUE(kermit_start(kermit, 5));
    ASSERT_TRUE(ack_last());
    forced_read_result = GetParam().result;
    EXPECT_FALSE(ack_last());
    EXPECT_TRUE(logged(KoviLogLevelError, GetParam().message));
    EXPECT_EQ(sent.size(), 2u) << "neither data nor end of file may go out";
    EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
}

INSTANTIATE_TEST_SUITE_P(
    Results,
    KermitReadFailure,
    testing::Values(
        ReadFailureCase{-1, "File read failed: -1"}, ReadFailureCase{4000, "File read failed: 4000"}
    )
);

// ---------------------------------------------------------------------------------------------
// Misuse stops the system

struct MisuseCase {
    const char* name;
    void (*misuse)(kermit_t* kermit);
};

class KermitMisuse : public KermitLink, public testing::WithParamInterface<MisuseCase> {};

TEST_P(KermitMisuse, FailsACheck) {
    // Threadsafe death tests re-run the test binary for each case, so the fixture's set-up is
    // repeated in the child before the misuse.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(GetParam().misuse(kermit), "kovi_check failed");
}

// A valid pointer, so feed_nothing fails on its zero length alone.
const uint8_t kOneByte[1] = {0x01};

// Limits checked: a normal packet takes at most 91 data bytes, so 92 fails; an extended one takes
// at most 9023, so 9024 fails; a timeout of 95 fails where 2 and 5 pass.
INSTANTIATE_TEST_SUITE_P(
    Calls,
    KermitMisuse,
    testing::Values(
        MisuseCase{"alloc_without_io", [](kermit_t*) { kermit_alloc(nullptr, nullptr); }},
        MisuseCase{
            "start_twice",
            [](kermit_t* k) {
                // The second start, made while the first transfer is still active, is the misuse.
                kermit_start(k, 5);
                kermit_start(k, 5);
            }},
        MisuseCase{"timeout_not_a_character", [](kermit_t* k) { kermit_start(k, 95); }},
        MisuseCase{"feed_null", [](kermit_t* k) { kermit_feed_serial_data(k, nullptr, 1); }},
        MisuseCase{"feed_nothing", [](kermit_t* k) { kermit_feed_serial_data(k, kOneByte, 0); }},
        MisuseCase{
            "normal_packet_too_long",
            [](kermit_t* k) {
                const Bytes data(92, 'x');
                kermit_create_packet(k, KERMIT_PACKET_TYPE_DATA, data.data(), data.size());
            }},
        MisuseCase{
            "ext_packet_too_long",
            [](kermit_t* k) {
                const Bytes data(9024, 'x');
                kermit_create_ext_packet(k, KERMIT_PACKET_TYPE_DATA, data.data(), data.size());
            }},
        MisuseCase{
            "data_packet_while_idle", [](kermit_t* k) { kermit_encode_file_data_packet(k); }},
        MisuseCase{
            "header_without_name",
            [](kermit_t* k) { kermit_encode_file_header_packet(k, nullptr); }},
        MisuseCase{
            "send_null_packet", [](kermit_t* k) { kermit_tx_and_release_packet(k, nullptr); }},
        MisuseCase{"free_null", [](kermit_t*) { kermit_free(nullptr); }}
    ),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; }
);

} // namespace
} // namespace kermit_test
