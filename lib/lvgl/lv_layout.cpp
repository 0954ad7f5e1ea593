// Sizes and positions: pixel, percentage and size-to-content lengths, alignment, translation and
// the flex layout (row or column, placement on both axes, growing items). A changed layout is
// recomputed for the whole screen from the top: screens here hold a handful of objects.
#include "lv_private.h"

namespace {

// Upper bound on the layout passes lv::layout_screen runs while handlers keep marking the screen
// dirty.
constexpr int kMaxLayoutPasses = 8;

struct Size {
    int32_t w;
    int32_t h;
};

// Turns a percentage into pixels of the reference, truncating; 50% of 301 gives 150. Plain pixel
// values pass through.
int32_t resolve(int32_t value, int32_t reference) {
    return LV_COORD_IS_PCT(value) ? reference * LV_COORD_GET_PCT(value) / 100 : value;
}

// Horizontal space the padding and both border sides take; the border counts twice.
int32_t pad_hor(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_left(obj, LV_PART_MAIN) +
           lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + 2 * lv::obj_border_width(obj);
}

int32_t pad_ver(const lv_obj_t* obj) {
    return lv_obj_get_style_pad_top(obj, LV_PART_MAIN) +
           lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + 2 * lv::obj_border_width(obj);
}

// Hidden, ignore-layout and floating children take no part in size-to-content sums or in flex
// placement.
bool takes_part_in_layout(const lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) &&
           !lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT) &&
           !lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING);
}

bool is_flex(const lv_obj_t* obj) {
    return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

bool is_column(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) != 0;
}

// The size the object's own content needs (the text of a label, the picture of an image).
// Classes answer through the self-size event: they get the width their content may take in x
// and replace both fields with the size they need.
lv_point_t self_size(lv_obj_t* obj, int32_t max_content_w) {
    // y starts at LV_COORD_MIN as a marker: if no class handler overwrites it, the object has no
    // content of its own.
    lv_point_t size = {max_content_w, LV_COORD_MIN};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &size);
    if (size.y == LV_COORD_MIN) {
        return lv_point_t{0, 0}; // a class without content of its own
    }
    return size;
}

// max is applied before min, so when min exceeds max the minimum wins. Percentages resolve against
// the parent's content width.
int32_t clamp_width(const lv_obj_t* obj, int32_t w, int32_t reference) {
    const int32_t max_w = resolve(lv_obj_get_style_max_width(obj, LV_PART_MAIN), reference);
    const int32_t min_w = resolve(lv_obj_get_style_min_width(obj, LV_PART_MAIN), reference);
    return std::max(std::min(w, max_w), min_w);
}

int32_t clamp_height(const lv_obj_t* obj, int32_t h, int32_t reference) {
    const int32_t max_h = resolve(lv_obj_get_style_max_height(obj, LV_PART_MAIN), reference);
    const int32_t min_h = resolve(lv_obj_get_style_min_height(obj, LV_PART_MAIN), reference);
    return std::max(std::min(h, max_h), min_h);
}

// Declared ahead because content sizing and object sizing call each other down the tree.
int32_t width_of(lv_obj_t* obj, int32_t parent_content_w);
int32_t height_of(lv_obj_t* obj, int32_t parent_content_h, int32_t w);

// Children with a percentage size do not count towards a size-to-content parent.
int32_t content_width(lv_obj_t* obj) {
    // A percentage or unbounded max width leaves the content free; otherwise the content may take
    // the max width less padding and border.
    const int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    const int32_t limit =
        LV_COORD_IS_PCT(max_w) || max_w >= LV_COORD_MAX ? LV_COORD_MAX : max_w - pad_hor(obj);
    int32_t children = 0;
    int32_t count = 0;
    const bool flex = is_flex(obj);
    const bool row = flex && !is_column(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!takes_part_in_layout(child) ||
            LV_COORD_IS_PCT(lv_obj_get_style_width(child, LV_PART_MAIN))) {
            continue;
        }
        // Percentage widths were skipped above, so the zero reference here only affects percentage
        // min or max widths.
        int32_t extent = width_of(child, 0);
        if (flex) {
            extent +=
                lv_obj_get_style_margin_left(child, 0) + lv_obj_get_style_margin_right(child, 0);
        } else {
            extent += lv_obj_get_style_x(child, LV_PART_MAIN);
        }
        // A flex row adds its items side by side; a column or a non-flex parent takes the widest
        // child, including its x offset.
        children = row ? children + extent : std::max(children, extent);
        count++;
    }
    // Gaps lie only between items: three items of 40 with pad_column 10 give 120 + 20 = 140.
    if (row && count > 1) {
        children += (count - 1) * lv_obj_get_style_pad_column(obj, LV_PART_MAIN);
    }
    // Whichever is wider wins, the object's own content or its children; padding and border are
    // then added back.
    return std::max(self_size(obj, limit).x, children) + pad_hor(obj);
}

int32_t content_height(lv_obj_t* obj, int32_t w) {
    // Children and self content are measured against this object's content width, so wrapping
    // content such as text can depend on it.
    const int32_t content_w = w - pad_hor(obj);
    int32_t children = 0;
    int32_t count = 0;
    const bool flex = is_flex(obj);
    const bool column = flex && is_column(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!takes_part_in_layout(child) ||
            LV_COORD_IS_PCT(lv_obj_get_style_height(child, LV_PART_MAIN))) {
            continue;
        }
        // The child's width is computed first because its height may depend on it.
        int32_t extent = height_of(child, 0, width_of(child, content_w));
        if (flex) {
            extent +=
                lv_obj_get_style_margin_top(child, 0) + lv_obj_get_style_margin_bottom(child, 0);
        } else {
            extent += lv_obj_get_style_y(child, LV_PART_MAIN);
        }
        children = column ? children + extent : std::max(children, extent);
        count++;
    }
    // Example: two column items of 30 and 50 with pad_row 8 give 88.
    if (column && count > 1) {
        children += (count - 1) * lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
    }
    return std::max(self_size(obj, content_w).y, children) + pad_ver(obj);
}

// Width from style: size-to-content, pixels, or a percentage of the parent's content width; min
// and max then clamp it.
int32_t width_of(lv_obj_t* obj, int32_t parent_content_w) {
    const int32_t style_w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t w =
        style_w == LV_SIZE_CONTENT ? content_width(obj) : resolve(style_w, parent_content_w);
    return clamp_width(obj, w, parent_content_w);
}

// Height needs the already computed width w for size-to-content objects.
int32_t height_of(lv_obj_t* obj, int32_t parent_content_h, int32_t w) {
    const int32_t style_h = lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t h =
        style_h == LV_SIZE_CONTENT ? content_height(obj, w) : resolve(style_h, parent_content_h);
    return clamp_height(obj, h, parent_content_h);
}

// Equal coordinates cause no redraw and no event. Otherwise both the old and the new area are
// invalidated, so the vacated region is repainted too.
void set_coords(lv_obj_t* obj, const lv_area_t& coords) {
    const lv_area_t old = obj->coords;
    if (old.x1 == coords.x1 && old.y1 == coords.y1 && old.x2 == coords.x2 && old.y2 == coords.y2) {
        return;
    }
    lv_obj_invalidate(obj);
    obj->coords = coords;
    lv_obj_invalidate(obj);
    // SIZE_CHANGED fires only when width or height changes, not on a pure move. Its parameter is a
    // copy of the old area.
    if (lv::width(old) != lv::width(coords) || lv::height(old) != lv::height(coords)) {
        lv_area_t old_copy = old;
        lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old_copy);
    }
}

// The area inside border and padding, in screen coordinates; children are placed relative to its
// top-left corner.
lv_area_t content_box(const lv_obj_t* obj) {
    const int32_t border = lv::obj_border_width(obj);
    return lv_area_t{
        obj->coords.x1 + border + lv_obj_get_style_pad_left(obj, LV_PART_MAIN),
        obj->coords.y1 + border + lv_obj_get_style_pad_top(obj, LV_PART_MAIN),
        obj->coords.x2 - border - lv_obj_get_style_pad_right(obj, LV_PART_MAIN),
        obj->coords.y2 - border - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN)};
}

// Places the object at (x, y) relative to its parent's unscrolled content origin.
void place(lv_obj_t* obj, int32_t x, int32_t y, Size size) {
    const lv_obj_t* parent = obj->parent;
    const lv_area_t box = content_box(parent);
    // The parent's scroll offset is subtracted, so scrolled content shifts with it. Translation is
    // resolved against the object's own size, so 50% on a 40-wide object moves it 20.
    x += box.x1 - parent->scroll.x + resolve(lv_obj_get_style_translate_x(obj, 0), size.w);
    y += box.y1 - parent->scroll.y + resolve(lv_obj_get_style_translate_y(obj, 0), size.h);
    set_coords(obj, lv_area_t{x, y, x + size.w - 1, y + size.h - 1});
}

void place_aligned(lv_obj_t* obj, Size size, int32_t content_w, int32_t content_h) {
    int32_t x = resolve(lv_obj_get_style_x(obj, LV_PART_MAIN), content_w);
    int32_t y = resolve(lv_obj_get_style_y(obj, LV_PART_MAIN), content_h);
    // Room left on each axis, halved: an 80-wide object in 200 of content gets mid_x 60.
    const int32_t mid_x = (content_w - size.w) / 2;
    const int32_t mid_y = (content_h - size.h) / 2;
    // The x and y styles stay as offsets added to the aligned position. Any align value not listed
    // keeps them relative to the top-left corner.
    switch (lv_obj_get_style_align(obj, LV_PART_MAIN)) {
    case LV_ALIGN_TOP_MID:
        x += mid_x;
        break;
    case LV_ALIGN_TOP_RIGHT:
        x += content_w - size.w;
        break;
    case LV_ALIGN_BOTTOM_LEFT:
        y += content_h - size.h;
        break;
    case LV_ALIGN_BOTTOM_MID:
        x += mid_x;
        y += content_h - size.h;
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        x += content_w - size.w;
        y += content_h - size.h;
        break;
    case LV_ALIGN_LEFT_MID:
        y += mid_y;
        break;
    case LV_ALIGN_RIGHT_MID:
        x += content_w - size.w;
        y += mid_y;
        break;
    case LV_ALIGN_CENTER:
        x += mid_x;
        y += mid_y;
        break;
    default:
        break;
    }
    place(obj, x, y, size);
}

// One laid-out child. Main-axis margins follow the flow direction; the cross margins are the other
// pair.
struct FlexItem {
    lv_obj_t* obj;
    Size size;
    int32_t margin_start; // main axis
    int32_t margin_end;
    int32_t cross_margin_start;
    int32_t cross_margin_end;
    uint8_t grow;
};

// Start alignment and any value not handled here put the item at its start margin. Example for
// center: cross_size 100, item 40, margins 4 and 6 give (100-40-10)/2 + 4 = 29.
int32_t cross_offset(lv_flex_align_t place, int32_t cross_size, int32_t item, const FlexItem& it) {
    switch (place) {
    case LV_FLEX_ALIGN_END:
        return cross_size - item - it.cross_margin_end;
    case LV_FLEX_ALIGN_CENTER:
        return (cross_size - item - it.cross_margin_start - it.cross_margin_end) / 2 +
               it.cross_margin_start;
    default:
        return it.cross_margin_start;
    }
}

// Measures every participating child, shares free main-axis space among growing items, spaces the
// rest per main_place and aligns each item on the cross axis. Items are placed on one line.
void flex_place(lv_obj_t* obj, int32_t content_w, int32_t content_h) {
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    const bool column = (flow & LV_FLEX_COLUMN) != 0;
    const bool reverse = (flow & LV_FLEX_REVERSE) != 0;
    const int32_t main_size = column ? content_h : content_w;
    const int32_t cross_size = column ? content_w : content_h;
    const int32_t gap = column ? lv_obj_get_style_pad_row(obj, LV_PART_MAIN)
                               : lv_obj_get_style_pad_column(obj, LV_PART_MAIN);

    // Sized for every child plus one; only the first count entries are filled.
    FlexItem* items = static_cast<FlexItem*>(lv_malloc(sizeof(FlexItem) * (obj->child_cnt + 1)));
    uint32_t count = 0;
    int32_t used = 0;
    uint32_t total_grow = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!takes_part_in_layout(child)) {
            continue;
        }
        FlexItem& it = items[count++];
        it.obj = child;
        it.size.w = width_of(child, content_w);
        it.size.h = height_of(child, content_h, it.size.w);
        it.margin_start =
            column ? lv_obj_get_style_margin_top(child, 0) : lv_obj_get_style_margin_left(child, 0);
        it.margin_end = column ? lv_obj_get_style_margin_bottom(child, 0)
                               : lv_obj_get_style_margin_right(child, 0);
        it.cross_margin_start =
            column ? lv_obj_get_style_margin_left(child, 0) : lv_obj_get_style_margin_top(child, 0);
        it.cross_margin_end = column ? lv_obj_get_style_margin_right(child, 0)
                                     : lv_obj_get_style_margin_bottom(child, 0);
        it.grow = lv_obj_get_style_flex_grow(child, LV_PART_MAIN);
        total_grow += it.grow;
        // Margins always count toward the used space; a growing item's own main size does not, as
        // it is replaced by its share below.
        used += it.margin_start + it.margin_end +
                (it.grow > 0 ? 0
                 : column    ? it.size.h
                             : it.size.w);
    }
    if (count > 1) {
        used += gap * static_cast<int32_t>(count - 1);
    }
    // free_space is negative when the items overflow. The main_place switch below then applies no
    // offset, and placement starts at 0.
    int32_t free_space = main_size - used;
    // Growing items share the free space; their own size does not count.
    if (total_grow > 0) {
        const int32_t share_space = std::max<int32_t>(free_space, 0);
        for (uint32_t i = 0; i < count; i++) {
            if (items[i].grow > 0) {
                // Shares are proportional to grow: 90 free pixels with grows 1 and 2 give 30 and
                // 60. A remainder lost to integer division stays unused.
                int32_t share = share_space * items[i].grow / static_cast<int32_t>(total_grow);
                (column ? items[i].size.h : items[i].size.w) = share;
            }
        }
        // Growing items consume all free space, so main_place has no effect once any item grows.
        free_space = 0;
    }

    int32_t pos = 0;
    int32_t extra_gap = 0;
    const lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN);
    const auto n = static_cast<int32_t>(count);
    // Example with 60 free pixels and 3 items: space-evenly gives gaps of 15 starting at 15;
    // space-around gives 20 starting at 10; space-between gives 30 starting at 0.
    if (free_space > 0 && n > 0) {
        switch (main_place) {
        case LV_FLEX_ALIGN_END:
            pos = free_space;
            break;
        case LV_FLEX_ALIGN_CENTER:
            pos = free_space / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            extra_gap = free_space / (n + 1);
            pos = extra_gap;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            extra_gap = free_space / n;
            pos = extra_gap / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            extra_gap = n > 1 ? free_space / (n - 1) : 0;
            break;
        default:
            break;
        }
    }
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN);
    for (uint32_t k = 0; k < count; k++) {
        // Reverse walks the items from the last, so the last child is placed at the start of the
        // main axis.
        const FlexItem& it = items[reverse ? count - 1 - k : k];
        const int32_t item_main = column ? it.size.h : it.size.w;
        const int32_t item_cross = column ? it.size.w : it.size.h;
        const int32_t main_pos = pos + it.margin_start;
        const int32_t cross_pos = cross_offset(cross_place, cross_size, item_cross, it);
        if (column) {
            place(it.obj, cross_pos, main_pos, it.size);
        } else {
            place(it.obj, main_pos, cross_pos, it.size);
        }
        // The gap is also added after the last item, which affects no placement.
        pos += it.margin_start + item_main + it.margin_end + gap + extra_gap;
    }
    lv_free(items);
}

// Places this object's children, then recurses into each child. In a flex parent, hidden,
// ignore-layout and floating children are still positioned by alignment; in a non-flex parent
// every child is.
void layout_children(lv_obj_t* obj) {
    const lv_area_t box = content_box(obj);
    const int32_t content_w = lv::width(box);
    const int32_t content_h = lv::height(box);
    const bool flex = is_flex(obj);
    if (flex) {
        flex_place(obj, content_w, content_h);
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!flex || !takes_part_in_layout(child)) {
            Size size;
            size.w = width_of(child, content_w);
            size.h = height_of(child, content_h, size.w);
            place_aligned(child, size, content_w, content_h);
        }
    }
    // Index loop: a size-changed handler may add children below.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        layout_children(obj->children[i]);
    }
}

} // namespace

void lv::layout_screen(lv_obj_t* screen) {
    // The flag is cleared before each pass, so marks made during a pass, for example by a
    // SIZE_CHANGED handler, trigger another pass.
    for (int pass = 0; pass < kMaxLayoutPasses && screen->layout_inv; pass++) {
        screen->layout_inv = 0;
        layout_children(screen);
    }
    // After kMaxLayoutPasses passes the last result stays, and the flag is dropped, so the next
    // call does not retry it.
    if (screen->layout_inv) {
        LV_LOG_WARN("layout does not settle");
        screen->layout_inv = 0;
    }
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    // The dirty flag lives only on the screen, so any change re-lays out the whole screen.
    lv_obj_get_screen(obj)->layout_inv = 1;
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    // Runs pending layout at once; when the screen is not dirty the loop body never runs.
    lv::layout_screen(lv_obj_get_screen(obj));
}

bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    // Always reports true; the actual sizing happens at the next layout pass.
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, 0);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}

// The offsets move the object away from the aligned position, because place_aligned adds them to
// it.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, static_cast<lv_layout_t>(layout), 0);
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    // Setting a flow also switches the object to the flex layout, so a separate lv_obj_set_layout
    // call is not needed.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(
    lv_obj_t* obj,
    lv_flex_align_t main_place,
    lv_flex_align_t cross_place,
    lv_flex_align_t track_cross_place
) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

// Reverses place: the position is relative to the parent's content origin, with the scroll added
// back. Example: content x1 10, scroll.x 30, coords.x1 -15 gives 5. Translation is included, and a
// screen returns its absolute x1.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return obj->coords.x1;
    }
    return obj->coords.x1 - content_box(obj->parent).x1 + obj->parent->scroll.x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return obj->coords.y1;
    }
    return obj->coords.y1 - content_box(obj->parent).y1 + obj->parent->scroll.y;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv::width(obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv::height(obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv::width(content_box(obj));
}
int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv::height(content_box(obj));
}
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = content_box(obj);
}
