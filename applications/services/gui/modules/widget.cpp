// The widget base class and input routing through widget trees.
#include "widget.h"

#include "core/check.h"

namespace {

// Scrollbars start off, which also keeps widget_input_feed_default from scrolling the widget until
// its scrollbar mode is changed.
void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

} // namespace

const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

bool widget_is_widget(const lv_obj_t* obj) {
    return obj != nullptr && lv_obj_has_class(obj, &widget_class);
}

void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback) {
    kovi_check(instance != nullptr);
    instance->input_feed_callback = callback;
}

// A true from the widget's own callback ends the walk before any child sees the event. Otherwise
// every child widget gets it, even after one has consumed it, so several may act on one event; the
// default scrolling runs only when none did.
bool widget_input(Widget* instance, const InputEvent* event) {
    kovi_check(instance != nullptr && event != nullptr);
    lv_obj_t* obj = &instance->base;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return false;
    }
    if (instance->input_feed_callback != nullptr &&
        instance->input_feed_callback(instance, event)) {
        return true;
    }
    bool consumed = false;
    const uint32_t children = lv_obj_get_child_count(obj);
    for (uint32_t i = 0; i < children; i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Plain graphics objects, such as a label's inner label, are skipped.
        if (widget_is_widget(child)) {
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    return consumed || widget_input_feed_default(instance, event);
}

bool widget_input_feed_default(Widget* instance, const InputEvent* event) {
    kovi_check(instance != nullptr && event != nullptr);
    lv_obj_t* obj = &instance->base;
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF || event->type != InputTypeShort) {
        return false;
    }
    // On a display 16 rows high the step is 2 pixels; bounded scrolling keeps the content within
    // its limits, and the event counts as consumed even when nothing moved.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    switch (event->key) {
    case InputKeyUp:
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    case InputKeyDown:
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    default:
        return false;
    }
}
