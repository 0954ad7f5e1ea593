/* The five bitmap fonts of the displays. */
#ifndef LV_FONTS_H
#define LV_FONTS_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_20)
LV_FONT_DECLARE(lv_font_tiny5_8)
LV_FONT_DECLARE(lv_font_tiny_6)

#ifdef __cplusplus
}
#endif

#endif /* LV_FONTS_H */
