/*
 * Implements the scripted receiver that the engine tests run against. The engine gets the static
 * `io` table with the fixture as its context, so `src_file_read` serves bytes from `file` and
 * `comms_send` records every packet in `sent`. Tests drive the engine through `feed`, `ack_last`
 * and `run_transfer`, which build answers with `receiver_packet`, and read back what went out
 * through `decode_packet` and `unprefix`. `SetUp` must run first: it allocates the engine and
 * routes log lines into `log`. `TearDown` frees the engine, clears the sink and sets the level to
 * Info.
 */
#include "kermit_link.h"

#include <algorithm>

namespace kermit_test {

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEndOfLine = 0x0D;

// Inverse of `tochar`: a printable field byte minus 32, so '~' (126) gives 94.
uint8_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}

} // namespace

const Bytes kStandardReceiverInitAck = bytes("~' @-#Y1~*!J*0+++N\"U1A");

testing::AssertionResult decode_packet(const Bytes& wire, Packet* packet) {
    if (wire.size() < 6 || wire.front() != kMark || wire.back() != kEndOfLine) {
        return testing::AssertionFailure() << "not framed by mark and end of line";
    }
    *packet = Packet{};
    // The framing check has already guaranteed six bytes, so these reads stay in range before any
    // length is verified.
    packet->seq = unchar(wire[2]);
    packet->type = wire[3];
    size_t data_start = 4;
    // A length byte of `tochar(0)`, a space, marks an extended packet whose length is carried in
    // LENX1 and LENX2.
    if (wire[1] == tochar(0)) {
        packet->extended = true;
        data_start = 7;
        // Mark, LEN, SEQ, TYPE, LENX1, LENX2, header check, block check and end of line make nine
        // bytes, the shortest extended packet, and the check must come before `wire[6]` is read.
        if (wire.size() < 9) {
            return testing::AssertionFailure() << "extended packet too short";
        }
        // The header check covers the five bytes from LEN through LENX2.
        if (kermit_checksum(&wire[1], 5) != wire[6]) {
            return testing::AssertionFailure() << "bad extended header check";
        }
        // The length is two base-95 digits: `unchar` values 42 and 10 give 42 × 95 + 10 = 4000.
        packet->length_field = unchar(wire[4]) * 95u + unchar(wire[5]);
        if (packet->length_field != wire.size() - 8) {
            return testing::AssertionFailure() << "extended length " << packet->length_field
                                               << " for " << wire.size() << " bytes";
        }
    } else {
        packet->length_field = unchar(wire[1]);
        if (packet->length_field != wire.size() - 3) {
            return testing::AssertionFailure()
                   << "length " << packet->length_field << " for " << wire.size() << " bytes";
        }
    }
    // For an extended packet the block check covers everything from LEN through the last data
    // byte, header check included.
    const size_t check_at = wire.size() - 2;
    if (kermit_checksum(&wire[1], check_at - 1) != wire[check_at]) {
        return testing::AssertionFailure() << "bad block check";
    }
    packet->data.assign(wire.begin() + data_start, wire.begin() + check_at);
    // A sequence byte below a space wraps past 223 in `unchar`, so it fails here as well.
    if (packet->seq > 63) {
        return testing::AssertionFailure() << "sequence number out of range";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult unprefix(const Bytes& data, Bytes* decoded) {
    decoded->clear();
    for (size_t i = 0; i < data.size(); i++) {
        const uint8_t byte = data[i];
        // Only unquoted bytes are tested: C0, C1 (0x80–0x9F) and DEL must never appear bare.
        if ((byte & 0x60) == 0 || byte == 0x7F) {
            return testing::AssertionFailure() << "control byte " << int(byte) << " sent bare";
        }
        if (byte != '#') {
            decoded->push_back(byte);
            continue;
        }
        if (++i == data.size()) {
            return testing::AssertionFailure() << "prefix at the end of the data";
        }
        const uint8_t quoted = data[i];
        const uint8_t low7 = quoted & 0x7F;
        // Bytes whose low 7 bits fall in 0x3F–0x5F are restored by flipping bit 6: "#A" gives
        // 0x01, "#?" gives 0x7F and "#" followed by 0xC1 gives 0x81. Any other quoted byte is
        // taken literally, so "##" gives '#'.
        decoded->push_back(low7 >= 0x3F && low7 <= 0x5F ? quoted ^ 64 : quoted);
    }
    return testing::AssertionSuccess();
}

Bytes receiver_packet(uint8_t seq, uint8_t type, const Bytes& data) {
    Bytes wire;
    wire.reserve(data.size() + 6);
    // LEN counts SEQ, TYPE, the data and the check, so empty data makes a 6-byte packet.
    for (uint8_t byte : {kMark, tochar(data.size() + 3), tochar(seq), type}) {
        wire.push_back(byte);
    }
    wire.insert(wire.end(), data.begin(), data.end());
    // The checksum is computed before the check byte is appended, so it covers LEN through the end
    // of the data.
    wire.push_back(kermit_checksum(&wire[1], wire.size() - 1));
    wire.push_back(kEndOfLine);
    return wire;
}

Bytes receiver_init(uint32_t maxl, uint32_t maxlx, std::string_view extra_fields) {
    Bytes init = bytes("~% @-#N1 \" ");
    init.reserve(init.size() + 2 + extra_fields.size());
    // The template's first byte is overwritten with MAXL.
    init[0] = tochar(maxl);
    // MAXLX follows the template's fields as two base-95 digits: 4000 becomes `tochar(42)`,
    // `tochar(10)`.
    init.push_back(tochar(maxlx / 95));
    init.push_back(tochar(maxlx % 95));
    init.insert(init.end(), extra_fields.begin(), extra_fields.end());
    return init;
}

// One table serves every fixture; the context pointer given to `kermit_alloc` tells fixtures
// apart.
const kermit_io_t KermitLink::io = {
    .src_file_read = KermitLink::src_file_read,
    .comms_send = KermitLink::comms_send,
};

void KermitLink::SetUp() {
    kovi_host_runtime_set_log_sink(log_sink, this);
    kovi_host_runtime_set_log_level(KoviLogLevelTrace);
    kermit = kermit_alloc(&io, this);
}

void KermitLink::TearDown() {
    kermit_free(kermit);
    kovi_host_runtime_set_log_sink(nullptr, nullptr);
    kovi_host_runtime_set_log_level(KoviLogLevelInfo);
}

int32_t KermitLink::src_file_read(void* context, uint8_t* buffer, size_t size) {
    auto* link = static_cast<KermitLink*>(context);
    // A forced result replaces the read entirely and leaves `file_position` unmoved, which lets a
    // test inject any count or error.
    if (link->forced_read_result) {
        return *link->forced_read_result;
    }
    // Takes the smallest of the request, the chunk limit (SIZE_MAX by default) and what is left of
    // the file, so the read returns 0 at the end of the file.
    const size_t count =
        std::min({size, link->read_chunk_limit, link->file.size() - link->file_position});
    std::copy_n(link->file.begin() + link->file_position, count, buffer);
    link->file_position += count;
    return static_cast<int32_t>(count);
}

int32_t KermitLink::comms_send(void* context, const uint8_t* buffer, size_t length) {
    auto* link = static_cast<KermitLink*>(context);
    // The whole packet is recorded even when the shortfall reports fewer bytes written; a
    // shortfall larger than the packet reports 0.
    link->sent.emplace_back(buffer, buffer + length);
    const size_t withheld = std::min(length, link->send_shortfall);
    return static_cast<int32_t>(length - withheld);
}

void KermitLink::log_sink(KoviLogLevel level, const char* tag, const char* message, void* context) {
    static_cast<KermitLink*>(context)->log.push_back({level, tag, message});
}

bool KermitLink::feed(const Bytes& data) {
    return kermit_feed_serial_data(kermit, data.data(), data.size());
}

bool KermitLink::ack_last(const Bytes& init) {
    // Each answer reuses the sequence number of the packet it acknowledges, and only the answer to
    // Send-Init carries parameters.
    const Packet last = sent_packet(sent.size() - 1);
    const Bytes data = last.type == 'S' ? init : Bytes{};
    return feed(receiver_packet(last.seq, 'Y', data));
}

bool KermitLink::run_transfer(const Bytes& init) {
    if (!kermit_start(kermit, 5)) {
        return false;
    }
    // Every packet is answered once; a transfer that outlasts its file has lost its way.
    const size_t step_limit = file.size() + 8;
    for (size_t step = 0; kermit_is_active(kermit); step++) {
        if (step == step_limit) {
            ADD_FAILURE() << "the transfer does not end";
            return false;
        }
        if (!ack_last(init)) {
            return false;
        }
    }
    return true;
}

Packet KermitLink::sent_packet(size_t index) const {
    Packet packet;
    EXPECT_LT(index, sent.size());
    if (index < sent.size()) {
        // A packet that fails to decode is reported as a test failure, and the default or partly
        // filled packet is still returned so that callers can go on.
        EXPECT_TRUE(decode_packet(sent[index], &packet)) << "packet " << index;
    }
    return packet;
}

std::vector<Packet> KermitLink::sent_packets() const {
    std::vector<Packet> packets;
    for (size_t i = 0; i < sent.size(); i++) {
        packets.push_back(sent_packet(i));
    }
    return packets;
}

Bytes KermitLink::received_file() const {
    Bytes received;
    // Data packets are joined in the order sent, so a data packet sent twice appears twice in the
    // result.
    for (const Packet& packet : sent_packets()) {
        if (packet.type == 'D') {
            Bytes decoded;
            EXPECT_TRUE(unprefix(packet.data, &decoded));
            received.insert(received.end(), decoded.begin(), decoded.end());
        }
    }
    return received;
}

bool KermitLink::logged(KoviLogLevel level, std::string_view text) const {
    return std::any_of(log.begin(), log.end(), [&](const LogLine& line) {
        // A match needs the same level, the "Kermit" tag and the whole text.
        return line.level == level && line.tag == "Kermit" && line.text == text;
    });
}

} // namespace kermit_test
