// How a theme's apply callback picks styles: a table of rules, one per object class, each adding
// styles to the new object in order. The first rule whose class matches wins; classes are matched
// exactly, LVGL's own by their class record and the system's widget classes by name, so that this
// library needs nothing from the widgets that use it.
#pragma once

#include "lvgl.h"

#include <cstring>
#include <span>

namespace lv_theme_rules {

template <typename Theme> struct StyleStep {
    lv_style_t Theme::*style;
    lv_style_selector_t selector;
};

enum class Match : uint8_t {
    NoParent,  // screens and display layers
    LvglClass, // exactly this class record
    ClassName, // a class with exactly this name
};

template <typename Theme> struct Rule {
    Match match;
    const lv_obj_class_t* lvgl_class;
    const char* class_name;
    StyleStep<Theme> steps[4]; // in the order they are added; unused entries have no style
    bool snap_center_y;        // vertical scroll snapping to the centre
};

inline bool
matches(Match match, const lv_obj_class_t* lvgl_class, const char* name, lv_obj_t* obj) {
    switch (match) {
    case Match::NoParent:
        return lv_obj_get_parent(obj) == nullptr;
    case Match::LvglClass:
        return lv_obj_get_class(obj) == lvgl_class;
    case Match::ClassName: {
        const char* own = lv_obj_get_class(obj)->name;
        return own != nullptr && std::strcmp(own, name) == 0;
    }
    }
    return false;
}

template <typename Theme>
void apply(Theme* theme, lv_obj_t* obj, std::span<const Rule<Theme>> rules) {
    for (const Rule<Theme>& rule : rules) {
        if (!matches(rule.match, rule.lvgl_class, rule.class_name, obj)) {
            continue;
        }
        if (rule.snap_center_y) {
            lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        }
        for (const StyleStep<Theme>& step : rule.steps) {
            if (step.style == nullptr) {
                break;
            }
            lv_obj_add_style(obj, &(theme->*step.style), step.selector);
        }
        return;
    }
}

} // namespace lv_theme_rules
