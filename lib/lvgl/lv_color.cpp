// Colours and colour formats.
#include "lv_private.h"

// The low byte becomes blue and bits 16 to 23 become red, so 0xFF8000 gives red 255, green 128,
// blue 0.
lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_t{
        static_cast<uint8_t>(c & 0xFF),
        static_cast<uint8_t>((c >> 8) & 0xFF),
        static_cast<uint8_t>((c >> 16) & 0xFF)};
}

// Fields are stored blue, green, red, the byte order the renderer writes for RGB888 pixels.
lv_color_t lv_color_make(uint8_t r, uint8_t g_, uint8_t b) {
    return lv_color_t{b, g_, r};
}
lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}

// Packs as 0xAARRGGBB with alpha always 0xFF: red 0x12, green 0x34, blue 0x56 give 0xFF123456.
uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | (static_cast<uint32_t>(c.red) << 16) |
           (static_cast<uint32_t>(c.green) << 8) | c.blue;
}

bool lv_color_eq(lv_color_t c1, lv_color_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_t{
        lv::mix_channel(c1.blue, c2.blue, mix),
        lv::mix_channel(c1.green, c2.green, mix),
        lv::mix_channel(c1.red, c2.red, mix)};
}

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights 77, 151 and 28 add to 256, so the shift divides by their sum and white maps to
    // 255, black to 0.
    return static_cast<uint8_t>((c.red * 77 + c.green * 151 + c.blue * 28) >> 8);
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8:
        return 1;
    case LV_COLOR_FORMAT_RGB888:
        return 3;
    // Zero marks a format with no byte size here; lv_draw_buf_create rejects such formats.
    default:
        return 0;
    }
}
