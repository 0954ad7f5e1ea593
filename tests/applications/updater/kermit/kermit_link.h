#pragma once
// A scripted receiver for the Kermit engine: a file to read from, a record of every packet sent,
// the engine's log lines, and helpers that decode packets and build the receiver's answers the way
// a Kermit receiver does.

#include <core/host/host_runtime.h>
#include "kermit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kermit_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

constexpr uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}

/// A packet as a receiver sees it after checking framing and block checks.
struct Packet {
    bool extended = false;
    uint8_t seq = 0;
    uint8_t type = 0;
    uint32_t length_field = 0; // normal: data + 3; extended: data + 1
    Bytes data;                // still control-prefixed
};

/// Decodes one whole packet (mark to end of line), verifying every length and block check.
testing::AssertionResult decode_packet(const Bytes& wire, Packet* packet);

/// Undoes control prefixing as a receiver without 8th-bit prefixing does.
testing::AssertionResult unprefix(const Bytes& data, Bytes* decoded);

/// A normal packet from the receiver.
Bytes receiver_packet(uint8_t seq, uint8_t type, const Bytes& data = {});

/// The receiver's Send-Init parameters: MAXL, then MAXLX, then optional fields.
Bytes receiver_init(uint32_t maxl, uint32_t maxlx, std::string_view extra_fields = "");

/// What Debian's receivers answer to the engine's Send-Init (22 bytes of data, MAXLX 4000).
extern const Bytes kStandardReceiverInitAck;

struct LogLine {
    KoviLogLevel level;
    std::string tag;
    std::string text;
};

class KermitLink : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Feeds received bytes to the engine.
    bool feed(const Bytes& data);
    /// Acknowledges the last packet sent; the answer to Send-Init carries `init`.
    bool ack_last(const Bytes& init = kStandardReceiverInitAck);
    /// Starts and acknowledges every packet until the transfer ends or a feed fails.
    bool run_transfer(const Bytes& init = kStandardReceiverInitAck);

    Packet sent_packet(size_t index) const;
    std::vector<Packet> sent_packets() const;
    /// The file as a receiver reassembles it from the data packets sent.
    Bytes received_file() const;

    bool logged(KoviLogLevel level, std::string_view text) const;

    kermit_t* kermit = nullptr;
    Bytes file;
    size_t file_position = 0;
    size_t read_chunk_limit = SIZE_MAX;
    std::optional<int32_t> forced_read_result;
    size_t send_shortfall = 0;
    std::vector<Bytes> sent;
    std::vector<LogLine> log;

  private:
    static int32_t src_file_read(void* context, uint8_t* buffer, size_t size);
    static int32_t comms_send(void* context, const uint8_t* buffer, size_t length);
    static void log_sink(KoviLogLevel level, const char* tag, const char* message, void* context);
    static const kermit_io_t io;
};

} // namespace kermit_test
