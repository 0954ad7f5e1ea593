#pragma once

#include <stdint.h>

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

/// 0xRRGGBB (at most 0xFFFFFF) to its three bytes.
Color color_hex_to_rgb(uint32_t hex);
