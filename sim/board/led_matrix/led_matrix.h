#pragma once
// The 72 x 16 LED matrix as a person sees it: chip n drives the 24 columns of block n, its scan
// line s is column 24 n + s and its channel c is row c. A column lights only while the scan
// shift register selects its scan line and the chips run (operation enabled); its colours then
// shine with the chip's grey-scale value as PWM duty, scaled by the colour's current gain
// (configuration 2's igain, 255 for full current):
//     level = grey-scale x igain / 65535, 0..255 for each colour.
// A line the scanner never selects stays dark, however the chips are loaded, and so does a chip
// whose current gain was never configured.

#include <cstdint>

#include "led_driver_chain.h"
#include "picture.h"

namespace sim {

class LedMatrix {
  public:
    static constexpr uint32_t kWidth = 72;
    static constexpr uint32_t kHeight = 16;
    /// The picture (RGB888) with the scan lines of `selected_lines` (bit s for scan line s) shown.
    static Picture picture(const LedDriverChain& chain, uint32_t selected_lines);
    /// The level one colour of a lit LED shows for a grey-scale value and current gain.
    static uint8_t level(uint16_t grey_scale, uint32_t igain);
};

} // namespace sim
