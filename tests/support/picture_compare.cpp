/*
 * Checks a picture held in memory against a PNG reference named `name` in `dirs.reference`. Each
 * row starts `stride` bytes after the previous one, and its pixels are packed into PNG order: one
 * grey byte, or three bytes swapped from blue, green, red to red, green, blue. With
 * KOVI_UPDATE_REFERENCES set to "1", the packed picture becomes the new reference and nothing is
 * compared. Otherwise the reference is decoded to the same colour type and differing pixels are
 * counted. An unreadable reference, a size mismatch or any differing pixel writes the actual
 * picture into `dirs.actual` and records a failure that names that file.
 */
#include "picture_compare.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kovi_test {

void expect_picture(
    const PictureDirs& dirs,
    const std::string& name,
    const uint8_t* data,
    int32_t width,
    int32_t height,
    uint32_t stride,
    PictureFormat format
) {
    const bool grey = format == PictureFormat::Grey;
    const unsigned channels = grey ? 1 : 3;
    // PNG rows: grey bytes, or red, green, blue.
    std::vector<uint8_t> actual;
    for (int32_t y = 0; y < height; y++) {
        // The row offset is computed in size_t, and `stride` may be wider than the pixel bytes of
        // a row.
        const uint8_t* row = data + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; x++) {
            const uint8_t* px = row + static_cast<size_t>(x) * channels;
            if (grey) {
                actual.push_back(px[0]);
            } else {
                // Source pixels are stored blue, green, red, and PNG wants red first.
                actual.push_back(px[2]);
                actual.push_back(px[1]);
                actual.push_back(px[0]);
            }
        }
    }
    const LodePNGColorType type = grey ? LCT_GREY : LCT_RGB;
    const std::string reference = dirs.reference + "/" + name + ".png";
    const char* update = std::getenv("KOVI_UPDATE_REFERENCES");
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_EQ(
            0u,
            lodepng::encode(
                reference,
                actual,
                static_cast<unsigned>(width),
                static_cast<unsigned>(height),
                type,
                8
            )
        );
        return;
    }
    std::vector<uint8_t> expected;
    unsigned ref_w = 0;
    unsigned ref_h = 0;
    // lodepng converts the reference to the requested colour type and depth, so the two buffers
    // line up byte for byte.
    const unsigned error = lodepng::decode(expected, ref_w, ref_h, reference, type, 8);
    size_t differing = 0;
    std::string first;
    if (error == 0 && ref_w == static_cast<unsigned>(width) &&
        ref_h == static_cast<unsigned>(height)) {
        // Pixels are counted, not bytes: the break stops at the first differing channel. With
        // width 10 and 3 channels, i = 69 is pixel 23, reported as (3, 2).
        for (size_t i = 0; i < actual.size(); i += channels) {
            for (unsigned c = 0; c < channels; c++) {
                if (actual[i + c] != expected[i + c]) {
                    if (differing == 0) {
                        const size_t px = i / channels;
                        first = " first at (" + std::to_string(px % static_cast<size_t>(width)) +
                                ", " + std::to_string(px / static_cast<size_t>(width)) + ")";
                    }
                    differing++;
                    break;
                }
            }
        }
        if (differing == 0) {
            return;
        }
    }
    // The actual picture is written only when the check fails: an unreadable reference, a
    // different size or differing pixels.
    const std::filesystem::path actual_dir = std::filesystem::path(dirs.actual);
    std::filesystem::create_directories(actual_dir);
    const std::string actual_path = (actual_dir / (name + ".png")).string();
    lodepng::encode(
        actual_path, actual, static_cast<unsigned>(width), static_cast<unsigned>(height), type, 8
    );
    if (error != 0) {
        ADD_FAILURE() << "cannot read reference " << reference << ": " << lodepng_error_text(error)
                      << "; actual picture written to " << actual_path;
    } else if (differing == 0) {
        ADD_FAILURE() << "reference " << reference << " is " << ref_w << "x" << ref_h
                      << ", the picture " << width << "x" << height << "; actual written to "
                      << actual_path;
    } else {
        ADD_FAILURE() << differing << " pixels differ from " << reference << first
                      << "; actual picture written to " << actual_path;
    }
}

} // namespace kovi_test
