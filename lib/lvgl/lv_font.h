/*
 * Fonts and text measurement.
 */
#ifndef LV_FONT_H
#define LV_FONT_H

#include <stdbool.h>
#include <stdint.h>

#include "lv_types.h"
#include "lv_draw_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_font_t lv_font_t;

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
} lv_font_glyph_format_t;

/* Filled by lv_font_get_glyph_dsc. resolved_font is the font in the fallback chain that had the
   letter, and the bitmap is later fetched from that font. */
typedef struct {
    const lv_font_t* resolved_font;
    uint16_t adv_w; /* advance in whole pixels */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder;
    /* Text-format fonts use index, the glyph id into their glyph table. */
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

typedef enum {
    LV_FONT_SUBPX_NONE = 0,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL = 0,
    LV_FONT_KERNING_NONE = 1,
} lv_font_kerning_t;

/* get_glyph_dsc returns false when the font lacks the letter, and lv_font_get_glyph_dsc then tries
   the next font in fallback. */
struct lv_font_t {
    bool (*get_glyph_dsc
    )(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /* Returns the glyph's pixels; for 1-bit fonts the rows packed without padding, MSB first. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    /* Searched after this font by lv_font_get_glyph_dsc; a null pointer ends the chain. */
    const lv_font_t* fallback;
    void* user_data;
};

/* Expands to an extern declaration of a constant font object. */
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next
);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

/* Text-format fonts as produced by the font generator. */
typedef struct {
    /* bitmap_index and adv_w share one 32-bit word. Its 20 bits reach offset 1048575 in
       glyph_bitmap, and adv_w's 12 bits cap the advance at 4095/16, just under 256 px. */
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; /* advance in 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

/* FORMAT0 maps a contiguous range, while SPARSE lists chosen code points. TINY derives the glyph
   id from position alone. FULL adds an offset from glyph_id_ofs_list: bytes for FORMAT0 and 16-bit
   values for SPARSE. */
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL = 0,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL = 1,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 2,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY = 3,
} lv_font_fmt_txt_cmap_type_t;

/* Covers code points range_start to range_start + range_length - 1. unicode_list holds list_length
   ascending offsets from range_start. */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    /* A 9-bit count allows at most 511 character maps. */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font,
    lv_font_glyph_dsc_t* dsc_out,
    uint32_t unicode_letter,
    uint32_t unicode_letter_next
);
/* Returns a pointer into the font's glyph_bitmap; draw_buf is not used. */
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

/* The font of text that no style gives a font to (LV_FONT_DEFAULT). */
LV_FONT_DECLARE(lv_font_ark_regular_10)

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    /* EXPAND makes line breaking ignore max_width, so lines end only at line feeds. */
    LV_TEXT_FLAG_EXPAND = 0x01,
    LV_TEXT_FLAG_FIT = 0x02,
} lv_text_flag_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

/* Size of a text when lines break at max_width (LV_COORD_MAX: only at line feeds). */
void lv_text_get_size(
    lv_point_t* size_res,
    const char* text,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t line_space,
    int32_t max_width,
    lv_text_flag_t flag
);
/* Width of the first length bytes, stopping early at a terminator. Unlike line measuring inside
   lv_text_get_size, trailing spaces count here. */
int32_t
lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);

#ifdef __cplusplus
}
#endif

#endif /* LV_FONT_H */
