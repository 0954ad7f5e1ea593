// State and helpers shared by the units of the graphics core; not part of its interface.
#pragma once

#include "lvgl.h"

#include <algorithm>
#include <cstdint>

struct lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; // -1: for ever
    bool paused;
    lv_timer_t* next;
};

struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_display_flush_cb_t flush_cb;
    uint8_t* buf1;
    uint32_t buf_size;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_draw_buf_t draw_buf; // describes buf1 for the renderer
    void* user_data;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_obj_t** screens; // every object without parent on this display
    uint32_t screen_cnt;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    bool inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    bool flushing; // accessed atomically: flush_ready may come from another thread
    lv_display_t* next;
};

struct lv_draw_task_t;

namespace lv {

struct Globals {
    bool initialized;
    lv_tick_get_cb_t tick_cb;
    uint32_t sys_time; // advanced by lv_tick_inc when no tick callback is set
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;

    lv_mutex_t lock;
    lv_timer_t* timers;
    bool timer_list_changed; // a timer was created or deleted while the handler ran
    bool timer_handler_running;
    uint32_t periodic_last_tick;
    uint32_t periodic_time_until_next;

    lv_display_t* displays;
    lv_display_t* disp_default;
    lv_display_t* disp_refreshing;

    lv_fs_drv_t** fs_drivers;
    uint32_t fs_driver_cnt;

    bool style_refresh_disabled; // while an object is being built
    lv_event_t* event_head;      // events being delivered, newest first
};

extern Globals g;

// Areas
inline int32_t width(const lv_area_t& a) {
    return a.x2 - a.x1 + 1;
}
inline int32_t height(const lv_area_t& a) {
    return a.y2 - a.y1 + 1;
}
inline bool intersect(lv_area_t& res, const lv_area_t& a, const lv_area_t& b) {
    res.x1 = std::max(a.x1, b.x1);
    res.y1 = std::max(a.y1, b.y1);
    res.x2 = std::min(a.x2, b.x2);
    res.y2 = std::min(a.y2, b.y2);
    return res.x1 <= res.x2 && res.y1 <= res.y2;
}

// Colours
inline uint8_t mix_channel(uint8_t fg, uint8_t bg, uint8_t mix) {
    return static_cast<uint8_t>(((fg * mix + bg * (255 - mix)) * 0x8081u) >> 23);
}

// UTF-8: decodes the character at text[*i] and moves *i past it.
uint32_t utf8_next(const char* text, uint32_t* i);

// Text layout: the number of bytes of the line starting at text that fit into max_width,
// line feed included. Breaks after break characters; a word wider than the line is cut.
uint32_t text_next_line(
    const char* text,
    uint32_t length,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t max_width,
    lv_text_flag_t flag
);

// Width of a line of text without the spaces and line feed at its end.
int32_t
text_line_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space);

// Objects
lv_display_t* display_of(const lv_obj_t* obj);
void obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj);
void obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy);
bool obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
int32_t obj_border_width(const lv_obj_t* obj);

// Layout
void layout_screen(lv_obj_t* screen);

// Displays
void display_register_screen(lv_display_t* disp, lv_obj_t* scr);
void display_unregister_screen(lv_obj_t* scr);

// Drawing
void draw_init();
void draw_clear_tasks(lv_layer_t* layer);

} // namespace lv
