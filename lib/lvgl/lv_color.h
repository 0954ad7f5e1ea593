/*
 * Colours and colour formats.
 */
#ifndef LV_COLOR_H
#define LV_COLOR_H

#include <stdbool.h>
#include <stdint.h>

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* c is read as 0xRRGGBB; bits above 23 are ignored. */
lv_color_t lv_color_hex(uint32_t c);
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to_u32(lv_color_t c);
bool lv_color_eq(lv_color_t c1, lv_color_t c2);
/* Mixes c1 over c2 with c1 weighted by mix (255: only c1). */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* Weighted grey level from 0 to 255; the renderer stores it for L8 pixels. */
uint8_t lv_color_luminance(lv_color_t c);

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
} lv_color_format_t;

/* Bytes per pixel: 1 for L8 and A8, 3 for RGB888 and NATIVE, 0 for any other format. */
uint8_t lv_color_format_get_size(lv_color_format_t cf);

#ifdef __cplusplus
}
#endif

#endif /* LV_COLOR_H */
