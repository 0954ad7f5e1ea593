// Feeds arbitrary bytes from "the receiver" to a transfer in progress. The first input byte picks
// the file size; the rest arrive on the line. After every failure the caller's recovery is
// replayed (reset, start again), so later bytes reach every state. Whatever arrives, the engine
// must neither crash nor put a packet on the line that a receiver holding it to the limits it
// announced would reject.

#include <core/host/host_runtime.h>
#include "kermit.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Link {
    size_t file_size = 0;
    size_t file_position = 0;
    const kermit_t* kermit = nullptr;
};

uint8_t file_byte(size_t position) {
    return static_cast<uint8_t>(position * 37 + (position >> 8));
}

int32_t src_file_read(void* context, uint8_t* buffer, size_t size) {
    auto* link = static_cast<Link*>(context);
    size_t count = 0;
    while (count < size && link->file_position < link->file_size) {
        buffer[count++] = file_byte(link->file_position++);
    }
    return static_cast<int32_t>(count);
}

uint8_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}

// The limits the engine works to must be the ones it offered or adopted, and every packet must
// keep them.
void check_packet(const kermit_t* kermit, const uint8_t* packet, size_t length) {
    if (length < 6 || packet[0] != 0x01 || packet[length - 1] != 0x0D) {
        abort();
    }
    if (kermit->max_packet_length > 94 || kermit->max_ext_packet_length > 9024) {
        abort();
    }
    if (packet[1] == ' ') {
        const uint32_t length_field = unchar(packet[4]) * 95u + unchar(packet[5]);
        if (length_field != length - 8 || length_field > kermit->max_ext_packet_length) {
            abort();
        }
    } else if (unchar(packet[1]) != length - 3 || unchar(packet[1]) > kermit->max_packet_length) {
        abort();
    }
    // Control bytes (C0, C1, DEL) between mark and end would cut or restart the packet at the
    // receiver: the header and check are printable and the data is prefixed.
    for (size_t i = 1; i < length - 1; i++) {
        if ((packet[i] & 0x60) == 0 || packet[i] == 0x7F) {
            abort();
        }
    }
}

int32_t comms_send(void* context, const uint8_t* buffer, size_t length) {
    auto* link = static_cast<Link*>(context);
    check_packet(link->kermit, buffer, length);
    return static_cast<int32_t>(length);
}

const kermit_io_t io = {
    .src_file_read = src_file_read,
    .comms_send = comms_send,
};

void discard_log(KoviLogLevel, const char*, const char*, void*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    kovi_host_runtime_set_log_sink(discard_log, nullptr);
    kovi_host_runtime_set_log_level(KoviLogLevelTrace);

    Link link;
    link.file_size = (data[0] % 8) * 1500;
    kermit_t* kermit = kermit_alloc(&io, &link);
    link.kermit = kermit;
    kermit_start(kermit, 2);

    const uint8_t* wire = data + 1;
    size_t remaining = size - 1;
    while (remaining > 0) {
        // Chunks as the serial interrupt would deliver them: up to the next line end.
        const void* line_end = memchr(wire, 0x0D, remaining);
        const size_t chunk =
            line_end ? static_cast<const uint8_t*>(line_end) - wire + 1 : remaining;
        const bool fed = kermit_feed_serial_data(kermit, wire, chunk);
        if (!fed || !kermit_is_active(kermit)) {
            kermit_reset_state(kermit);
            link.file_position = 0;
            kermit_start(kermit, 2);
        }
        wire += chunk;
        remaining -= chunk;
    }
    kermit_free(kermit);
    return 0;
}
