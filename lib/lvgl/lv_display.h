/*
 * Displays and their refresh.
 */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include <stdint.h>

#include "lv_types.h"
#include "lv_timer.h"
#include "lv_color.h"
#include "lv_obj.h"
#include "lv_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lv_display_set_buffers accepts only DIRECT; PARTIAL is what lv_display_create stores until
   buffers are set. */
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* px_map is the start of the whole frame buffer for every area; the callback must lead to
   lv_display_flush_ready, or the refresh waits forever. */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

/* Asserts positive sizes; the first display created becomes the default. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
/* Null gives the first display; the last display's successor is null. */
lv_display_t* lv_display_get_next(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
/* May be called inside the flush callback itself or later from another context. */
void lv_display_flush_ready(lv_display_t* disp);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode
);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);

/* The refresh timer's work: renders the invalid areas of the display and flushes each. */
void lv_display_refr_timer(lv_timer_t* timer);
/* Refreshes disp (every display when null) at once. */
void lv_refr_now(lv_display_t* disp);
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
/* A null disp is ignored and a null area_p clears the pending list; other areas are clipped to the
   screen. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);

#ifdef __cplusplus
}
#endif

#endif /* LV_DISPLAY_H */
