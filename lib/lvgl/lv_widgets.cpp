// The built-in widgets: label, image, canvas and bar.
#include "lv_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// ---- Label -------------------------------------------------------------------------------------

lv_label_t* as_label(const lv_obj_t* obj) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "not a label");
    // Works because lv_label_t starts with its lv_obj_t; const is cast away so that getters taking
    // a const object can use it.
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

bool label_width_is_content(const lv_obj_t* obj) {
    // True only for the LV_SIZE_CONTENT special value; pixel or percentage widths give false.
    return lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
}

void label_text_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    // Invalidating first marks the area the old text covered, before the size refresh may shrink
    // the object.
    lv_obj_refresh_self_size(obj);
}

void free_own_text(lv_label_t* label) {
    // Static text belongs to the caller, so only copies made by the label are freed.
    if (!label->static_txt) {
        lv_free(label->text);
    }
    // Set to null so that a later free or read does not see the freed buffer.
    label->text = nullptr;
}

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_label_t* label = as_label(obj);
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // Goes through lv_label_set_text, so even the default text is an owned copy.
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    free_own_text(as_label(obj));
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles each event first, and any result other than LV_RESULT_OK ends
    // handling here.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = as_label(obj);
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        // On entry, x carries the width the text is wrapped to when it is measured; the measured
        // size is written back through the same pointer.
        auto* size = static_cast<lv_point_t*>(lv_event_get_param(e));
        lv_point_t text_size;
        lv_text_get_size(
            &text_size,
            label->text,
            lv_obj_get_style_text_font(obj, LV_PART_MAIN),
            lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
            lv_obj_get_style_text_line_space(obj, LV_PART_MAIN),
            size->x,
            LV_TEXT_FLAG_NONE
        );
        // Cached in the label as well as returned to the caller.
        label->text_size = text_size;
        *size = text_size;
    } else if (e->code == LV_EVENT_DRAW_MAIN) {
        lv_draw_label_dsc_t dsc;
        lv_draw_label_dsc_init(&dsc);
        lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.text = label->text;
        // A label as wide as its text never breaks lines, whatever its rounding.
        dsc.flag = label_width_is_content(obj) ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE;
        lv_area_t txt_coords;
        lv_obj_get_content_coords(obj, &txt_coords);
        lv_draw_label(lv_event_get_layer(e), &dsc, &txt_coords);
    } else if (e->code == LV_EVENT_STYLE_CHANGED) {
        // A change of font, letter space or line space can change the text size.
        lv_obj_refresh_self_size(obj);
    }
}

// ---- Image -------------------------------------------------------------------------------------

lv_image_t* as_image(lv_obj_t* obj) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_image_class), "not an image");
    return reinterpret_cast<lv_image_t*>(obj);
}

void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = as_image(obj);
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        auto* size = static_cast<lv_point_t*>(lv_event_get_param(e));
        // With no source the self size is 0 by 0; otherwise it comes from the header copied when
        // the source was accepted.
        size->x = img->src != nullptr ? static_cast<int32_t>(img->header.w) : 0;
        size->y = img->src != nullptr ? static_cast<int32_t>(img->header.h) : 0;
    } else if (e->code == LV_EVENT_DRAW_MAIN && img->src != nullptr) {
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        dsc.base.obj = obj;
        dsc.src = img->src;
        dsc.opa = lv_obj_get_style_image_opa(obj, LV_PART_MAIN);
        dsc.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
        dsc.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
        lv_area_t coords;
        lv_obj_get_content_coords(obj, &coords);
        lv_draw_image(lv_event_get_layer(e), &dsc, &coords);
    }
}

// ---- Canvas ------------------------------------------------------------------------------------

lv_canvas_t* as_canvas(lv_obj_t* obj) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_canvas_class), "not a canvas");
    return reinterpret_cast<lv_canvas_t*>(obj);
}

lv_draw_buf_t* canvas_buf(lv_obj_t* obj) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    // Pixel calls require a buffer set earlier with lv_canvas_set_draw_buf.
    LV_ASSERT_MSG(buf != nullptr, "the canvas has no draw buffer");
    return buf;
}

bool canvas_px_inside(const lv_draw_buf_t* buf, int32_t x, int32_t y) {
    // Checked as signed values, so a negative x or y is rejected before the unsigned casts used by
    // lv_draw_buf_goto_xy.
    return x >= 0 && y >= 0 && x < static_cast<int32_t>(buf->header.w) &&
           y < static_cast<int32_t>(buf->header.h);
}

// ---- Bar ---------------------------------------------------------------------------------------

lv_bar_t* as_bar(const lv_obj_t* obj) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_bar_class), "not a bar");
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

void bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_bar_t* bar = as_bar(obj);
    // The default range is 0 to 100, with the value at 0.
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Only drawing is handled here; every other event stops after the base class.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK || e->code != LV_EVENT_DRAW_MAIN) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    const lv_bar_t* bar = as_bar(obj);
    lv_area_t indicator;
    lv_obj_get_content_coords(obj, &indicator);
    const int32_t range = bar->max_value - bar->min_value;
    const int32_t filled =
        range > 0 ? lv::width(indicator) * (bar->cur_value - bar->min_value) / range : 0;
    if (filled <= 0) {
        return;
    }
    // x2 is inclusive, so 50 pixels starting at x1 end at x1 + 49.
    indicator.x2 = indicator.x1 + filled - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // The indicator takes its rectangle style from LV_PART_INDICATOR.
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &indicator);
}

} // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The canvas derives from the image class and has no callbacks of its own, so image_event sizes it
// and draws its buffer; its own default size is 0 by 0.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// By default the bar is LV_DPI_DEF * 2 wide and one tenth of LV_DPI_DEF high.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// ---- Label -------------------------------------------------------------------------------------

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    // Creation and initialisation are separate calls, and every create function here makes both.
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if (text == nullptr) {
        text = label->text != nullptr ? label->text : ""; // null: show the current text again
    }
    // When a null argument re-shows the current text, the pointers are equal, so nothing is copied
    // and only the refresh runs.
    if (text != label->text) {
        // The copy is made before the old text is freed, so it still works when text points into
        // the old buffer, for example at a suffix of it.
        char* copy = lv_strdup(text);
        free_own_text(label);
        label->text = copy;
        // Marks the new text as owned, so the next change frees it.
        label->static_txt = 0;
    }
    label_text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    LV_ASSERT_NULL(fmt);
    lv_label_t* label = as_label(obj);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first pass, with a null buffer, only measures; it uses a copy because a va_list cannot
    // be read again once vsnprintf has consumed it.
    const int len = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative length from a format error leads to a one-byte buffer.
    auto* text = static_cast<char*>(lv_malloc(static_cast<size_t>(len < 0 ? 0 : len) + 1));
    // The second pass writes len characters plus the terminator: "%d" with 42 gives len 2 and a
    // 3-byte buffer.
    vsnprintf(text, static_cast<size_t>(len < 0 ? 0 : len) + 1, fmt, args);
    va_end(args);
    free_own_text(label);
    label->text = text;
    label->static_txt = 0;
    label_text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // A null text keeps the current text and only refreshes the label.
    if (text != nullptr) {
        free_own_text(label);
        label->text = const_cast<char*>(text);
        label->static_txt = 1;
    }
    label_text_changed(obj);
}

// Returns the stored pointer; for static text this is the caller's own string.
char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    as_label(obj)->long_mode = long_mode;
    label_text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}

// ---- Image -------------------------------------------------------------------------------------

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Invalidating both before and after marks the old image area and the new one for redrawing.
    lv_obj_invalidate(obj);
    if (src != nullptr) {
        const auto* dsc = static_cast<const lv_image_dsc_t*>(src);
        // Every source is read through its header; a wrong magic value, or a colour format other
        // than RGB888 or L8, leaves the image with no source.
        if (dsc->header.magic != LV_IMAGE_HEADER_MAGIC ||
            (dsc->header.cf != LV_COLOR_FORMAT_RGB888 && dsc->header.cf != LV_COLOR_FORMAT_L8)) {
            LV_LOG_WARN("unsupported image source (only RGB888 and L8 buffers are shown)");
            src = nullptr;
        } else {
            // The header is copied so that sizing reads the image's own copy.
            img->header = dsc->header;
        }
    }
    img->src = src;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

// ---- Canvas ------------------------------------------------------------------------------------

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    LV_ASSERT_NULL(draw_buf);
    as_canvas(obj)->draw_buf = draw_buf;
    // The canvas is shown through the image code, so a buffer that is not RGB888 or L8 shows as
    // nothing.
    lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = canvas_buf(obj);
    if (!canvas_px_inside(buf, x, y)) {
        return;
    }
    auto* px = static_cast<uint8_t*>(
        lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y))
    );
    if (buf->header.cf == LV_COLOR_FORMAT_L8) {
        // L8 holds one byte of luminance per pixel; RGB888 holds blue, green and red in that
        // order, the same order as lv_color_t.
        px[0] = lv::mix_channel(lv_color_luminance(color), px[0], opa);
    } else {
        px[0] = lv::mix_channel(color.blue, px[0], opa);
        px[1] = lv::mix_channel(color.green, px[1], opa);
        px[2] = lv::mix_channel(color.red, px[2], opa);
    }
    // Each pixel write invalidates the whole object.
    lv_obj_invalidate(obj);
}

lv_color_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_draw_buf_t* buf = canvas_buf(obj);
    if (!canvas_px_inside(buf, x, y)) {
        // Reads outside the buffer return black.
        return lv_color_black();
    }
    const auto* px = static_cast<const uint8_t*>(
        lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y))
    );
    if (buf->header.cf == LV_COLOR_FORMAT_L8) {
        // An L8 pixel reads back as a grey with three equal channels.
        return lv_color_make(px[0], px[0], px[0]);
    }
    // The brace order follows lv_color_t's blue, green, red fields.
    return lv_color_t{px[0], px[1], px[2]};
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = canvas_buf(obj);
    // Blends every pixel with lv::mix_channel in the same way as lv_canvas_set_px, then
    // invalidates the object once.
    for (uint32_t y = 0; y < buf->header.h; y++) {
        for (uint32_t x = 0; x < buf->header.w; x++) {
            auto* px = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, x, y));
            if (buf->header.cf == LV_COLOR_FORMAT_L8) {
                px[0] = lv::mix_channel(lv_color_luminance(color), px[0], opa);
            } else {
                px[0] = lv::mix_channel(color.blue, px[0], opa);
                px[1] = lv::mix_channel(color.green, px[1], opa);
                px[2] = lv::mix_channel(color.red, px[2], opa);
            }
        }
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    lv_draw_buf_t* buf = canvas_buf(canvas);
    lv_layer_init(layer);
    layer->draw_buf = buf;
    // The layer takes the buffer's colour format, and buf_area covers the whole buffer: a 100 by
    // 50 buffer gives 0,0 to 99,49.
    layer->color_format = static_cast<lv_color_format_t>(buf->header.cf);
    layer->buf_area = {
        0, 0, static_cast<int32_t>(buf->header.w) - 1, static_cast<int32_t>(buf->header.h) - 1};
    // Clipping starts out as the whole buffer.
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    // The queued draw tasks are rendered into the buffer before the canvas is invalidated for
    // redrawing.
    lv_draw_layer_finish(layer);
    lv_obj_invalidate(canvas);
}

// ---- Bar ---------------------------------------------------------------------------------------

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    (void)anim; // values are shown at once
    lv_bar_t* bar = as_bar(obj);
    // Out-of-range values are clamped: with a range of 0 to 100, a value of 150 becomes 100.
    value = std::clamp(value, bar->min_value, bar->max_value);
    // An unchanged value skips the redraw.
    if (value != bar->cur_value) {
        bar->cur_value = value;
        lv_obj_invalidate(obj);
    }
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    // A reversed range is ignored, which also keeps std::clamp's requirement that the low bound is
    // not above the high bound.
    if (min > max) {
        LV_LOG_WARN("bar range %d..%d is reversed", static_cast<int>(min), static_cast<int>(max));
        return;
    }
    bar->min_value = min;
    bar->max_value = max;
    // Narrowing the range pulls the current value inside it.
    bar->cur_value = std::clamp(bar->cur_value, min, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->cur_value;
}
