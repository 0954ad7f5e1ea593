// MD5 (RFC 1321): the resource manifest's file hash.

#include "package.h"

#include <cmath>

namespace package_builder {

namespace {

// Rotation amounts for process_block's 64 steps, indexed by step together with sine_table().
constexpr uint32_t kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

/// The sine table: the integer part of 2^32 × |sin(i + 1)|.
const std::array<uint32_t, 64>& sine_table() {
    // A function-local static is built once, on the first call, and its initialization is
    // thread-safe.
    static const std::array<uint32_t, 64> table = [] {
        std::array<uint32_t, 64> t{};
        for (size_t i = 0; i < 64; i++) {
            t[i] =
                static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0)
                );
        }
        return t;
    }();
    return table;
}

uint32_t rotate_left(uint32_t value, uint32_t count) {
    // count always comes from kShift, whose entries lie between 4 and 23, so neither shift reaches
    // 32 bits.
    return (value << count) | (value >> (32 - count));
}

// The 64-byte block is read as sixteen little-endian words; each of the 64 steps mixes the word
// chosen by g into four rotating registers, and the sums are added back into state.
void process_block(const uint8_t* block, uint32_t state[4]) {
    uint32_t m[16];
    for (size_t i = 0; i < 16; i++) {
        m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 |
               uint32_t{block[i * 4 + 2]} << 16 | uint32_t{block[i * 4 + 3]} << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; i++) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotate_left(a + f + sine_table()[i] + m[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::vector<uint8_t> message = bytes;
    // Padding: 0x80, then zeros until the length is 56 mod 64, then the bit length in 8
    // little-endian bytes. 3 bytes give 3+1+52+8 = 64, one block; 56 bytes give 57, padded to 120,
    // plus 8 = 128, two blocks.
    message.push_back(0x80);
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    const uint64_t bits = uint64_t{bytes.size()} * 8;
    for (size_t i = 0; i < 8; i++) {
        message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    for (size_t offset = 0; offset < message.size(); offset += 64) {
        process_block(message.data() + offset, state);
    }
    std::array<uint8_t, 16> digest{};
    for (size_t i = 0; i < 16; i++) {
        // The digest is the state words written little-endian, state[0] first.
        digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
    }
    return digest;
}

} // namespace package_builder
