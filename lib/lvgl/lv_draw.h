/*
 * Drawing: layers, draw tasks and their descriptors.
 */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include <stddef.h>
#include <stdint.h>

#include "lv_types.h"
#include "lv_color.h"
#include "lv_draw_buf.h"
#include "lv_font.h"
#include "lv_style.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_draw_task_t lv_draw_task_t;

struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area; /* the area the buffer covers */
    lv_color_format_t color_format;
    lv_area_t _clip_area; /* drawing is limited to this area */
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    lv_layer_t* next;
    void* user_data;
};

void lv_layer_init(lv_layer_t* layer);
/* Renders every queued task of the layer on the draw unit and waits until all are done. */
void lv_draw_layer_finish(lv_layer_t* layer);
uint32_t lv_layer_get_task_count(const lv_layer_t* layer);

typedef struct {
    void* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[2];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side : 5;
    uint8_t border_post : 1;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor : 3;
    uint8_t text_local : 1;
    uint8_t text_static : 1;
    uint32_t text_length; /* bytes of text to draw; 0: up to the terminator */
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src; /* lv_image_dsc_t or lv_draw_buf_t */
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* Queue a task on the layer; coordinates are those of the layer's buffer area. */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);

#ifdef __cplusplus
}
#endif

#endif /* LV_DRAW_H */
