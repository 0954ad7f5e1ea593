#pragma once
// The receiving side of a Kermit file transfer, byte by byte, as the co-processor's boot-loader
// runs it: Send-Init answered with its 13 parameters, then one file in normal or long packets
// with the single-character block check, each packet acknowledged or refused.
//
// It checks what a receiver must: the mark, the length fields, the header and packet block
// checks and the sequence numbers. A damaged packet (a byte lost or changed on the line) is
// answered with a NAK for the packet it expected; a repeat of the packet before is acknowledged
// again, as the protocol asks, so a sender that retransmits recovers. The answers go out through
// the reply callback; the file's bytes, with control prefixes undone, collect in file().

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct KermitReceiverOptions {
    /// Longest normal packet the receiver accepts (its MAXL), at most 94.
    uint32_t max_packet_length = 94;
    /// Longest long-packet data it accepts (MAXLX1 × 95 + MAXLX2), at most 9024.
    uint32_t max_ext_packet_length = 9024;
    /// Time-out it asks the sender to use, in seconds.
    uint32_t timeout_seconds = 10;
    /// Packets (counted from 1 over every whole packet received) answered with a NAK although
    /// they arrived intact: a receiver that refuses them.
    std::vector<uint64_t> refused_packets;
};

class KermitReceiver {
  public:
    enum class State : uint8_t {
        wait_init, // nothing received yet
        receiving, // Send-Init acknowledged: file header, data, end of file
        done,      // the break packet acknowledged: the file is complete
        aborted,   // the sender gave up with an error packet
    };
    /// Sends the receiver's answer (a whole packet) to the sender.
    using Reply = std::function<void(const std::string& packet)>;

    KermitReceiver(const KermitReceiverOptions& options, Reply reply);

    /// One byte from the line; `misread`: it arrived with a framing or parity error.
    void receive(uint8_t byte, bool misread = false);

    State state() const { return state_; }
    const std::vector<uint8_t>& file() const { return file_; }
    /// The name the sender gave the file.
    const std::string& file_name() const { return file_name_; }
    /// Whole packets received (intact or not) and how many were answered with a NAK.
    uint64_t packets() const { return packets_; }
    uint64_t naks_sent() const { return naks_sent_; }

    /// The 13 Send-Init parameters the receiver answers with.
    std::string init_parameters() const;

    /// Kermit's single-character block check of `bytes`.
    static uint8_t checksum(const std::string& bytes);
    /// A normal packet with sequence number `seq`, type and data.
    static std::string packet(uint8_t seq, char type, const std::string& data = "");

  private:
    enum class Field : uint8_t {
        mark,
        length,
        seq,
        type,
        ext_length1,
        ext_length2,
        ext_check,
        data,
        check
    };
    void start_packet();
    void packet_received(bool intact);
    void process(char type, const std::string& data);
    void acknowledge(uint8_t seq, const std::string& data = "");
    void refuse(uint8_t seq);
    /// Undoes control prefixing.
    std::string decoded(const std::string& data) const;

    KermitReceiverOptions options_;
    Reply reply_;
    State state_ = State::wait_init;
    std::vector<uint8_t> file_;
    std::string file_name_;
    uint64_t packets_ = 0;
    uint64_t naks_sent_ = 0;
    uint8_t expected_seq_ = 0;
    std::string last_reply_; // the answer to the last packet taken, sent again for a repeat
    char control_prefix_ = '#';

    // The packet being received.
    Field field_ = Field::mark;
    std::string header_; // the bytes the block checks cover, from the length field on
    std::string data_;
    uint32_t data_length_ = 0;
    bool damaged_ = false;
    uint8_t seq_ = 0;
    char type_ = 0;
};

} // namespace sim
