/*
 * Widgets: label, image, canvas, bar.
 */
#ifndef LV_WIDGETS_H
#define LV_WIDGETS_H

#include <stdint.h>

#include "lv_types.h"
#include "lv_draw_buf.h"
#include "lv_obj.h"
#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;

/* The label instance; obj comes first, so an lv_obj_t pointer to a label converts to it. */
typedef struct {
    lv_obj_t obj;
    /* An owned heap copy unless static_txt is set. */
    char* text;
    /* The last size measured by the self-size event. */
    lv_point_t text_size;
    lv_label_long_mode_t long_mode : 3;
    /* 1 while text belongs to the caller and must not be freed. */
    uint8_t static_txt : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;
lv_obj_t* lv_label_create(lv_obj_t* parent);
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Shows text without copying it: the caller keeps it alive and unchanged while it is shown. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

typedef struct {
    lv_obj_t obj;
    /* Null when no source is set or the last source was rejected. */
    const void* src;
    /* A copy of the accepted source's header; the image takes its size from it. */
    lv_image_header_t header;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;
lv_obj_t* lv_image_create(lv_obj_t* parent);
/* src: an lv_image_dsc_t or lv_draw_buf_t in L8 or RGB888. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

typedef struct {
    lv_image_t img;
    /* Once set, the same pointer as img.src. */
    lv_draw_buf_t* draw_buf;
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;
lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/* A layer drawing into the canvas buffer; lv_canvas_finish_layer renders its tasks. */
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

typedef struct {
    lv_obj_t obj;
    /* Kept within min_value to max_value by the constructor and both setters. */
    int32_t cur_value;
    int32_t min_value;
    /* Never below min_value, because lv_bar_set_range rejects reversed ranges. */
    int32_t max_value;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;
lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif /* LV_WIDGETS_H */
