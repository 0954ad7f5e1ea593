/*
 * Builds the 72 x 16 RGB888 picture from the chain's shown frames. Column x comes from chip x /
 * 24, scan line x % 24, and each row is a channel. Each colour's grey scale is scaled by that
 * colour's current gain from configuration register 2.
 */
#include "led_matrix.h"

namespace sim {
namespace {
constexpr uint32_t kIgainShift = 1; // configuration 2: text_ghost_opt_dis, then igain (8 bits)
constexpr uint32_t kConfig2 = 2;
} // namespace

uint8_t LedMatrix::level(uint16_t grey_scale, uint32_t igain) {
    // For example, 65535 at igain 255 gives 255, and 32768 at igain 255 gives 127 because the
    // division truncates. The product stays below 2^24.
    return static_cast<uint8_t>(uint32_t{grey_scale} * igain / 65535u);
}

Picture LedMatrix::picture(const LedDriverChain& chain, uint32_t selected_lines) {
    Picture out = Picture::blank(kWidth, kHeight, PictureFormat::Rgb888);
    for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t chip_index = x / LedDriverChain::kScanLines;
        const uint32_t line = x % LedDriverChain::kScanLines;
        const LedDriverChain::Chip& chip = chain.chip(chip_index);
        // A skipped column keeps the value Picture::blank gave it.
        if (!chip.operating || (selected_lines & (1u << line)) == 0) {
            continue;
        }
        for (uint32_t y = 0; y < kHeight; ++y) {
            const auto& values = chip.shown[line][y];
            uint8_t* pixel = &out.pixels[(y * kWidth + x) * 3];
            // Shifting order is blue, green, red; the picture is red, green, blue.
            for (uint32_t colour = 0; colour < LedDriverChain::kColours; ++colour) {
                const uint32_t igain =
                    (chain.config(chip_index, kConfig2, colour) >> kIgainShift) & 0xFFu;
                pixel[2 - colour] = level(values[colour], igain);
            }
        }
    }
    return out;
}

} // namespace sim
