#pragma once

// Range checks shared by the encoder and the decoder (internal to this library).

#include <stdint.h>

#include "heatshrink_common.h"

namespace heatshrink {

constexpr bool parameters_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

} // namespace heatshrink
