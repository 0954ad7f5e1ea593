// The canvas widget.
#include "canvas.h"

#include "core/check.h"

#include <cstring>

namespace {

// Valid because a Canvas begins with its Widget, which begins with the graphics object, and
// canvas_class sets instance_size to sizeof(Canvas), so the library allocates the whole record.
Canvas* as_canvas(lv_obj_t* obj) {
    return reinterpret_cast<Canvas*>(obj);
}

// Fills the library's colour in its blue, green, red field order from the toolbox colour's
// channels.
lv_color_t to_lv_color(Color color) {
    return lv_color_t{color.b, color.g, color.r};
}

// Defaults for a new canvas: white fill and line, a one-pixel line, both fully opaque.
void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = as_canvas(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// Frees the pixel buffer made in canvas_alloc; the inner canvas is a child object and goes with
// the widget.
void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_draw_buf_destroy(as_canvas(obj)->draw_buf);
}

// The layer is only set up inside a drawing block, so every draw call checks that a block is open.
void check_drawing(const Canvas* instance) {
    kovi_check(instance != nullptr && instance->draw_nested > 0);
}

} // namespace

const lv_obj_class_t canvas_class = {
    .base_class = &widget_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The class create and init steps run canvas_constructor before the inner canvas is added; the
// buffer holds width by height pixels of three bytes each, so 72 by 16 needs at least 3456 bytes.
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    kovi_check(parent != nullptr && width > 0 && height > 0);
    lv_obj_t* obj = lv_obj_class_create_obj(&canvas_class, &parent->base);
    lv_obj_class_init_obj(obj);
    Canvas* canvas = as_canvas(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->draw_buf = lv_draw_buf_create(
        static_cast<uint32_t>(width),
        static_cast<uint32_t>(height),
        LV_COLOR_FORMAT_RGB888,
        LV_STRIDE_AUTO
    );
    // A failed buffer allocation stops here instead of returning a canvas without pixels.
    kovi_check(canvas->draw_buf != nullptr);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* instance) {
    kovi_check(instance != nullptr);
    lv_obj_delete(&instance->base.base);
}

Widget* canvas_get_base(Canvas* instance) {
    kovi_check(instance != nullptr);
    return &instance->base;
}

// Only the outermost begin sets up the layer; nested begins just raise the count, so a helper can
// open its own block inside a caller's.
void canvas_draw_begin(Canvas* instance) {
    kovi_check(instance != nullptr);
    if (instance->draw_nested == 0) {
        lv_refr_set_disp_refreshing(lv_obj_get_display(&instance->base.base));
        lv_canvas_init_layer(instance->canvas, &instance->layer);
    }
    instance->draw_nested++;
}

// Begin, begin, end leaves the count at 1 and renders nothing; the next end brings it to 0 and
// renders every queued shape.
void canvas_draw_end(Canvas* instance) {
    check_drawing(instance);
    instance->draw_nested--;
    if (instance->draw_nested > 0) {
        return;
    }
    if (lv_layer_get_task_count(&instance->layer) > 0) {
        lv_canvas_finish_layer(instance->canvas, &instance->layer);
    } else {
        // Nothing was drawn, but the buffer may have been cleared: show it as it is.
        lv_obj_invalidate(instance->canvas);
    }
}

// A null area clears the whole buffer.
void canvas_clear(Canvas* instance) {
    kovi_check(instance != nullptr);
    lv_draw_buf_clear(instance->draw_buf, nullptr);
}

void canvas_set_fill_color(Canvas* instance, Color color) {
    kovi_check(instance != nullptr);
    instance->fill_color = color;
}

void canvas_set_line_color(Canvas* instance, Color color) {
    kovi_check(instance != nullptr);
    instance->line_color = color;
}

void canvas_set_line_width(Canvas* instance, int32_t width) {
    kovi_check(instance != nullptr);
    instance->line_width = width;
}

// The descriptor is zeroed so unset fields such as radius and shadow are off; without fill, bg_opa
// stays 0 and only the border is drawn. For x 2, y 3, width 10, height 4 the area runs from (2, 3)
// to (11, 6).
void canvas_draw_rect(
    Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill
) {
    check_drawing(instance);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof dsc);
    dsc.border_color = to_lv_color(instance->line_color);
    dsc.border_width = instance->line_width;
    dsc.border_opa = instance->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if (fill) {
        dsc.bg_color = to_lv_color(instance->fill_color);
        dsc.bg_opa = instance->fill_opacity;
    }
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text) {
    check_drawing(instance);
    kovi_check(text != nullptr);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof dsc);
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    dsc.font = lv_theme_get_font_normal(&instance->base.base);
    dsc.color = to_lv_color(instance->fill_color);
    dsc.opa = instance->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    const lv_area_t area = {x, y, instance->layer.buf_area.x2, instance->layer.buf_area.y2};
    lv_draw_label(&instance->layer, &dsc, &area);
}
