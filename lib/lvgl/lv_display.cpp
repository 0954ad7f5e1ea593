// Displays, their screens and layers, invalid areas and the refresh: each invalid area is
// rendered straight into the display's buffer and handed to the flush callback.
#include "lv_private.h"

#include <atomic>

using lv::g;

namespace {

lv_area_t screen_area(const lv_display_t* disp) {
    // Corners are inclusive: a 320x240 display spans {0,0,319,239}.
    return lv_area_t{0, 0, disp->hor_res - 1, disp->ver_res - 1};
}

lv_obj_t* create_layer_screen(bool transparent) {
    lv_obj_t* layer = lv_obj_create(nullptr);
    // Layers other than the active screen lose all styles, the clickable flag and the scrollbar;
    // the active screen keeps its defaults.
    if (transparent) {
        lv_obj_remove_style_all(layer);
        lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
    }
    return layer;
}

// Merges overlapping areas when one covering rectangle is smaller than the two apart.
void join_areas(lv_display_t* disp) {
    // Example: {0,0,9,9} and {5,0,14,9}, 100 pixels each, join to {0,0,14,9}, 150 < 200, and
    // merge; {0,0,9,9} and {9,9,18,18} would need 361 and stay apart. The grown area is compared
    // with later ones, and a merged-away area is only flagged, not removed.
    for (uint32_t in = 0; in < disp->inv_p; in++) {
        if (disp->inv_area_joined[in]) {
            continue;
        }
        for (uint32_t from = 0; from < disp->inv_p; from++) {
            if (disp->inv_area_joined[from] || from == in ||
                !lv_area_is_on(&disp->inv_areas[in], &disp->inv_areas[from])) {
                continue;
            }
            lv_area_t joined;
            lv_area_join(&joined, &disp->inv_areas[in], &disp->inv_areas[from]);
            if (lv_area_get_size(&joined) <
                lv_area_get_size(&disp->inv_areas[in]) + lv_area_get_size(&disp->inv_areas[from])) {
                disp->inv_areas[in] = joined;
                disp->inv_area_joined[from] = true;
            }
        }
    }
}

// The objects of a display in drawing order, bottom first.
template <typename F> void for_each_shown_screen(lv_display_t* disp, F&& f) {
    // Bottom layer first and system layer last; tasks render in queue order, so later screens
    // cover earlier ones.
    for (lv_obj_t* scr : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if (scr != nullptr) {
            f(scr);
        }
    }
}

void render_area(lv_display_t* disp, const lv_area_t& area) {
    lv_layer_t layer;
    lv_layer_init(&layer);
    layer.draw_buf = &disp->draw_buf;
    // The layer spans the whole screen, so task coordinates are screen coordinates in the
    // full-frame buffer; the clip keeps drawing inside this invalid area.
    layer.buf_area = screen_area(disp);
    layer.color_format = disp->color_format;
    layer._clip_area = area;
    for_each_shown_screen(disp, [&](lv_obj_t* scr) { lv::obj_draw_tree(&layer, scr); });
    // Blocks until the draw thread has rendered and the tasks are freed.
    lv_draw_layer_finish(&layer);
}

void flush_area(lv_display_t* disp, const lv_area_t& area) {
    std::atomic_ref<bool> flushing(disp->flushing);
    // The flag is raised before the callback, so a callback that calls lv_display_flush_ready at
    // once clears it and the wait ends; raising it after the call would lose that clear and spin
    // forever.
    flushing.store(true);
    // Direct mode: the buffer holds the whole frame, so the flush gets its start for every area.
    disp->flush_cb(disp, &area, disp->buf1);
    // Spins until lv_display_flush_ready runs, from the callback, an interrupt or another thread.
    while (flushing.load()) {
    }
}

void refresh_display(lv_display_t* disp) {
    lv_display_t* previous = g.disp_refreshing;
    // The previous value is restored at the end, so nested refreshes unwind correctly.
    g.disp_refreshing = disp;
    // Screens are laid out before drawing, even when nothing is invalid.
    for_each_shown_screen(disp, [](lv_obj_t* scr) { lv::layout_screen(scr); });
    // Without a buffer or flush callback nothing is drawn, yet the pending areas are still dropped
    // below.
    if (disp->inv_p > 0 && disp->buf1 != nullptr && disp->flush_cb != nullptr) {
        // The header is rebuilt on every refresh so it follows lv_display_set_color_format: 320
        // wide in RGB888 gives stride 960 and 230400 bytes for 240 rows.
        const uint32_t stride = lv_draw_buf_width_to_stride(disp->hor_res, disp->color_format);
        disp->draw_buf.header.magic = LV_IMAGE_HEADER_MAGIC;
        disp->draw_buf.header.cf = disp->color_format;
        disp->draw_buf.header.w = static_cast<uint32_t>(disp->hor_res);
        disp->draw_buf.header.h = static_cast<uint32_t>(disp->ver_res);
        disp->draw_buf.header.stride = stride;
        disp->draw_buf.data = disp->buf1;
        disp->draw_buf.data_size = stride * static_cast<uint32_t>(disp->ver_res);
        join_areas(disp);
        for (uint32_t i = 0; i < disp->inv_p; i++) {
            if (!disp->inv_area_joined[i]) {
                render_area(disp, disp->inv_areas[i]);
                flush_area(disp, disp->inv_areas[i]);
            }
        }
    }
    // Clearing the count and every joined flag leaves an empty list for the next frame.
    disp->inv_p = 0;
    for (bool& joined : disp->inv_area_joined) {
        joined = false;
    }
    g.disp_refreshing = previous;
}

} // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_MSG(hor_res > 0 && ver_res > 0, "display resolution must be positive");
    // Zeroed, so there is no buffer, flush callback, theme or invalid area yet.
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    // Appended at the tail, so lv_display_get_next walks displays in creation order.
    lv_display_t** tail = &g.displays;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = disp;
    // Each display gets its own refresh timer, with the display as user data.
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);

    // Screens are created on the default display, so this one is the default while it builds
    // its own; the first display stays the default afterwards.
    lv_display_t* previous_default = g.disp_default;
    g.disp_default = disp;
    disp->bottom_layer = create_layer_screen(true);
    disp->act_scr = create_layer_screen(false);
    disp->top_layer = create_layer_screen(true);
    disp->sys_layer = create_layer_screen(true);
    g.disp_default = previous_default != nullptr ? previous_default : disp;
    // Queues the first frame for the next refresh.
    lv_obj_invalidate(disp->act_scr);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    // Screens go from the last; each lv_obj_delete must reach display_unregister_screen, which
    // lowers screen_cnt and so ends the loop.
    while (disp->screen_cnt > 0) {
        lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    }
    lv_free(disp->screens);
    lv_timer_delete(disp->refr_timer);
    for (lv_display_t** link = &g.displays; *link != nullptr; link = &(*link)->next) {
        if (*link == disp) {
            *link = disp->next;
            break;
        }
    }
    if (g.disp_default == disp) {
        // The default falls back to the first remaining display, or null when none is left.
        g.disp_default = g.displays;
    }
    if (g.disp_refreshing == disp) {
        g.disp_refreshing = nullptr;
    }
    lv_free(disp);
}

void lv::display_register_screen(lv_display_t* disp, lv_obj_t* scr) {
    // Grows the array by one entry per screen, keeping registration order.
    disp->screens = static_cast<lv_obj_t**>(
        lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*))
    );
    disp->screens[disp->screen_cnt++] = scr;
}

void lv::display_unregister_screen(lv_obj_t* scr) {
    lv_display_t* disp = scr->disp;
    if (disp == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] == scr) {
            // Shifting down keeps the remaining screens in order.
            for (uint32_t j = i; j + 1 < disp->screen_cnt; j++) {
                disp->screens[j] = disp->screens[j + 1];
            }
            disp->screen_cnt--;
            break;
        }
    }
    // Slots that held the screen are cleared, so refresh and the getters never reach a deleted
    // object.
    for (lv_obj_t** slot :
         {&disp->act_scr, &disp->bottom_layer, &disp->top_layer, &disp->sys_layer}) {
        if (*slot == scr) {
            *slot = nullptr;
        }
    }
}

void lv_display_set_default(lv_display_t* disp) {
    g.disp_default = disp;
}
lv_display_t* lv_display_get_default(void) {
    return g.disp_default;
}

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    // Null starts the walk at the first display; after the last, null is returned.
    return disp == nullptr ? g.displays : disp->next;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    // A null display means the default; with no display at all, 0 is returned.
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->ver_res : 0;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}

void lv_display_flush_ready(lv_display_t* disp) {
    // Atomic, so it may be called from an interrupt or another thread while flush_area spins.
    std::atomic_ref<bool>(disp->flushing).store(false);
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    LV_ASSERT_MSG(
        color_format == LV_COLOR_FORMAT_RGB888 || color_format == LV_COLOR_FORMAT_L8,
        "displays render in RGB888 or L8"
    );
    disp->color_format = color_format;
    // A null area empties the pending list, and the full-screen area then replaces it, so the next
    // refresh redraws everything in the new format.
    lv_inv_area(disp, nullptr);
    lv_area_t full = screen_area(disp);
    lv_inv_area(disp, &full);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode
) {
    LV_ASSERT_MSG(render_mode == LV_DISPLAY_RENDER_MODE_DIRECT, "only direct mode is supported");
    LV_ASSERT_MSG(buf2 == nullptr, "direct mode here uses one buffer");
    LV_ASSERT_NULL(buf1);
    // The check uses the current format, so set the format before the buffers: 320x240 needs 76800
    // bytes in L8 but 230400 in RGB888.
    const uint32_t needed = lv_draw_buf_width_to_stride(disp->hor_res, disp->color_format) *
                            static_cast<uint32_t>(disp->ver_res);
    LV_ASSERT_MSG(buf_size >= needed, "the buffer is smaller than a frame");
    disp->buf1 = static_cast<uint8_t*>(buf1);
    // buf_size is only stored; refresh derives the frame size from resolution and format.
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}
void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp = disp != nullptr ? disp : g.disp_default;
    // A null disp falls back to the default display.
    disp->theme = th;
    // The first screen was made before the theme existed: style it now while it is empty.
    if (disp->act_scr != nullptr && disp->act_scr->child_cnt == 0) {
        lv_theme_apply(disp->act_scr);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->theme : nullptr;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->sys_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    disp = disp != nullptr ? disp : g.disp_default;
    return disp != nullptr ? disp->bottom_layer : nullptr;
}

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* disp = scr->disp;
    LV_ASSERT_MSG(disp != nullptr && scr->parent == nullptr, "not a screen");
    // The earlier active screen stays registered; only the pointer changes.
    disp->act_scr = scr;
    lv_obj_invalidate(scr);
}

lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}
lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}
lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}
lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

void lv_display_refr_timer(lv_timer_t* timer) {
    refresh_display(static_cast<lv_display_t*>(lv_timer_get_user_data(timer)));
}

void lv_refr_now(lv_display_t* disp) {
    if (disp != nullptr) {
        // Renders at once, outside the refresh timer; null walks every display in creation order.
        refresh_display(disp);
        return;
    }
    for (lv_display_t* d = g.displays; d != nullptr; d = d->next) {
        refresh_display(d);
    }
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    // refresh_display overwrites this value and restores it when it returns.
    g.disp_refreshing = disp;
}
lv_display_t* lv_refr_get_disp_refreshing(void) {
    return g.disp_refreshing;
}

void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if (disp == nullptr) {
        return;
    }
    // A null area drops every pending area; it does not invalidate the screen.
    if (area_p == nullptr) {
        disp->inv_p = 0;
        return;
    }
    const lv_area_t screen = screen_area(disp);
    lv_area_t area;
    // The area is clipped to the screen, and one wholly off screen is dropped: on 320x240,
    // {-10,-10,50,50} becomes {0,0,50,50}.
    if (!lv::intersect(area, *area_p, screen)) {
        return;
    }
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        // An area inside a pending one, an exact duplicate included, adds nothing.
        if (lv_area_is_in(&area, &disp->inv_areas[i], 0)) {
            return;
        }
    }
    if (disp->inv_p >= LV_INV_BUF_SIZE) {
        // Too many pieces: redraw everything once.
        disp->inv_p = 0;
        area = screen;
    }
    disp->inv_areas[disp->inv_p++] = area;
}
