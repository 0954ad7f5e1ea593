#pragma once
// Screenshot comparison with reference PNGs. A picture differing from <reference_dir>/<name>.png
// fails the test and is written to <actual_dir>/<name>.png; with KOVI_UPDATE_REFERENCES=1 in the
// environment the reference is written instead (for deliberate changes; look at it before
// committing).
#include <cstdint>
#include <string>

namespace kovi_test {

enum class PictureFormat {
    Grey, // one byte of luminance a pixel
    Bgr,  // three bytes a pixel: blue, green, red
};

struct PictureDirs {
    std::string reference;
    std::string actual;
};

void expect_picture(
    const PictureDirs& dirs,
    const std::string& name,
    const uint8_t* data,
    int32_t width,
    int32_t height,
    uint32_t stride,
    PictureFormat format
);

} // namespace kovi_test
