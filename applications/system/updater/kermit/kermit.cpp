/*
 * Runs the sending side of a Kermit transfer as two cooperating machines: a byte-wise receiver
 * that assembles each incoming packet into a heap buffer, and a transfer state machine that each
 * acknowledgement moves one step (Send-Init, file header, data packets until a read returns 0, end
 * of file, break). kermit_feed_serial_data pushes bytes through kermit_feed_byte, and a completed
 * packet reaches kermit_process_ack, which builds the next packet, sends it through the io table
 * and frees it. The sequence counter, the negotiated limits and the receiver state live in
 * kermit_t and are shared by both directions. kermit_start must come first, from idle after a
 * reset.
 */
#include "kermit.h"

#include <core/check.h>
#include <core/log.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* TAG = "Kermit";

// Every packet starts with this byte; while waiting for it the receiver skips anything else.
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEndOfLine = 0x0D;
constexpr uint8_t kControlPrefix = '#';

// Type 1 block check: one character after the data.
constexpr uint32_t kBlockCheckLength = 1;
// Sequence number, type and block check, counted by the normal length field with the data.
constexpr uint32_t kNormalLengthOverhead = 2 + kBlockCheckLength;
// The extended length field is two base-95 digits, each a printable character.
constexpr uint32_t kLengthDigitMax = 94;
// Example: the default extended limit 9024 is 94 * 95 + 94, the largest value two digits can hold,
// so both digits go out as '~'.
constexpr uint32_t kLengthBase = 95;

// Send-Init carries the time-out as one printable character, and tochar(94) is '~', the last
// printable one.
constexpr uint8_t kTimeoutMax = 94;

// tochar and unchar map the numbers 0..94 to the characters 32..126 and back; ctl toggles bit 6,
// so 0x0D becomes 'M' and 'M' becomes 0x0D.
constexpr uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
constexpr uint8_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}
constexpr uint8_t ctl(uint8_t c) {
    return c ^ 64;
}

// Bytes that would disturb the link (C0 and C1 controls, DEL) travel as the prefix followed by
// their printable twin; the prefix itself is doubled.
constexpr bool needs_control_prefix(uint8_t byte) {
    // (byte & 0x60) == 0 holds for 0x00-0x1F and 0x80-0x9F; other bytes with the high bit set pass
    // unchanged, since no eighth-bit prefix is applied.
    return (byte & 0x60) == 0 || byte == 0x7F;
}

// Writes at most 2 * length bytes, so `out` must hold that many. Example: 0x0D, '#', 'A' becomes
// '#', 'M', '#', '#', 'A', five bytes.
size_t control_prefix_encode(const uint8_t* in, size_t length, uint8_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < length; i++) {
        const uint8_t byte = in[i];
        if (needs_control_prefix(byte)) {
            out[written++] = kControlPrefix;
            out[written++] = ctl(byte);
        } else if (byte == kControlPrefix) {
            out[written++] = kControlPrefix;
            out[written++] = kControlPrefix;
        } else {
            out[written++] = byte;
        }
    }
    return written;
}

// One heap block holds the packet record and its bytes.
kermit_packet_t* packet_alloc(size_t size) {
    // The record and its `size` bytes share one malloc block, so a single free releases both;
    // `data` points just past the record.
    auto* packet = static_cast<kermit_packet_t*>(malloc(sizeof(kermit_packet_t) + size));
    packet->data = size ? reinterpret_cast<uint8_t*>(packet + 1) : nullptr;
    packet->sz = static_cast<int32_t>(size);
    return packet;
}

// Header, data and footer; the block check covers everything after the mark.
kermit_packet_t*
packet_assemble(const void* header, size_t header_size, const uint8_t* data, size_t length) {
    // Room for the header, the data and the two footer bytes (block check and end of line).
    kermit_packet_t* packet = packet_alloc(header_size + length + sizeof(kermit_packet_footer_t));
    uint8_t* cursor = packet->data;
    memcpy(cursor, header, header_size);
    cursor += header_size;
    if (length) {
        memcpy(cursor, data, length);
        cursor += length;
    }
    // The block check runs from the length field (one past the mark) to the end of the data; for
    // an extended packet this includes the header checksum.
    const kermit_packet_footer_t footer = {
        .checksum = kermit_checksum(packet->data + 1, cursor - packet->data - 1),
        .end = kEndOfLine,
    };
    memcpy(cursor, &footer, sizeof(footer));
    return packet;
}

// Returns the current number and advances the counter modulo 64, so 0 follows 63. The counter then
// names the next packet, which kermit_process_packet relies on.
uint8_t next_seq(kermit_t* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = (seq + 1) % 64;
    return seq;
}

void set_rx_error(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
}

// Gives 0 when no buffer exists, so a missing buffer and a zero-length packet look the same to
// callers.
size_t rx_data_size(const kermit_t* kermit) {
    return kermit->rx.contents ? static_cast<size_t>(kermit->rx.contents->sz) : 0;
}

// Limits this engine can work with: the file header must fit a normal packet, one prefixed byte
// must fit a data packet, and the extended length must be writable as two printable digits.
bool session_limits_usable(uint32_t max_packet_length, uint32_t max_ext_packet_length) {
    // Example with the fixed name: 10 characters + 3 = 13, so a receiver offering MAXL below 13 is
    // refused. The data bound is 3, one prefix pair plus the block check. Both upper bounds are
    // what kermit_start offered.
    const uint32_t file_header_length = strlen(KERMIT_FILE_NAME) + kNormalLengthOverhead;
    const uint32_t one_prefixed_byte_length = 2 + kBlockCheckLength;
    return max_packet_length >= file_header_length &&
           max_packet_length <= KERMIT_DEFAULT_MAX_PACKET_LENGTH &&
           max_ext_packet_length >= one_prefixed_byte_length &&
           max_ext_packet_length <= KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
}

// Adopts the receiver's packet-length limits from its acknowledgement to Send-Init. Receivers add
// the optional fields after MAXLX (checkpointing, who-am-I ...); those are not used.
bool kermit_parse_session_params(kermit_t* kermit) {
    // The acknowledgement must carry at least the 13 fields of the Send-Init layout; extra
    // optional fields are ignored.
    const size_t size = rx_data_size(kermit);
    if (size < sizeof(kermit_init_packet_t)) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Invalid ACK packet size: %ld", (long)size);
        return false;
    }
    kermit_init_packet_t params;
    memcpy(&params, kermit->rx.contents->data, sizeof(params));

    const uint32_t max_packet_length = unchar(params.maxl);
    const uint8_t maxlx1 = unchar(params.maxlx1);
    const uint8_t maxlx2 = unchar(params.maxlx2);
    // Two base-95 digits: '~' '~' gives 94 * 95 + 94 = 9024. A digit above 94 (a byte past '~') is
    // refused before the value is adopted.
    const uint32_t max_ext_packet_length = maxlx1 * kLengthBase + maxlx2;
    if (maxlx1 > kLengthDigitMax || maxlx2 > kLengthDigitMax ||
        !session_limits_usable(max_packet_length, max_ext_packet_length)) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Unusable receiver limits: max len %ld, max ext len %ld",
            (long)max_packet_length,
            (long)max_ext_packet_length
        );
        return false;
    }

    // Only accepted values replace the limits; on failure the ones from the last reset stay in
    // force.
    kermit->max_packet_length = max_packet_length;
    kermit->max_ext_packet_length = max_ext_packet_length;
    kovi_log_print_format(
        KoviLogLevelInfo,
        TAG,
        "Established max len: %ld, max ext len: %ld",
        (long)kermit->max_packet_length,
        (long)kermit->max_ext_packet_length
    );
    return true;
}

// The transfer state names the packet the receiver is expected to acknowledge, so it moves on only
// once that packet has gone out whole; a failed send leaves the transfer where it was.
bool advance_if_sent(kermit_t* kermit, bool sent, kermit_file_transfer_state_t next) {
    if (sent) {
        kermit->file_transfer_state = next;
    }
    return sent;
}

// Builds a data-less packet with the next sequence number and sends it; the packet is freed either
// way.
bool send_empty_packet(kermit_t* kermit, kermit_packet_type_t type) {
    return kermit_tx_and_release_packet(kermit, kermit_create_packet(kermit, type, nullptr, 0));
}

bool kermit_process_ack(kermit_t* kermit) {
    switch (kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
        // Both calls run before their results are combined. The file header is sent even when the
        // parameters were refused, and it is then built against the limits from the last reset.
        // The state advances only if the header went out whole.
        const bool params_ok = kermit_parse_session_params(kermit);
        const bool sent = advance_if_sent(
            kermit,
            kermit_encode_file_header_packet(kermit, KERMIT_FILE_NAME),
            KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA
        );
        return params_ok && sent;
    }
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        // Stays in this state: each acknowledged data packet leads to the next read, until a read
        // of 0 sends end of file and moves on.
        return kermit_encode_file_data_packet(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        return advance_if_sent(
            kermit,
            send_empty_packet(kermit, KERMIT_PACKET_TYPE_BREAK),
            KERMIT_FILE_TRANSFER_STATE_SEND_BREAK
        );
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        // Nothing is sent in reply to the acknowledgement of break; DONE is what makes
        // kermit_is_active false.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        kovi_log_print_format(KoviLogLevelInfo, TAG, "File transfer done");
        return true;
    default:
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Invalid state for ACK packet: %d",
            (int)kermit->file_transfer_state
        );
        return false;
    }
}

// Every packet the receiver sends answers the last one sent: no windows, no retransmission.
bool kermit_process_packet(kermit_t* kermit) {
    // seq_counter already names the next packet, so a correct reply carries the number before it.
    // Example: Send-Init goes out as 0 and leaves the counter at 1; an acknowledgement with
    // sequence 0 gives (0 + 1) % 64 = 1 and passes. After 63 the counter is 0, and (63 + 1) % 64
    // also matches.
    if ((kermit->rx.seq + 1) % 64 != kermit->seq_counter) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Broken sequencing");
        return false;
    }
    switch (kermit->rx.type) {
    case KERMIT_PACKET_TYPE_NAK:
        kovi_log_print_format(KoviLogLevelError, TAG, "NAK received");
        return false;
    case KERMIT_PACKET_TYPE_ACK:
        return kermit_process_ack(kermit);
    default:
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Unsupported packet type: '%c' (%02xh)",
            (int)kermit->rx.type,
            (unsigned)kermit->rx.type
        );
        return false;
    }
}

void release_rx_contents(kermit_t* kermit) {
    free(kermit->rx.contents);
    kermit->rx.contents = nullptr;
}

bool rx_length(kermit_t* kermit, uint8_t byte) {
    // An extended packet's blank length field reads as 0 and fails the lower bound.
    const uint8_t length = unchar(byte);
    if (length > kermit->max_packet_length) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Invalid packet length: %u > %lu",
            length,
            (unsigned long)kermit->max_packet_length
        );
        set_rx_error(kermit);
        return false;
    }
    // A buffer still present means the previous packet never went through rx_end; it is treated as
    // an error rather than overwritten.
    if (kermit->rx.contents) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Packet already allocated but not processed");
        set_rx_error(kermit);
        return false;
    }
    if (length < kNormalLengthOverhead) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Invalid packet length: %u < 3", length);
        set_rx_error(kermit);
        return false;
    }
    // The length field counts sequence, type and block check with the data. Example: an
    // acknowledgement with 13 data bytes has length field 16 (character '0'), so 13 bytes are
    // allocated and expected.
    kermit->rx.len = length - kNormalLengthOverhead;
    kermit->rx.contents = packet_alloc(kermit->rx.len);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
    return true;
}

bool rx_contents(kermit_t* kermit, uint8_t byte) {
    // Packet data is printable; a line end before the last byte means the packet was cut short.
    if (byte == kEndOfLine && kermit->rx.len > 1) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Unexpected end of line in packet data");
        set_rx_error(kermit);
        return false;
    }
    kermit_packet_t* contents = kermit->rx.contents;
    // rx.len counts down from sz, so sz - len is the next index to fill: 0 for the first byte, sz
    // - 1 for the last.
    contents->data[contents->sz - kermit->rx.len] = byte;
    kermit->rx.len--;
    if (kermit->rx.len == 0) {
        kermit->rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
    }
    return true;
}

bool rx_end(kermit_t* kermit, uint8_t byte) {
    if (byte != kEndOfLine) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Invalid end of packet");
        set_rx_error(kermit);
        return false;
    }
    // Contents are released and the receiver is rearmed for the next mark whether or not
    // processing succeeded, so a failed packet leaves no buffer behind.
    const bool processed = kermit_process_packet(kermit);
    release_rx_contents(kermit);
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    return processed;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        // Bytes before the mark, such as echoed or stray text, are skipped without error.
        if (byte == kMark) {
            rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
        }
        return true;
    case KERMIT_PACKET_STATE_WAIT_LEN:
        return rx_length(kermit, byte);
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx.seq = unchar(byte);
        rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx.type = static_cast<kermit_packet_type_t>(byte);
        // A packet with no data, such as a bare acknowledgement, goes straight to the block check.
        rx.state = rx.len ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        return rx_contents(kermit, byte);
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
        // Kept but not verified: an acknowledgement that does not make sense fails later anyway.
        rx.checksum = unchar(byte);
        rx.state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    case KERMIT_PACKET_STATE_WAIT_END:
        return rx_end(kermit, byte);
    // Once in error, every further byte fails here until kermit_reset_state rearms the receiver.
    case KERMIT_PACKET_STATE_ERROR:
        kovi_log_print_format(KoviLogLevelError, TAG, "Error state");
        break;
    }
    kovi_log_print_format(KoviLogLevelError, TAG, "Invalid state: %d", (int)rx.state);
    return false;
}

} // namespace

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    kovi_check(io != nullptr);
    // calloc leaves rx.contents null, which kermit_reset_state needs because it frees that pointer
    // before clearing the receiver.
    auto* kermit = static_cast<kermit_t*>(calloc(1, sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    kovi_check(kermit != nullptr);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    kovi_check(kermit != nullptr);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    // The buffer is freed before rx is overwritten; the other order would lose the pointer. free
    // on null does nothing, so an idle receiver needs no special case.
    release_rx_contents(kermit);
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    kovi_check(kermit != nullptr);
    kovi_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kovi_check(timeout_seconds <= kTimeoutMax);
    // The state moves before sending, so a failed send leaves the engine in SYNC_PARAMS, not idle.
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;

    // With the defaults, MAXL goes out as '~' (94), EOL as '-' (13 + 32), PADC as '@' (ctl(0)) and
    // MAXLX1/MAXLX2 as '~' '~' (9024). 'N' declines eighth-bit prefixing and '1' asks for the
    // one-character block check. The 13-byte payload fits a normal packet (16 <= 94).
    const kermit_init_packet_t init = {
        .maxl = tochar(kermit->max_packet_length),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = ctl(0),
        .eol = tochar(kEndOfLine),
        .qctl = kControlPrefix,
        .ebq = 'N',
        .bct = '1',
        .rpt = tochar(0),
        .capas = tochar(2),
        .wslots = tochar(0),
        .maxlx1 = tochar(kermit->max_ext_packet_length / kLengthBase),
        .maxlx2 = tochar(kermit->max_ext_packet_length % kLengthBase),
    };
    return kermit_tx_and_release_packet(
        kermit,
        kermit_create_packet(
            kermit, KERMIT_PACKET_TYPE_INIT, reinterpret_cast<const uint8_t*>(&init), sizeof(init)
        )
    );
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    kovi_check(kermit != nullptr);
    kovi_check(data != nullptr);
    kovi_check(length != 0);
    // Stops at the first failing byte; the rest of the chunk is not fed.
    for (size_t i = 0; i < length; i++) {
        if (!kermit_feed_byte(kermit, data[i])) {
            return false;
        }
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    kovi_check(kermit != nullptr);
    // Also true while idle, before kermit_start.
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    kovi_check(data != nullptr || length == 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    // Example: bytes summing to 200 give (200 >> 6) & 3 = 3, then (200 + 3) & 63 = 11, and tochar
    // gives 43, '+'.
    return tochar((sum + ((sum >> 6) & 3)) & 63);
}

kermit_packet_t* kermit_create_packet(
    kermit_t* kermit, kermit_packet_type_t packet_type, const uint8_t* data, size_t length
) {
    kovi_check(kermit != nullptr);
    kovi_check(data != nullptr || length == 0);
    // The length field must fit the normal limit: with MAXL 94 at most 91 data bytes.
    kovi_check(length + kNormalLengthOverhead <= kermit->max_packet_length);

    // The sequence number is taken while the header is built, so every packet created uses one up,
    // whether or not it is sent.
    const kermit_packet_header_t header = {
        .mark = kMark,
        .length = tochar(length + kNormalLengthOverhead),
        .seq = tochar(next_seq(kermit)),
        .type = packet_type,
    };
    return packet_assemble(&header, sizeof(header), data, length);
}

kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit, kermit_packet_type_t packet_type, const uint8_t* data, size_t length
) {
    kovi_check(kermit != nullptr);
    kovi_check(data != nullptr || length == 0);
    // The receiver's limit counts the block check with the data.
    kovi_check(length + kBlockCheckLength <= kermit->max_ext_packet_length);

    // Example: 9022 encoded bytes give 9023, written as the digits 94 and 93, that is '~' and '}'.
    const uint32_t length_field = length + kBlockCheckLength;
    kermit_packet_ext_header_t header = {
        .mark = kMark,
        .blank = tochar(0),
        .seq = tochar(next_seq(kermit)),
        .type = packet_type,
        .length1 = tochar(length_field / kLengthBase),
        .length2 = tochar(length_field % kLengthBase),
        .header_checksum = 0,
    };
    // The header checksum covers blank, sequence, type and both length digits: offsetof gives 6,
    // and skipping the mark leaves 5 bytes.
    header.header_checksum =
        kermit_checksum(&header.blank, offsetof(kermit_packet_ext_header_t, header_checksum) - 1);
    return packet_assemble(&header, sizeof(header), data, length);
}

bool kermit_encode_file_header_packet(kermit_t* kermit, const char* filename) {
    kovi_check(kermit != nullptr);
    kovi_check(filename != nullptr);
    // The name plus 3 overhead bytes must fit MAXL; session_limits_usable kept MAXL at 13 or more
    // for the fixed name.
    return kermit_tx_and_release_packet(
        kermit,
        kermit_create_packet(
            kermit,
            KERMIT_PACKET_TYPE_FILE,
            reinterpret_cast<const uint8_t*>(filename),
            strlen(filename)
        )
    );
}

bool kermit_encode_file_data_packet(kermit_t* kermit) {
    kovi_check(kermit != nullptr);
    kovi_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    kovi_check(kermit->max_ext_packet_length >= 2 + kBlockCheckLength);

    // Every byte may need the prefix, so half of the room left by the block check is read.
    const size_t read_size = (kermit->max_ext_packet_length - kBlockCheckLength) / 2;
    auto* file_bytes = static_cast<uint8_t*>(malloc(read_size));
    const int32_t read = kermit->io->src_file_read(kermit->io_context, file_bytes, read_size);
    // A negative or oversized count from the callback ends the transfer.
    if (read < 0 || static_cast<size_t>(read) > read_size) {
        kovi_log_print_format(KoviLogLevelError, TAG, "File read failed: %ld", (long)read);
        free(file_bytes);
        return false;
    }
    if (read == 0) {
        free(file_bytes);
        kovi_log_print_format(KoviLogLevelInfo, TAG, "EOF packet");
        return advance_if_sent(
            kermit,
            send_empty_packet(kermit, KERMIT_PACKET_TYPE_EOF),
            KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF
        );
    }

    // Sized for the worst case, in which every byte is prefixed.
    auto* encoded = static_cast<uint8_t*>(malloc(2 * static_cast<size_t>(read)));
    const size_t encoded_length = control_prefix_encode(file_bytes, read, encoded);
    free(file_bytes);
    kermit_packet_t* packet =
        kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, encoded_length);
    free(encoded);
    return kermit_tx_and_release_packet(kermit, packet);
}

bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    kovi_check(kermit != nullptr);
    kovi_check(packet != nullptr);
    // Only a send count equal to the whole packet size counts as success; the packet is freed
    // either way.
    const int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    const bool whole = sent == packet->sz;
    free(packet);
    return whole;
}
