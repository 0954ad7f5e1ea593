#pragma once
// A widget that lines its children up in a row or a column; children created right in it span
// it across the flow (the full width of a column, the full height of a row).
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

typedef struct {
    Widget base;
} FlexLayout;

extern const lv_obj_class_t flex_layout_class;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
/// Deletes the layout and every widget under it.
void flex_layout_free(FlexLayout* instance);
Widget* flex_layout_get_base(FlexLayout* instance);

#ifdef __cplusplus
}
#endif
