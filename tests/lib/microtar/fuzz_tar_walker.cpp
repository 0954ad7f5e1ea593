// Arbitrary bytes as an archive: walking, finding and reading entries must stay inside the
// buffers and end, whatever the headers claim.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_source.h"
#include "microtar.h"

namespace {

int read_in_pieces(mtar_t* tar, const mtar_header_t* header, void*) {
    uint8_t piece[300];
    unsigned left = header->size;
    // Entry sizes come from the input; stop early rather than spin over gigabytes of nothing.
    for (int reads = 0; left > 0 && reads < 64; reads++) {
        const unsigned count = left < sizeof(piece) ? left : sizeof(piece);
        const int err = mtar_read_data(tar, piece, count);
        if (err) {
            return err;
        }
        left -= count;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source(std::vector<uint8_t>(data, data + size));
    mtar_t tar{};
    if (mtar_init(&tar, MTAR_READ, &MemorySource::ops, &source) != MTAR_ESUCCESS) {
        __builtin_trap();
    }
    mtar_foreach(&tar, read_in_pieces, nullptr);
    mtar_header_t header{};
    mtar_find(&tar, "a", &header);
    mtar_rewind(&tar);
    for (int steps = 0; mtar_read_header(&tar, &header) == MTAR_ESUCCESS; steps++) {
        // Every step moves at least one record forward in a finite source.
        if (steps > static_cast<int>(size / MTAR_RECORD_SIZE) + 1 ||
            mtar_next(&tar) != MTAR_ESUCCESS) {
            break;
        }
    }
    if (source.backward_seeks() != 0) {
        __builtin_trap(); // a compressed source could not follow
    }
    mtar_close(&tar);
    return 0;
}
