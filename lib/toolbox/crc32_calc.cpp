/*
 * Computes the reflected CRC-32 over a memory buffer or a whole file. The buffer routine inverts
 * the running value on entry and exit, which lets results chain across calls. The file routine
 * feeds fixed-size blocks through it and reports percentage progress.
 */
#include "crc32_calc.h"

#include <core/check.h>

#include <array>
#include <stdlib.h>

namespace {

constexpr size_t crc32_file_block_size = 512;
constexpr uint32_t crc32_polynomial = 0xEDB88320; // reflected

// Four bits at a time: 16 entries (64 bytes) instead of the usual 1 KiB byte table, a deliberate
// trade of speed for image size.
constexpr std::array<uint32_t, 16> crc32_nibble_table = [] {
    std::array<uint32_t, 16> table{};
    // Each entry is its nibble shifted four bits through the polynomial; the table is built at
    // compile time.
    for (uint32_t nibble = 0; nibble < table.size(); nibble++) {
        uint32_t crc = nibble;
        for (int bit = 0; bit < 4; bit++) {
            crc = (crc >> 1) ^ ((crc & 1) ? crc32_polynomial : 0);
        }
        table[nibble] = crc;
    }
    return table;
}();

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry and exit is why 0 starts a fresh checksum and a previous result continues
    // one.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        // Handles the low nibble first, then the high one, matching the reflected bit order.
        crc = crc32_nibble_table[(crc ^ bytes[i]) & 0x0F] ^ (crc >> 4);
        crc = crc32_nibble_table[(crc ^ (bytes[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    kovi_check(storage_file_is_open(file));
    kovi_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    auto* block = static_cast<uint8_t*>(malloc(crc32_file_block_size));
    uint32_t crc = 0;
    uint64_t position = 0;
    while (position < size) {
        const size_t got = storage_file_read(file, block, crc32_file_block_size);
        // A read that returns nothing ends the loop early, and the CRC then covers only the bytes
        // read.
        if (got == 0) {
            break;
        }
        position += got;
        // Progress is reported only at positions that are block multiples. For a 1300-byte file
        // that is 39 after 512 bytes and 78 after 1024, with no report for the final 276 bytes. An
        // empty file skips the loop, so the division never sees zero.
        if (progress_cb && position % crc32_file_block_size == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
        crc = crc32_calc_buffer(crc, block, got);
    }
    free(block);
    return crc;
}
