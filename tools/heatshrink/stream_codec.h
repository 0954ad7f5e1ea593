#pragma once

// Compresses or decompresses a whole byte stream through the streaming library.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

struct CodecResult {
    bool ok;
    std::string error; // what went wrong, when not ok
    uint64_t bytes_in;
    uint64_t bytes_out;
};

// `prefix` (a stream header) is written first, once the sizes are known to be usable.
CodecResult stream_compress(
    FILE* in, FILE* out, uint8_t window_sz2, uint8_t lookahead_sz2, std::span<const uint8_t> prefix
);
CodecResult stream_decompress(FILE* in, FILE* out, uint8_t window_sz2, uint8_t lookahead_sz2);
