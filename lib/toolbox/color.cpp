/*
 * Splits a 0xRRGGBB value into the blue, green and red bytes of a Color, after checking that it
 * fits in 24 bits.
 */
#include "color.h"

#include <core/check.h>

Color color_hex_to_rgb(uint32_t hex) {
    kovi_check(hex <= 0xFFFFFF);
    return Color{
        .b = static_cast<uint8_t>(hex),
        .g = static_cast<uint8_t>(hex >> 8),
        .r = static_cast<uint8_t>(hex >> 16),
    };
}
