/*
 * Styles and their properties.
 */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include <stdbool.h>
#include <stdint.h>

#include "lv_types.h"
#include "lv_mem.h"
#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lv_part_t;
typedef uint32_t lv_state_t;
/* A selector ORs one part (bits 16 to 19) with a state bitmask (bits 0 to 15). For example,
   LV_PART_INDICATOR | LV_STATE_PRESSED is 0x020020. */
typedef uint32_t lv_style_selector_t;

/* Parts are numbers, not flags: LV_PART_KNOB (0x030000) has the same bits as SCROLLBAR and
   INDICATOR together. Parts are therefore compared for equality, never masked. */
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    /* All four part bits. As the wanted selector in lv_obj_remove_style it matches every part. */
    LV_PART_ANY = 0x0F0000,

    /* States share the enumeration with the parts, so selectors combine them freely. */
    LV_STATE_DEFAULT = 0x0000,
    /* States are single bits that an object can hold at once. An entry matches when all of its
       bits are active. More or higher bits give a larger number, which wins in find_in_obj. */
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    /* All sixteen state bits. As the wanted selector in lv_obj_remove_style it matches every
       state. */
    LV_STATE_ANY = 0xFFFF,
};

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

/* Sides are bit flags to OR together. LV_BORDER_SIDE_FULL (0x0F) is all four sides and is the
   default border_side. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
} lv_border_side_t;

/* LV_ALIGN_DEFAULT is 0, which is what an unset align property resolves to. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

/* LV_LAYOUT_NONE is 0, the value of an unset layout property. */
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
} lv_layout_t;

/* Flex flow is a set of bits: bit 0 for column, bit 2 for wrap, bit 3 for reverse. The
   lv_flex_flow_t values below are combinations of them. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    /* Both bits together: 0x01 | 0x08 = 0x09. */
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
} lv_flex_flow_t;

/* LV_FLEX_ALIGN_START is 0, the value of an unset place property. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Which member holds the value depends on the property. The fourth column of LV_STYLE_PROPERTIES
   names it: num for sizes and opacities, color for colours, ptr for the font. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* X(name, PROPERTY, value type, union member, inherited by children) */
#define LV_STYLE_PROPERTIES(ENTRY)                                                                 \
    ENTRY(width, WIDTH, int32_t, num, 0)                                                           \
    ENTRY(min_width, MIN_WIDTH, int32_t, num, 0)                                                   \
    ENTRY(max_width, MAX_WIDTH, int32_t, num, 0)                                                   \
    ENTRY(height, HEIGHT, int32_t, num, 0)                                                         \
    ENTRY(min_height, MIN_HEIGHT, int32_t, num, 0)                                                 \
    ENTRY(max_height, MAX_HEIGHT, int32_t, num, 0)                                                 \
    ENTRY(x, X, int32_t, num, 0)                                                                   \
    ENTRY(y, Y, int32_t, num, 0)                                                                   \
    ENTRY(align, ALIGN, lv_align_t, num, 0)                                                        \
    ENTRY(translate_x, TRANSLATE_X, int32_t, num, 0)                                               \
    ENTRY(translate_y, TRANSLATE_Y, int32_t, num, 0)                                               \
    ENTRY(pad_top, PAD_TOP, int32_t, num, 0)                                                       \
    ENTRY(pad_bottom, PAD_BOTTOM, int32_t, num, 0)                                                 \
    ENTRY(pad_left, PAD_LEFT, int32_t, num, 0)                                                     \
    ENTRY(pad_right, PAD_RIGHT, int32_t, num, 0)                                                   \
    ENTRY(pad_row, PAD_ROW, int32_t, num, 0)                                                       \
    ENTRY(pad_column, PAD_COLUMN, int32_t, num, 0)                                                 \
    ENTRY(margin_top, MARGIN_TOP, int32_t, num, 0)                                                 \
    ENTRY(margin_bottom, MARGIN_BOTTOM, int32_t, num, 0)                                           \
    ENTRY(margin_left, MARGIN_LEFT, int32_t, num, 0)                                               \
    ENTRY(margin_right, MARGIN_RIGHT, int32_t, num, 0)                                             \
    ENTRY(radius, RADIUS, int32_t, num, 0)                                                         \
    ENTRY(bg_color, BG_COLOR, lv_color_t, color, 0)                                                \
    ENTRY(bg_opa, BG_OPA, lv_opa_t, num, 0)                                                        \
    ENTRY(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, 0)                                      \
    ENTRY(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num, 0)                                         \
    ENTRY(border_color, BORDER_COLOR, lv_color_t, color, 0)                                        \
    ENTRY(border_opa, BORDER_OPA, lv_opa_t, num, 0)                                                \
    ENTRY(border_width, BORDER_WIDTH, int32_t, num, 0)                                             \
    ENTRY(border_side, BORDER_SIDE, lv_border_side_t, num, 0)                                      \
    ENTRY(image_opa, IMAGE_OPA, lv_opa_t, num, 0)                                                  \
    ENTRY(image_recolor, IMAGE_RECOLOR, lv_color_t, color, 0)                                      \
    ENTRY(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num, 0)                                  \
    ENTRY(opa, OPA, lv_opa_t, num, 0)                                                              \
    ENTRY(text_color, TEXT_COLOR, lv_color_t, color, 1)                                            \
    ENTRY(text_opa, TEXT_OPA, lv_opa_t, num, 1)                                                    \
    ENTRY(text_font, TEXT_FONT, const lv_font_t*, ptr, 1)                                          \
    ENTRY(text_letter_space, TEXT_LETTER_SPACE, int32_t, num, 1)                                   \
    ENTRY(text_line_space, TEXT_LINE_SPACE, int32_t, num, 1)                                       \
    ENTRY(text_decor, TEXT_DECOR, lv_text_decor_t, num, 1)                                         \
    ENTRY(text_align, TEXT_ALIGN, lv_text_align_t, num, 1)                                         \
    ENTRY(layout, LAYOUT, lv_layout_t, num, 0)                                                     \
    ENTRY(flex_flow, FLEX_FLOW, lv_flex_flow_t, num, 0)                                            \
    ENTRY(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num, 0)                               \
    ENTRY(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num, 0)                             \
    ENTRY(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num, 0)                             \
    ENTRY(flex_grow, FLEX_GROW, uint8_t, num, 0)

/* Ids follow the order of LV_STYLE_PROPERTIES, starting at 1 after LV_STYLE_PROP_INV. So WIDTH is
   1, FLEX_GROW is 47 and LV_STYLE_PROP_COUNT is 48. lv_style_set_prop asserts an id strictly
   between INV and COUNT. */
typedef enum {
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_ENUM_(name, PROP, type, member, inherit) LV_STYLE_##PROP,
    LV_STYLE_PROPERTIES(LV_STYLE_ENUM_)
#undef LV_STYLE_ENUM_
        LV_STYLE_PROP_COUNT,
    /* Lies outside the property range, so lv_style_prop_is_inherited reports false for it. */
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/* props holds exactly prop_cnt entries, each property at most once, in no fixed order once
   removals happen. The array belongs to the style and is freed by lv_style_reset. The count is a
   uint8_t. */
typedef struct {
    lv_style_const_prop_t* props;
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
/* Returns LV_RESULT_OK and the value when the style sets the property. */
lv_result_t
lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
/* Removal moves the last property into the freed slot, so property order changes. */
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/* The value used when neither the object, its ancestors nor its class supplies one. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

/* Generates lv_style_set_<name> for each property, taking the property's own type. The union is
   zeroed before the one member is written, so bytes outside that member are 0. For example,
   lv_style_set_text_font stores the font pointer in ptr under LV_STYLE_TEXT_FONT. */
#define LV_STYLE_SETTER_(name, PROP, type, member, inherit)                                        \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                        \
        lv_style_value_t v;                                                                        \
        lv_memzero(&v, sizeof(v));                                                                 \
        v.member = value;                                                                          \
        lv_style_set_prop(style, LV_STYLE_##PROP, v);                                              \
    }
/* Expands to 47 setters, one per entry in the list. */
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_)
#undef LV_STYLE_SETTER_

static inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    /* Stores four separate properties, so a style gains up to four entries rather than one. */
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
/* Sets left and right padding to the same value. */
static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
/* Sets top and bottom padding to the same value. */
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
/* Sets the row and column gaps to the same value. */
static inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
/* Sets the left and right margins to the same value. */
static inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
/* Sets the top and bottom margins to the same value. */
static inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
/* Stores width and height as two separate properties. */
static inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}

#ifdef __cplusplus
}
#endif

#endif /* LV_STYLE_H */
