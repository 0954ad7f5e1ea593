/*
 * Packs an HsdsHeader into seven bytes, with the "HSDS" magic first, and parses it back. Parsing
 * returns nothing for input that is too short or does not start with the magic.
 */
#include "hsds_header.h"

#include <algorithm>

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'H', 'S', 'D', 'S'};

} // namespace

std::array<uint8_t, kHsdsHeaderSize> hsds_header_encode(const HsdsHeader& header) {
    return {
        kMagic[0],
        kMagic[1],
        kMagic[2],
        kMagic[3],
        header.version,
        header.window_sz2,
        header.lookahead_sz2};
}

std::optional<HsdsHeader> hsds_header_decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHsdsHeaderSize ||
        !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    // Bytes past the seventh are ignored, so the start of a whole file can be passed straight in.
    return HsdsHeader{bytes[4], bytes[5], bytes[6]};
}
