// Draw tasks and the software draw unit. Drawing calls only queue tasks on a layer; finishing the
// layer hands its queue to the draw unit's thread ("swdraw"), which renders the tasks in order
// into the layer's buffer while the caller waits. The two threads meet through the
// operating-system layer's thread-sync objects.
#include "lv_private.h"

#include <cstring>

namespace {

// Selects which member of a task's dsc union is valid and which render function runs.
enum class TaskType : uint8_t { Rect, Label, Image };

} // namespace

// One queued drawing call in a singly linked list starting at the layer's draw_task_head; a Label
// task owns its text copy, which lv::draw_clear_tasks frees.
struct lv_draw_task_t {
    lv_draw_task_t* next;
    TaskType type;
    lv_area_t area;
    lv_area_t clip_area;
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label;
        lv_draw_image_dsc_t image;
    } dsc;
};

namespace {

// The caller stores layer, signals work_ready and waits on work_done; the thread renders, clears
// layer and signals back.
struct DrawUnit {
    lv_thread_t thread;
    lv_thread_sync_t work_ready; // the dispatcher has handed over a layer
    lv_thread_sync_t work_done;  // the unit has rendered it
    lv_layer_t* layer;           // owned by the unit between the two signals
};

// One unit for the whole library, so one layer is rendered at a time.
DrawUnit unit;

// ---- Pixels ------------------------------------------------------------------------------------

// Writes into the layer's buffer; coordinates are those of the layer's buffer area.
class Canvas {
  public:
    // px_size_ is 1 for L8 and 3 for RGB888.
    explicit Canvas(const lv_layer_t* layer)
        : buf_(layer->draw_buf), origin_(layer->buf_area), cf_(layer->color_format),
          px_size_(lv_color_format_get_size(layer->color_format)) {}

    void blend(int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
        if (opa == LV_OPA_TRANSP) {
            return;
        }
        // No bounds check: callers keep x and y inside the buffer area. Example RGB888, origin
        // 0,0, stride 960: pixel (10,2) starts at byte 2*960 + 30 = 1950.
        uint8_t* px = buf_->data + static_cast<uint32_t>(y - origin_.y1) * buf_->header.stride +
                      static_cast<uint32_t>(x - origin_.x1) * px_size_;
        if (opa == LV_OPA_COVER) { // the common case: no mixing
            if (cf_ == LV_COLOR_FORMAT_L8) {
                px[0] = lv_color_luminance(color);
            } else {
                // RGB888 bytes are stored blue, green, red.
                px[0] = color.blue;
                px[1] = color.green;
                px[2] = color.red;
            }
            return;
        }
        if (cf_ == LV_COLOR_FORMAT_L8) {
            // Partial opacity mixes the new value over the byte already there, weighted by opa.
            px[0] = lv::mix_channel(lv_color_luminance(color), px[0], opa);
        } else {
            px[0] = lv::mix_channel(color.blue, px[0], opa);
            px[1] = lv::mix_channel(color.green, px[1], opa);
            px[2] = lv::mix_channel(color.red, px[2], opa);
        }
    }

  private:
    lv_draw_buf_t* buf_;
    lv_area_t origin_;
    lv_color_format_t cf_;
    uint32_t px_size_;
};

// Whether the pixel lies inside the rectangle with corners of the given radius.
bool inside_rounded(const lv_area_t& a, int32_t radius, int32_t x, int32_t y) {
    if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) {
        return false;
    }
    // A zero or negative radius means square corners.
    if (radius <= 0) {
        return true;
    }
    int32_t cx;
    int32_t cy;
    // Pixels between the corner bands on either axis are inside without the circle test.
    if (x < a.x1 + radius) {
        cx = a.x1 + radius;
    } else if (x > a.x2 - radius) {
        cx = a.x2 - radius;
    } else {
        return true;
    }
    if (y < a.y1 + radius) {
        cy = a.y1 + radius;
    } else if (y > a.y2 - radius) {
        cy = a.y2 - radius;
    } else {
        return true;
    }
    // Compare pixel centres with the corner circle: (2dx)^2 + (2dy)^2 <= (2r)^2.
    const int32_t dx = 2 * (x - cx) + (x < cx ? 1 : -1);
    const int32_t dy = 2 * (y - cy) + (y < cy ? 1 : -1);
    // Example a={0,0,9,9}, r=4: pixel (0,0) gives dx=dy=-7, 98 > 64, outside; pixel (1,1) gives -5
    // and -5, 50 <= 64, inside.
    return dx * dx + dy * dy <= 4 * radius * radius;
}

lv_color_t gradient_color(const lv_draw_rect_dsc_t& dsc, const lv_area_t& a, int32_t x, int32_t y) {
    const lv_grad_dsc_t& grad = dsc.bg_grad;
    // Only the first two stops are used, and any direction other than horizontal runs top to
    // bottom.
    if (grad.dir == LV_GRAD_DIR_NONE || grad.stops_count < 2) {
        return dsc.bg_color;
    }
    const bool hor = grad.dir == LV_GRAD_DIR_HOR;
    const int32_t span = (hor ? lv::width(a) : lv::height(a)) - 1;
    const int32_t pos = hor ? x - a.x1 : y - a.y1;
    // frac runs 0 to 255 along the span: width 101 at pos 50 gives 50*255/100 = 127.
    const int32_t frac = span > 0 ? pos * 255 / span : 0;
    const int32_t from = grad.stops[0].frac;
    const int32_t to = grad.stops[1].frac;
    // When both stops share a frac, one of these returns always fires, so the division below never
    // sees zero.
    if (frac <= from) {
        return grad.stops[0].color;
    }
    if (frac >= to) {
        return grad.stops[1].color;
    }
    // With stops at 0 and 255, frac 127 gives mix 127, weighting the second stop's colour by 127
    // over the first.
    const auto mix = static_cast<uint8_t>((frac - from) * 255 / (to - from));
    return lv_color_mix(grad.stops[1].color, grad.stops[0].color, mix);
}

void render_rect(Canvas& canvas, const lv_draw_task_t& task) {
    const lv_draw_rect_dsc_t& dsc = task.dsc.rect;
    const lv_area_t& a = task.area;
    lv_area_t clip;
    if (!lv::intersect(clip, a, task.clip_area)) {
        return;
    }
    // The radius is capped at half the smaller side: 20x10 with radius 100 draws with 5.
    const int32_t radius = std::min({dsc.radius, lv::width(a) / 2, lv::height(a) / 2});
    // The border is what lies inside the rectangle but outside the inner one.
    const int32_t bw = dsc.border_opa > LV_OPA_TRANSP ? dsc.border_width : 0;
    lv_area_t inner = a;
    if (bw > 0) {
        // Only sides set in border_side shrink the inner rectangle; an unset side gets no border.
        inner.x1 += (dsc.border_side & LV_BORDER_SIDE_LEFT) ? bw : 0;
        inner.x2 -= (dsc.border_side & LV_BORDER_SIDE_RIGHT) ? bw : 0;
        inner.y1 += (dsc.border_side & LV_BORDER_SIDE_TOP) ? bw : 0;
        inner.y2 -= (dsc.border_side & LV_BORDER_SIDE_BOTTOM) ? bw : 0;
    }
    // Inner corners follow the outer curve but never go below square.
    const int32_t inner_radius = std::max<int32_t>(radius - bw, 0);
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        for (int32_t x = clip.x1; x <= clip.x2; x++) {
            if (!inside_rounded(a, radius, x, y)) {
                continue;
            }
            // Ring pixels take the border colour; the rest take the background when it is visible.
            if (bw > 0 && !inside_rounded(inner, inner_radius, x, y)) {
                canvas.blend(x, y, dsc.border_color, dsc.border_opa);
            } else if (dsc.bg_opa > LV_OPA_TRANSP) {
                canvas.blend(x, y, gradient_color(dsc, a, x, y), dsc.bg_opa);
            }
        }
    }
}

void render_glyph(
    Canvas& canvas,
    const lv_area_t& clip,
    const lv_font_glyph_dsc_t& g,
    const uint8_t* bitmap,
    int32_t x0,
    int32_t y0,
    lv_color_t color,
    lv_opa_t opa
) {
    // Bits run MSB first and rows are packed with no padding: with box_w 5, row 1 col 0 is bit 5,
    // mask 0x04 in byte 0.
    uint32_t bit = 0;
    for (int32_t row = 0; row < g.box_h; row++) {
        for (int32_t col = 0; col < g.box_w; col++, bit++) {
            const int32_t x = x0 + col;
            const int32_t y = y0 + row;
            // Clipped pixels still advance bit, keeping the later pixels aligned.
            if (x < clip.x1 || x > clip.x2 || y < clip.y1 || y > clip.y2) {
                continue;
            }
            if ((bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0) {
                canvas.blend(x, y, color, opa);
            }
        }
    }
}

void render_decor(
    Canvas& canvas,
    const lv_area_t& clip,
    const lv_draw_label_dsc_t& dsc,
    int32_t x1,
    int32_t x2,
    int32_t line_y
) {
    const lv_font_t* font = dsc.font;
    auto fill_rows = [&](int32_t y_top, int32_t thickness) {
        // At least one row is drawn even when the thickness is 0.
        for (int32_t y = y_top; y < y_top + std::max<int32_t>(thickness, 1); y++) {
            for (int32_t x = x1; x <= x2; x++) {
                if (x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2) {
                    canvas.blend(x, y, dsc.color, dsc.opa);
                }
            }
        }
    };
    if (dsc.decor & LV_TEXT_DECOR_UNDERLINE) {
        // y + line_height - base_line is the baseline row, so the underline starts
        // underline_position rows above it.
        fill_rows(
            line_y + font->line_height - font->base_line - font->underline_position,
            font->underline_thickness
        );
    }
    if (dsc.decor & LV_TEXT_DECOR_STRIKETHROUGH) {
        // The strikethrough starts at the middle row of the line.
        fill_rows(line_y + font->line_height / 2, font->underline_thickness);
    }
}

void render_label(Canvas& canvas, const lv_draw_task_t& task) {
    const lv_draw_label_dsc_t& dsc = task.dsc.label;
    const lv_font_t* font = dsc.font;
    lv_area_t clip;
    if (font == nullptr || dsc.text == nullptr || dsc.opa == LV_OPA_TRANSP ||
        !lv::intersect(clip, task.area, task.clip_area)) {
        return;
    }
    const char* text = dsc.text;
    const auto length = static_cast<uint32_t>(strlen(text));
    // EXPAND turns off wrapping by width.
    const int32_t max_w = (dsc.flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : lv::width(task.area);
    // Each line advances by the font height plus line_space.
    const int32_t line_h = font->line_height + dsc.line_space;
    int32_t y = task.area.y1 + dsc.ofs_y;
    uint32_t start = 0;
    // Stops once lines start below the clip.
    while (start < length && y <= clip.y2) {
        uint32_t line_len = lv::text_next_line(
            text + start, length - start, font, dsc.letter_space, max_w, dsc.flag
        );
        // A zero-length line would never advance start, so the loop ends.
        if (line_len == 0) {
            break;
        }
        // The line feed that ends a line is not drawn.
        uint32_t visible_len = line_len;
        while (visible_len > 0 &&
               (text[start + visible_len - 1] == '\n' || text[start + visible_len - 1] == '\r')) {
            visible_len--;
        }
        const int32_t line_w =
            lv::text_line_width(text + start, visible_len, font, dsc.letter_space);
        int32_t x = task.area.x1 + dsc.ofs_x;
        if (dsc.align == LV_TEXT_ALIGN_CENTER) {
            // Centre example: area width 100 and line width 40 give x += 30.
            x += (lv::width(task.area) - line_w) / 2;
        } else if (dsc.align == LV_TEXT_ALIGN_RIGHT) {
            x += lv::width(task.area) - line_w;
        }
        // Lines wholly above the clip are still measured, keeping y and start right, but not
        // drawn.
        if (y + line_h > clip.y1) {
            const int32_t line_x = x;
            uint32_t i = start;
            const uint32_t end = start + visible_len;
            while (i < end) {
                uint32_t letter = lv::utf8_next(text, &i);
                uint32_t peek = i;
                // The following letter, or 0 at the line's end, goes to the glyph lookup.
                uint32_t next = i < end ? lv::utf8_next(text, &peek) : 0;
                lv_font_glyph_dsc_t g{};
                // A letter without a glyph is skipped and does not move x.
                if (!lv_font_get_glyph_dsc(font, &g, letter, next)) {
                    continue;
                }
                if (g.box_w > 0 && g.box_h > 0) {
                    const auto* bitmap =
                        static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&g, nullptr));
                    const int32_t gx = x + g.ofs_x;
                    // The box ends ofs_y rows above the baseline row. Example line_height 16,
                    // base_line 3, box_h 10, ofs_y 0: the top row is y + 3.
                    const int32_t gy =
                        y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
                    render_glyph(canvas, clip, g, bitmap, gx, gy, dsc.color, dsc.opa);
                }
                x += g.adv_w + dsc.letter_space;
            }
            // The decoration spans the measured width from the line's start x.
            if (dsc.decor != LV_TEXT_DECOR_NONE && line_w > 0) {
                render_decor(canvas, clip, dsc, line_x, line_x + line_w - 1, y);
            }
        }
        // start moves by the full line, line feeds included.
        start += line_len;
        y += line_h;
    }
}

lv_color_t read_pixel(const lv_image_header_t& header, const uint8_t* data, int32_t x, int32_t y) {
    const uint8_t* px = data + static_cast<uint32_t>(y) * header.stride +
                        static_cast<uint32_t>(x) *
                            lv_color_format_get_size(static_cast<lv_color_format_t>(header.cf));
    // L8 becomes a grey with equal channels; other formats are read blue, green, red, as Canvas
    // writes them.
    if (header.cf == LV_COLOR_FORMAT_L8) {
        return lv_color_make(px[0], px[0], px[0]);
    }
    return lv_color_t{px[0], px[1], px[2]};
}

void render_image(Canvas& canvas, const lv_draw_task_t& task) {
    const lv_draw_image_dsc_t& dsc = task.dsc.image;
    const auto* src = static_cast<const lv_image_dsc_t*>(dsc.src);
    lv_area_t clip;
    if (src == nullptr || src->data == nullptr || dsc.opa == LV_OPA_TRANSP ||
        !lv::intersect(clip, task.area, task.clip_area)) {
        return;
    }
    const lv_image_header_t& header = src->header;
    // No scaling: the image sits at the area's top-left, and area pixels beyond its width or
    // height are left untouched.
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        const int32_t sy = y - task.area.y1;
        if (sy >= static_cast<int32_t>(header.h)) {
            break;
        }
        for (int32_t x = clip.x1; x <= clip.x2; x++) {
            const int32_t sx = x - task.area.x1;
            if (sx >= static_cast<int32_t>(header.w)) {
                break;
            }
            lv_color_t color = read_pixel(header, src->data, sx, sy);
            if (dsc.recolor_opa > LV_OPA_TRANSP) {
                // Recolor is mixed over the source pixel, weighted by recolor_opa, before the
                // whole pixel is blended with opa.
                color = lv_color_mix(dsc.recolor, color, dsc.recolor_opa);
            }
            canvas.blend(x, y, color, dsc.opa);
        }
    }
}

void render_layer(lv_layer_t* layer) {
    Canvas canvas(layer);
    // Tasks render in queue order, so later calls paint over earlier ones.
    for (const lv_draw_task_t* t = layer->draw_task_head; t != nullptr; t = t->next) {
        switch (t->type) {
        case TaskType::Rect:
            render_rect(canvas, *t);
            break;
        case TaskType::Label:
            render_label(canvas, *t);
            break;
        case TaskType::Image:
            render_image(canvas, *t);
            break;
        }
    }
}

void draw_thread(void* arg) {
    auto* u = static_cast<DrawUnit*>(arg);
    for (;;) {
        lv_thread_sync_wait(&u->work_ready);
        // A wake-up with no layer goes back to waiting.
        if (u->layer != nullptr) {
            render_layer(u->layer);
            // layer is cleared before work_done, so the next handoff starts clean and the caller
            // may then free the tasks.
            u->layer = nullptr;
            lv_thread_sync_signal(&u->work_done);
        }
    }
}

// Queues a task; it keeps a copy of the descriptor and the layer's clip area at this moment.
lv_draw_task_t* add_task(lv_layer_t* layer, TaskType type, const lv_area_t* coords) {
    auto* task = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    task->type = type;
    task->area = *coords;
    // When the layer's clip misses its buffer area, the task gets an inverted clip with no pixels.
    if (!lv::intersect(task->clip_area, layer->_clip_area, layer->buf_area)) {
        task->clip_area = {0, 0, -1, -1};
    }
    // Appending at the tail keeps call order as drawing order.
    lv_draw_task_t** tail = &layer->draw_task_head;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = task;
    return task;
}

} // namespace

void lv::draw_init() {
    // The sync objects are ready before the thread starts and waits on work_ready.
    lv_thread_sync_init(&unit.work_ready);
    lv_thread_sync_init(&unit.work_done);
    lv_thread_init(
        &unit.thread, "swdraw", LV_DRAW_THREAD_PRIO, draw_thread, LV_DRAW_THREAD_STACK_SIZE, &unit
    );
}

void lv::draw_clear_tasks(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    while (t != nullptr) {
        lv_draw_task_t* next = t->next;
        // Only Label tasks own memory beyond the task itself; image sources are not freed.
        if (t->type == TaskType::Label) {
            lv_free(const_cast<char*>(t->dsc.label.text));
        }
        lv_free(t);
        t = next;
    }
    layer->draw_task_head = nullptr;
}

void lv_layer_init(lv_layer_t* layer) {
    // Zeroed: no tasks and no buffer.
    lv_memzero(layer, sizeof(*layer));
}

uint32_t lv_layer_get_task_count(const lv_layer_t* layer) {
    uint32_t count = 0;
    for (const lv_draw_task_t* t = layer->draw_task_head; t != nullptr; t = t->next) {
        count++;
    }
    return count;
}

void lv_draw_layer_finish(lv_layer_t* layer) {
    // An empty queue returns without waking the thread or needing a buffer.
    if (layer->draw_task_head == nullptr) {
        return;
    }
    LV_ASSERT_MSG(
        layer->draw_buf != nullptr && layer->draw_buf->data != nullptr, "layer without buffer"
    );
    // layer is stored before the signal so the thread finds it on waking; the caller blocks until
    // rendering ends, then frees the tasks.
    unit.layer = layer;
    lv_thread_sync_signal(&unit.work_ready);
    lv_thread_sync_wait(&unit.work_done);
    lv::draw_clear_tasks(layer);
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    // Defaults: an opaque white fill and an opaque full border whose width stays 0.
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    // Opaque black text in the default font.
    dsc->font = LV_FONT_DEFAULT;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    // Inverted coordinates queue nothing.
    if (coords->x1 > coords->x2 || coords->y1 > coords->y2) {
        return;
    }
    lv_draw_task_t* task = add_task(layer, TaskType::Rect, coords);
    // The descriptor is copied, so the caller may reuse it at once.
    task->dsc.rect = *dsc;
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->text == nullptr || coords->x1 > coords->x2 || coords->y1 > coords->y2) {
        return;
    }
    lv_draw_task_t* task = add_task(layer, TaskType::Label, coords);
    task->dsc.label = *dsc;
    // The text may change before the layer is finished, so the task keeps its own copy.
    const size_t full = strlen(dsc->text);
    // text_length 0 means the whole string, and longer values are cut to it: "Hello" with 3 gives
    // "Hel".
    const size_t len = dsc->text_length != 0 ? std::min<size_t>(dsc->text_length, full) : full;
    auto* copy = static_cast<char*>(lv_malloc(len + 1));
    memcpy(copy, dsc->text, len);
    copy[len] = '\0';
    task->dsc.label.text = copy;
    task->dsc.label.text_length = static_cast<uint32_t>(len);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->src == nullptr || coords->x1 > coords->x2 || coords->y1 > coords->y2) {
        return;
    }
    lv_draw_task_t* task = add_task(layer, TaskType::Image, coords);
    // Only the descriptor is copied; the image src must stay valid until the layer is finished.
    task->dsc.image = *dsc;
}

// ---- Draw buffers ------------------------------------------------------------------------------

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    // No padding, and 0 for formats without a size: width 100 in RGB888 gives 300.
    return w * lv_color_format_get_size(color_format);
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    // Rejects zero sizes, sizes over 0xFFFF and formats with no byte size.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || lv_color_format_get_size(cf) == 0) {
        LV_LOG_WARN(
            "invalid draw buffer %ux%u format %d",
            static_cast<unsigned>(w),
            static_cast<unsigned>(h),
            static_cast<int>(cf)
        );
        return nullptr;
    }
    if (stride == LV_STRIDE_AUTO) {
        stride = lv_draw_buf_width_to_stride(w, cf);
    }
    // An explicit stride must hold a full row: width 100 in RGB888 needs at least 300.
    if (stride < lv_draw_buf_width_to_stride(w, cf) || stride > 0xFFFF) {
        LV_LOG_WARN(
            "stride %u too small for width %u",
            static_cast<unsigned>(stride),
            static_cast<unsigned>(w)
        );
        return nullptr;
    }
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data_size = stride * h;
    buf->data = static_cast<uint8_t*>(lv_malloc_zeroed(buf->data_size));
    // lv_draw_buf_destroy frees unaligned_data, which here is the same block as data.
    buf->unaligned_data = buf->data;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (draw_buf == nullptr) {
        return;
    }
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    // No bounds check; y counts rows of stride bytes.
    return buf->data + y * buf->header.stride +
           x * lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a) {
    const lv_area_t full = {
        0,
        0,
        static_cast<int32_t>(draw_buf->header.w) - 1,
        static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t area = full;
    // A null area clears the whole buffer; otherwise the area is clipped to it, and one outside
    // clears nothing.
    if (a != nullptr && !lv::intersect(area, *a, full)) {
        return;
    }
    const uint32_t px =
        lv_color_format_get_size(static_cast<lv_color_format_t>(draw_buf->header.cf));
    for (int32_t y = area.y1; y <= area.y2; y++) {
        // Zero bytes give black in RGB888 and 0 in L8.
        memset(
            lv_draw_buf_goto_xy(draw_buf, static_cast<uint32_t>(area.x1), static_cast<uint32_t>(y)),
            0,
            static_cast<size_t>(lv::width(area)) * px
        );
    }
}
