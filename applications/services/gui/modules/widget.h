#pragma once
// The base of every widget: a graphics object of the class "widget" (or one derived from it) with
// an optional input callback. Widgets are touched only under the GUI lock.
#include "input.h"

#include "lvgl.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/// Answers true when it consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback; ///< null when unset
};

extern const lv_obj_class_t widget_class;

/// Whether the object's class is "widget" or derives from it.
bool widget_is_widget(const lv_obj_t* obj);

void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback);

/// Offers an event to a widget tree: a hidden widget takes nothing; otherwise its own callback,
/// then every child widget, then the default handling.
bool widget_input(Widget* instance, const InputEvent* event);

/// Scrolls a widget whose scrollbars are on by an eighth of its display's height on a short Up or
/// Down.
bool widget_input_feed_default(Widget* instance, const InputEvent* event);

#ifdef __cplusplus
}
#endif
