/*
 * Allocates, samples and saves frames whose pixels are packed row by row, one grey byte or three
 * RGB bytes each, and checks the buffer length before lodepng encodes a PNG.
 */
#include "picture.h"

#include <lodepng.h>

namespace sim {

size_t picture_bytes_per_pixel(PictureFormat format) {
    return format == PictureFormat::Grey8 ? 1 : 3;
}

Picture Picture::blank(uint32_t width, uint32_t height, PictureFormat format) {
    Picture picture{width, height, format, {}};
    // A 4×2 Rgb888 picture gets 24 zero bytes.
    picture.pixels.assign(size_t{width} * height * picture_bytes_per_pixel(format), 0);
    return picture;
}

Rgb Picture::at(uint32_t x, uint32_t y) const {
    // Pixel (1, 2) of a 4-wide RGB picture starts at byte (2·4 + 1)·3 = 27. x and y must lie
    // inside the picture, and a grey byte fills all three channels.
    const size_t index = (size_t{y} * width + x) * picture_bytes_per_pixel(format);
    if (format == PictureFormat::Grey8) {
        return {pixels[index], pixels[index], pixels[index]};
    }
    return {pixels[index], pixels[index + 1], pixels[index + 2]};
}

std::string picture_write_png(const Picture& picture, const std::string& path) {
    // Refuses a buffer whose length disagrees with width, height and format, before any encoding.
    if (picture.pixels.size() !=
        size_t{picture.width} * picture.height * picture_bytes_per_pixel(picture.format)) {
        return "picture for " + path + " holds " + std::to_string(picture.pixels.size()) +
               " bytes, not " + std::to_string(picture.width) + "x" +
               std::to_string(picture.height) + " pixels";
    }
    const LodePNGColorType type = picture.format == PictureFormat::Grey8 ? LCT_GREY : LCT_RGB;
    const unsigned error =
        lodepng::encode(path, picture.pixels, picture.width, picture.height, type, 8);
    if (error != 0) {
        return "cannot write " + path + ": " + lodepng_error_text(error);
    }
    return {};
}

} // namespace sim
