#pragma once
// One frame of a display as the board shows it: width × height pixels, row-major, no padding.
// The back display is greyscale (one byte a pixel), the front display full colour (red, green
// and blue bytes a pixel).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class PictureFormat {
    Grey8,  // one byte of luminance a pixel
    Rgb888, // red, green, blue
};

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;

    bool operator==(const Rgb&) const = default;
};

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    PictureFormat format = PictureFormat::Grey8;
    std::vector<uint8_t> pixels; // width × height × bytes_per_pixel(format)

    static Picture blank(uint32_t width, uint32_t height, PictureFormat format);

    Rgb at(uint32_t x, uint32_t y) const;
    bool operator==(const Picture&) const = default;
};

size_t picture_bytes_per_pixel(PictureFormat format);

/// Writes the picture as an 8-bit PNG (grey or RGB as its format). Returns an empty text on
/// success, else what went wrong with the file's name in it.
std::string picture_write_png(const Picture& picture, const std::string& path);

} // namespace sim
