#pragma once

// Whole-buffer encode and decode through the streaming API, with the input fed and the output
// taken in pieces of chosen sizes. Any result other than the expected ones is a test failure.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

struct Params {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

struct Chunking {
    size_t sink; // bytes offered to each sink call
    size_t poll; // size of the output buffer of each poll call
};

std::vector<uint8_t> encode(Params params, const std::vector<uint8_t>& input, Chunking chunking);

std::vector<uint8_t> decode(
    Params params,
    const std::vector<uint8_t>& input,
    Chunking chunking,
    uint16_t input_buffer_size = 256
);

} // namespace codec
