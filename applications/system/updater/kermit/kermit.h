#pragma once
// Send-only Kermit engine: Send-Init, one file under a fixed name in long (extended-length) data
// packets, end of file and break, one step per acknowledgement. It owns no port and no file: bytes
// go out and file data comes in through the caller's I/O table, and the caller pushes received
// bytes in. No timers and no retransmission: the caller supervises time-outs and gives up on the
// first error.

#include <stddef.h>
#include <stdint.h>

/// Name the file is announced under, whatever it is called locally.
#define KERMIT_FILE_NAME "FIRMWA.RPS"

/// Largest normal length field (Kermit's MAXL) offered and assumed after a reset.
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94
/// Largest extended length field (Kermit's MAXLX, data plus block check) offered after a reset.
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024

/// Packet type characters.
typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 83,  // 'S'
    KERMIT_PACKET_TYPE_DATA = 68,  // 'D'
    KERMIT_PACKET_TYPE_EOF = 90,   // 'Z'
    KERMIT_PACKET_TYPE_ACK = 89,   // 'Y'
    KERMIT_PACKET_TYPE_NAK = 78,   // 'N'
    KERMIT_PACKET_TYPE_BREAK = 66, // 'B'
    KERMIT_PACKET_TYPE_FILE = 70,  // 'F'
} kermit_packet_type_t;

/// Where the byte-wise receiver stands within a packet.
typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

/// Where the transfer stands; each acknowledgement moves it one step.
typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2, // the header goes out with the parameters
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

/// Caller-supplied I/O. `src_file_read` returns the number of file bytes read (0 at the end of the
/// file); `comms_send` returns the number of bytes sent.
typedef struct {
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    int32_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} kermit_io_t;

/// An owned byte buffer: a whole packet to send, or the data of a packet being received.
/// Header and bytes share one heap block; `data` is null when `sz` is 0.
typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

/// Receiver state.
typedef struct {
    kermit_packet_t* contents; // data of the packet being received
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len; // data bytes still expected
    uint16_t checksum;
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;     // largest normal length field accepted or sent
    uint32_t max_ext_packet_length; // largest extended length field sent
    uint8_t seq_counter;            // sequence number of the next packet to send
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

/// Normal packet: header, n data bytes (length field n + 3), footer.
typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} kermit_packet_header_t;

/// Extended packet: header, n data bytes (length field n + 1 in two digits base 95), footer.
typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} kermit_packet_ext_header_t;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} kermit_packet_footer_t;

/// Data of the Send-Init packet (and of the receiver's acknowledgement to it).
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

/// Creates a reset engine; `io` is required and must outlive the engine.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);

/// Resets (dropping any half-received packet) and frees.
void kermit_free(kermit_t* kermit);

/// Back to idle with the default limits and sequence number 0.
void kermit_reset_state(kermit_t* kermit);

/// Sends Send-Init offering `timeout_seconds` (at most 94) to the receiver. Only when idle.
/// Returns whether the packet was sent whole.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

/// Feeds received bytes; each completed packet advances the transfer. Returns false at the first
/// byte that fails (protocol error, failed send or read); the caller then gives up and resets.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);

/// Whether the transfer has not reached its end (the acknowledgement to break).
bool kermit_is_active(const kermit_t* kermit);

/// Type 1 block check over `length` bytes: the sum with its bits 6-7 folded in, as a character.
uint8_t kermit_checksum(const uint8_t* data, size_t length);

/// Builds a normal packet carrying the next sequence number. Free it with
/// `kermit_tx_and_release_packet`.
kermit_packet_t* kermit_create_packet(
    kermit_t* kermit, kermit_packet_type_t packet_type, const uint8_t* data, size_t length
);

/// Builds an extended packet carrying the next sequence number.
kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit, kermit_packet_type_t packet_type, const uint8_t* data, size_t length
);

/// Builds and sends the file header packet. Returns whether it was sent whole.
bool kermit_encode_file_header_packet(kermit_t* kermit, const char* filename);

/// Reads the next piece of the file and sends it as a data packet, or sends end of file when the
/// file is exhausted. Only while sending file data. Returns whether a packet was sent whole.
bool kermit_encode_file_data_packet(kermit_t* kermit);

/// Sends the packet and frees it in any case. Returns whether it was sent whole.
bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet);
