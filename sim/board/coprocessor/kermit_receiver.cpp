/*
 * Receives a file over Kermit one byte at a time. The receiver parses each packet field by field,
 * checks its block check and answers every packet through the reply callback, acknowledging with a
 * Y packet or refusing with an N packet. It waits in wait_init for the sender's 'S' packet, then
 * collects 'F' (file name) and 'D' (data, decoded from control-prefixed form) until 'B' ends the
 * transfer; an 'E' packet aborts it. Sequence numbers run modulo 64 in expected_seq_, and a repeat
 * of the previous packet is answered with the stored last reply.
 */
#include "kermit_receiver.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEndOfLine = 0x0D;

// Kermit sends numbers as printable characters by adding 32; unchar() undoes this.
constexpr char tochar(uint32_t value) {
    return static_cast<char>(value + 32);
}

constexpr uint32_t unchar(uint8_t value) {
    return static_cast<uint32_t>(value) - 32;
}

} // namespace

KermitReceiver::KermitReceiver(const KermitReceiverOptions& options, Reply reply)
    : options_(options), reply_(std::move(reply)) {}

uint8_t KermitReceiver::checksum(const std::string& bytes) {
    uint32_t sum = 0;
    for (unsigned char c : bytes) {
        sum += c;
    }
    // Bits 6 and 7 of the sum are folded into its low six bits. For example, a sum of 200 gives
    // (200 + 3) & 63 = 11, which is sent as '+'.
    return static_cast<uint8_t>(tochar((sum + ((sum >> 6) & 3)) & 63));
}

std::string KermitReceiver::packet(uint8_t seq, char type, const std::string& data) {
    std::string covered;
    // The length counts the sequence, type and check characters after itself, so a packet with no
    // data has length 3, sent as '#'.
    covered += tochar(static_cast<uint32_t>(data.size()) + 3);
    covered += tochar(seq);
    covered += type;
    covered += data;
    std::string wire(1, static_cast<char>(kMark));
    wire += covered;
    wire += static_cast<char>(checksum(covered));
    wire += static_cast<char>(kEndOfLine);
    return wire;
}

std::string KermitReceiver::init_parameters() const {
    std::string init;
    init += tochar(options_.max_packet_length);          // MAXL
    init += tochar(options_.timeout_seconds);            // TIME
    init += tochar(0);                                   // NPAD
    init += static_cast<char>(0x40);                     // PADC: ctl(0)
    init += tochar(kEndOfLine);                          // EOL
    init += '#';                                         // QCTL
    init += 'N';                                         // QBIN: no 8th-bit prefixing
    init += '1';                                         // CHKT: single-character block check
    init += tochar(0);                                   // REPT: no repeat counts
    init += tochar(2);                                   // CAPAS: long packets
    init += tochar(0);                                   // WINDO: no sliding windows
    // The long-packet limit is split into two base-95 digits; for example, 1000 becomes 10 and 50.
    init += tochar(options_.max_ext_packet_length / 95); // MAXLX1
    init += tochar(options_.max_ext_packet_length % 95); // MAXLX2
    return init;
}

void KermitReceiver::start_packet() {
    field_ = Field::length;
    header_.clear();
    data_.clear();
    data_length_ = 0;
    damaged_ = false;
}

void KermitReceiver::receive(uint8_t byte, bool misread) {
    if (state_ == State::done || state_ == State::aborted) {
        return;
    }
    // Any clean mark byte starts a new packet, even in the middle of one, and the partial packet
    // is thrown away without a reply. A misread byte is never taken as a mark.
    if (byte == kMark && !misread) {
        start_packet();
        return;
    }
    if (field_ == Field::mark) {
        return; // the end of line after a packet, or noise between packets
    }
    // A misread anywhere in the packet marks it damaged, so it is refused when it ends, even if
    // the check happens to match.
    damaged_ = damaged_ || misread;
    if (byte == kEndOfLine) {
        // A packet's bytes never hold a bare end of line: the packet ended short.
        packet_received(false);
        return;
    }
    const char c = static_cast<char>(byte);
    switch (field_) {
    case Field::length: {
        header_ += c;
        const uint32_t length = unchar(byte);
        // A length of 0 announces a long packet. Other lengths below 3 cannot hold the sequence,
        // type and check fields, so the packet is refused at once.
        if (length == 0) {
            field_ = Field::seq;
            data_length_ = UINT32_MAX; // long packet: its length fields follow the type
        } else if (length < 3 || length > options_.max_packet_length) {
            packet_received(false);
        } else {
            data_length_ = length - 3;
            field_ = Field::seq;
        }
        break;
    }
    case Field::seq:
        header_ += c;
        seq_ = static_cast<uint8_t>(unchar(byte) & 63);
        field_ = Field::type;
        break;
    case Field::type:
        header_ += c;
        type_ = c;
        if (data_length_ == UINT32_MAX) {
            field_ = Field::ext_length1;
        } else {
            field_ = data_length_ == 0 ? Field::check : Field::data;
        }
        break;
    case Field::ext_length1:
        header_ += c;
        field_ = Field::ext_length2;
        break;
    case Field::ext_length2:
        header_ += c;
        field_ = Field::ext_check;
        break;
    case Field::ext_check: {
        // header_ now holds the length, sequence, type and the two extended-length digits, and its
        // checksum is the header check. The extended length includes the block check, so '*' and
        // 'R' give 10*95 + 50 = 1000, meaning 999 data bytes.
        const uint32_t length = unchar(static_cast<uint8_t>(header_[3])) * 95 +
                                unchar(static_cast<uint8_t>(header_[4]));
        if (byte != checksum(header_) || length < 1 ||
            length - 1 > options_.max_ext_packet_length) {
            packet_received(false);
            break;
        }
        // The header check is appended before the data, so the final block check also covers it.
        header_ += c;
        data_length_ = length - 1;
        field_ = data_length_ == 0 ? Field::check : Field::data;
        break;
    }
    case Field::data:
        data_ += c;
        if (data_.size() == data_length_) {
            field_ = Field::check;
        }
        break;
    case Field::check:
        packet_received(byte == checksum(header_ + data_));
        break;
    case Field::mark:
        break;
    }
}

void KermitReceiver::packet_received(bool intact) {
    field_ = Field::mark;
    ++packets_;
    // packets_ counts every packet, good or bad, and refused_packets is matched against that
    // 1-based count. A damaged packet is refused with the expected sequence number; a refused one
    // is refused with its own.
    if (!intact || damaged_) {
        refuse(expected_seq_);
        return;
    }
    const auto& refused = options_.refused_packets;
    if (std::find(refused.begin(), refused.end(), packets_) != refused.end()) {
        refuse(seq_);
        return;
    }
    if (seq_ == expected_seq_) {
        process(type_, data_);
        return;
    }
    // The previous sequence number, (expected + 63) mod 64, means the sender missed our answer.
    // Before the 'S' packet has been accepted there is no earlier answer to repeat.
    if (state_ != State::wait_init && seq_ == ((expected_seq_ + 63) & 63)) {
        reply_(last_reply_); // the sender missed our answer and sent the packet again
        return;
    }
    refuse(expected_seq_);
}

void KermitReceiver::process(char type, const std::string& data) {
    // An error packet aborts the transfer with no reply, and receive() ignores every later byte.
    if (type == 'E') {
        state_ = State::aborted;
        return;
    }
    if (state_ == State::wait_init) {
        if (type != 'S') {
            refuse(seq_);
            return;
        }
        // Byte 5 of the sender's init data is its control-prefix character; a shorter init keeps
        // the current prefix.
        if (data.size() > 5) {
            control_prefix_ = data[5];
        }
        state_ = State::receiving;
        acknowledge(seq_, init_parameters());
        return;
    }
    switch (type) {
    // A file header restarts the collected bytes, so only the data after the last 'F' is kept.
    case 'F':
        file_name_ = decoded(data);
        file_.clear();
        break;
    case 'D': {
        const std::string bytes = decoded(data);
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        break;
    }
    case 'A':
    case 'Z':
        break;
    case 'B':
        state_ = State::done;
        break;
    default:
        refuse(seq_);
        return;
    }
    acknowledge(seq_);
}

void KermitReceiver::acknowledge(uint8_t seq, const std::string& data) {
    // Only an acknowledgement moves the expected sequence on; refuse() leaves it alone. The reply
    // is stored so a repeated packet can be answered with it.
    expected_seq_ = static_cast<uint8_t>((seq + 1) & 63);
    last_reply_ = packet(seq, 'Y', data);
    reply_(last_reply_);
}

void KermitReceiver::refuse(uint8_t seq) {
    ++naks_sent_;
    reply_(packet(seq, 'N'));
}

std::string KermitReceiver::decoded(const std::string& data) const {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(data[i]);
        if (c == static_cast<uint8_t>(control_prefix_) && i + 1 < data.size()) {
            c = static_cast<uint8_t>(data[++i]);
            const uint8_t low = c & 0x7F;
            // A prefixed character whose low seven bits lie in 0x40..0x5F, or equal 0x3F, is
            // turned back into a control character, so "#M" becomes 0x0D. Any other character
            // after the prefix is taken literally, so "##" becomes '#'. A prefix as the last byte
            // is kept as it is.
            if ((low >= 0x40 && low <= 0x5F) || low == 0x3F) {
                c ^= 0x40;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace sim
