/*
 * Themes.
 */
#ifndef LV_THEME_H
#define LV_THEME_H

#include <stdint.h>

#include "lv_types.h"
#include "lv_font.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives both the theme and the object to style. */
typedef void (*lv_theme_apply_cb_t)(lv_theme_t* theme, lv_obj_t* obj);

/* lv_theme_set_parent sets the parent link and lv_theme_set_apply_cb sets apply_cb. lv_theme_apply
   and lv_theme_get_from_obj act on an object, not a theme. */
struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif /* LV_THEME_H */
