#pragma once
// A line of text: the widget keeps its own copy and the inner graphics label shows that copy.
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviString KoviString;

typedef struct {
    Widget base;
    lv_obj_t* label;  ///< the inner graphics label
    KoviString* text; ///< the text the inner label shows
} Label;

extern const lv_obj_class_t label_class;

Label* label_alloc(Widget* parent);
/// Deletes the label; a label is freed before its parent, never after it.
void label_free(Label* instance);
Widget* label_get_base(Label* instance);
void label_set_text(Label* instance, const char* text);
void label_set_text_fmt(Label* instance, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
