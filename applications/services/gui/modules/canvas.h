#pragma once
// A picture the application draws into: an RGB888 buffer shown by an inner graphics canvas.
// Rectangles and text are queued between canvas_draw_begin and canvas_draw_end (blocks nest) and
// rendered into the buffer when the outermost block ends.
#include "widget.h"

#include "lib/toolbox/color.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* canvas;        ///< the inner graphics canvas
    lv_draw_buf_t* draw_buf; ///< the pixels, owned by the widget
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer; ///< valid inside a drawing block
    size_t draw_nested;
} Canvas;

extern const lv_obj_class_t canvas_class;

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* instance);
Widget* canvas_get_base(Canvas* instance);

void canvas_draw_begin(Canvas* instance);
void canvas_draw_end(Canvas* instance);

/// Sets every pixel to black. Needs no drawing block; shown at the next block's end.
void canvas_clear(Canvas* instance);

void canvas_set_fill_color(Canvas* instance, Color color);
void canvas_set_line_color(Canvas* instance, Color color);
void canvas_set_line_width(Canvas* instance, int32_t width);

/// A rectangle over (x, y) to (x + width - 1, y + height - 1) with a border of the line colour and
/// width, filled with the fill colour when `fill`. Inside a drawing block.
void canvas_draw_rect(
    Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill
);

/// Text in the fill colour and the display theme's normal font, placed from (x, y) with the same
/// (x, y) again as its offset, so its first glyph lands at (2x, 2y); clipped at the canvas's right
/// and bottom edges. Inside a drawing block.
void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text);

#ifdef __cplusplus
}
#endif
