#pragma once

// The 7-byte header in front of a compressed resource archive: the characters "HSDS", a format
// version, then the window and look-ahead sizes (powers of two) the stream was compressed with.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct HsdsHeader {
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

constexpr size_t kHsdsHeaderSize = 7;
constexpr uint8_t kHsdsVersion = 1;

std::array<uint8_t, kHsdsHeaderSize> hsds_header_encode(const HsdsHeader& header);

// Empty if the bytes do not start with "HSDS" or are fewer than seven. The version is not
// checked; whether the sizes are usable is the decoder's call.
std::optional<HsdsHeader> hsds_header_decode(std::span<const uint8_t> bytes);
