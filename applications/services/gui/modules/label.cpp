// The label widget. Its size follows the widget: a size-to-content widget wraps its text, a fixed
// one makes the inner label fill it, so long text wraps inside it.
#include "label.h"

#include "core/check.h"
#include "core/kovi_string.h"

#include <stdarg.h>

namespace {

Label* as_label(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

// The widget itself doesn't scroll, so text overflowing it stays put; the text starts as an empty
// string.
void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = as_label(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = kovi_string_alloc();
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    kovi_string_free(as_label(obj)->text);
}

// LV_SIZE_CONTENT stays content-sized; any other size, for example 80 px or 50%, makes the inner
// label 100% of the widget.
int32_t follow(int32_t widget_size) {
    return widget_size == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
}

// Reads the style width and height, which keep LV_SIZE_CONTENT as set, rather than the laid-out
// pixel size, and passes them to the inner label through follow; only size changes of the widget
// itself count.
void label_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED || lv_event_get_target_obj(e) != obj) {
        return;
    }
    lv_obj_t* inner = as_label(obj)->label;
    lv_obj_set_width(inner, follow(lv_obj_get_style_width(obj, LV_PART_MAIN)));
    lv_obj_set_height(inner, follow(lv_obj_get_style_height(obj, LV_PART_MAIN)));
}

// The inner label shows the widget's own string without a copy of its own.
void show_text(Label* instance) {
    // Because the label keeps only a pointer, this is called after every change to the string,
    // which makes the label re-read it and lay it out again.
    lv_label_set_text_static(instance->label, kovi_string_get_cstr(instance->text));
}

} // namespace

const lv_obj_class_t label_class = {
    .base_class = &widget_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event_callback,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    kovi_check(parent != nullptr);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return as_label(obj);
}

void label_free(Label* instance) {
    kovi_check(instance != nullptr);
    lv_obj_delete(&instance->base.base);
}

Widget* label_get_base(Label* instance) {
    kovi_check(instance != nullptr);
    return &instance->base;
}

void label_set_text(Label* instance, const char* text) {
    kovi_check(instance != nullptr && text != nullptr);
    kovi_string_set_str(instance->text, text);
    show_text(instance);
}

// Formats into the widget's own string, replacing what it held, then shows it.
void label_set_text_fmt(Label* instance, const char* fmt, ...) {
    kovi_check(instance != nullptr && fmt != nullptr);
    va_list args;
    va_start(args, fmt);
    kovi_string_vprintf(instance->text, fmt, args);
    va_end(args);
    show_text(instance);
}
