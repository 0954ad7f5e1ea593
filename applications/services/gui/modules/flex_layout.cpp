// The flex layout widget.
#include "flex_layout.h"

#include "core/check.h"

namespace {

// Runs the base class's handling first and goes on only if it succeeded, then acts only on
// LV_EVENT_CHILD_CREATED sent for this layout itself, not one bubbled up from deeper down. The
// event's parameter is the new child: in a column it gets 100% width, in a row 100% height, and
// any other flow leaves it as created.
void flex_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED || lv_event_get_target_obj(e) != obj) {
        return;
    }
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    switch (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN)) {
    case LV_FLEX_FLOW_COLUMN:
        lv_obj_set_width(child, LV_PCT(100));
        break;
    case LV_FLEX_FLOW_ROW:
        lv_obj_set_height(child, LV_PCT(100));
        break;
    default:
        break;
    }
}

} // namespace

const lv_obj_class_t flex_layout_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_event_callback,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The flow is set after init, so children created afterward are stretched by flex_event_callback;
// objects moved in later get no such sizing.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    kovi_check(parent != nullptr && type < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_class, &parent->base);
    lv_obj_class_init_obj(obj);
    // The two types are the library's row and column flows themselves.
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(type));
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* instance) {
    kovi_check(instance != nullptr);
    lv_obj_delete(&instance->base.base);
}

Widget* flex_layout_get_base(FlexLayout* instance) {
    kovi_check(instance != nullptr);
    return &instance->base;
}
