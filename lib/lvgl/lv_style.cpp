// Styles and how objects resolve a property: local styles first, then the styles added later,
// the best matching state wins, text properties are inherited from the parent.
#include "lv_private.h"

#include <array>

namespace {

// Built once at compile time from the last column of LV_STYLE_PROPERTIES, so an entry is true only
// for the properties marked 1 there, the text ones. The array is value-initialised first, so index
// 0 (LV_STYLE_PROP_INV) stays false.
constexpr std::array<bool, LV_STYLE_PROP_COUNT> inherited_table = [] {
    std::array<bool, LV_STYLE_PROP_COUNT> table{};
#define LV_STYLE_INHERIT_(name, PROP, type, member, inherit) table[LV_STYLE_##PROP] = (inherit);
    LV_STYLE_PROPERTIES(LV_STYLE_INHERIT_)
#undef LV_STYLE_INHERIT_
    return table;
}();

// Wraps an integer in the num member of the value union, for the default table below.
lv_style_value_t num(int32_t v) {
    lv_style_value_t value;
    value.num = v;
    return value;
}

// Wraps a 0xRRGGBB colour in the color member of the value union through lv_color_hex.
lv_style_value_t color(uint32_t hex) {
    lv_style_value_t value;
    value.color = lv_color_hex(hex);
    return value;
}

// The first class in the chain that names a default size gives it.
int32_t class_default_size(const lv_obj_class_t* cls, bool width) {
    // Walks from the object's own class through its base classes. A size of 0 means the class
    // names none and defers to its base: a class with width_def 0 over a base with 100 gives 100.
    // If no class in the chain names a size, the result is 0.
    for (; cls != nullptr; cls = cls->base_class) {
        int32_t size = width ? cls->width_def : cls->height_def;
        if (size != 0) {
            return size;
        }
    }
    return 0;
}

// The part and state of wanted act as a filter. LV_PART_ANY or LV_STATE_ANY there matches any part
// or state of selector; any other value must be equal. For example, LV_PART_ANY | LV_STATE_PRESSED
// matches pressed entries of every part.
bool selector_matches(lv_style_selector_t selector, lv_style_selector_t wanted) {
    lv_part_t part = lv_obj_style_get_selector_part(wanted);
    lv_state_t state = lv_obj_style_get_selector_state(wanted);
    return (part == LV_PART_ANY || lv_obj_style_get_selector_part(selector) == part) &&
           (state == LV_STATE_ANY || lv_obj_style_get_selector_state(selector) == state);
}

// Looks for the property in the object's own styles for the part.
bool find_in_obj(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    // Only entries for exactly this part count. The larger matching state wins. Among entries with
    // equal state the earlier one wins, because a later entry needs a strictly greater state. With
    // local styles first and newer styles before older ones, that order settles ties.
    bool found = false;
    lv_state_t best_state = 0;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& entry = obj->styles[i];
        if (lv_obj_style_get_selector_part(entry.selector) != part) {
            continue;
        }
        lv_state_t state = lv_obj_style_get_selector_state(entry.selector);
        // An entry applies only if every state bit it names is active on the object. A
        // PRESSED|CHECKED entry is skipped on an object that is only PRESSED, and a DEFAULT (0)
        // entry always passes.
        if ((state & ~obj->state) != 0) {
            continue;
        }
        // States are compared as numbers. On an object that is both DISABLED and PRESSED, a
        // DISABLED entry (0x80) beats a PRESSED one (0x20) even if the PRESSED one comes first.
        if (found && state <= best_state) {
            continue;
        }
        lv_style_value_t value;
        // An entry whose style does not set the property is passed over, so lower-priority entries
        // still get a chance.
        if (lv_style_get_prop(entry.style, prop, &value) != LV_RESULT_OK) {
            continue;
        }
        *out = value;
        found = true;
        best_state = state;
        if (state == obj->state) {
            break; // nothing can match the object's state better
        }
    }
    return found;
}

// While g.style_refresh_disabled is set, neither redraw nor relayout is requested. Only direct
// children are invalidated here.
void refresh_after_change(lv_obj_t* obj) {
    if (lv::g.style_refresh_disabled) {
        return;
    }
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    // Inherited properties change the look of every descendant.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_invalidate(obj->children[i]);
    }
}

} // namespace

void lv_style_init(lv_style_t* style) {
    lv_memzero(style, sizeof(*style));
}

// Frees the property array and zeroes the style so it can be filled again. The lv_style_t itself
// is not freed.
void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    lv_style_init(style);
}

// Overwrites the value if the property is already set, so each property occurs at most once.
// Otherwise the array grows by exactly one entry.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_MSG(prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_COUNT, "unknown style property");
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    style->props = static_cast<lv_style_const_prop_t*>(
        lv_realloc(style->props, (style->prop_cnt + 1u) * sizeof(lv_style_const_prop_t))
    );
    style->props[style->prop_cnt] = {prop, value};
    style->prop_cnt++;
}

lv_result_t
lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    // Linear scan. When the property is absent, *value is left untouched and LV_RESULT_INVALID is
    // returned.
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_RESULT_OK;
        }
    }
    return LV_RESULT_INVALID;
}

// Removes an entry without shrinking the array. Returns false when the property is not set.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint8_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            // The last entry fills the gap, so order is not kept: removing A from [A, B, C] leaves
            // [C, B].
            style->props[i] = style->props[style->prop_cnt - 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

// The bound check makes ids outside the table, such as LV_STYLE_PROP_ANY (0xFF), report false
// without indexing it.
bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    return prop < LV_STYLE_PROP_COUNT && inherited_table[prop];
}

// Used when no style supplies the property. Maximum sizes are unlimited, opacities are full, the
// background is white, the other listed colours are black, borders cover all sides, the font is
// LV_FONT_DEFAULT, and everything else is 0.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    switch (prop) {
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT:
        return num(LV_COORD_MAX);
    case LV_STYLE_BG_COLOR:
        return color(0xFFFFFF);
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_IMAGE_OPA:
    case LV_STYLE_OPA:
    case LV_STYLE_TEXT_OPA:
        return num(LV_OPA_COVER);
    case LV_STYLE_BORDER_SIDE:
        return num(LV_BORDER_SIDE_FULL);
    case LV_STYLE_TEXT_FONT: {
        lv_style_value_t value;
        value.ptr = LV_FONT_DEFAULT;
        return value;
    }
    default:
        if (prop == LV_STYLE_BG_GRAD_COLOR || prop == LV_STYLE_BORDER_COLOR ||
            prop == LV_STYLE_IMAGE_RECOLOR || prop == LV_STYLE_TEXT_COLOR) {
            return color(0x000000);
        }
        return num(0);
    }
}

// Resolution order is the object's own entries for the part, then (for inherited properties only)
// each ancestor's main part, nearest first, then a class default size for main-part width or
// height, then the property default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    const bool inherited = lv_style_prop_is_inherited(prop);
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        lv_style_value_t value;
        if (find_in_obj(o, part, prop, &value)) {
            return value;
        }
        if (!inherited) {
            break;
        }
        // Ancestors are always searched in their main part, whatever part was asked for. A
        // parent's scrollbar text colour therefore never reaches a child.
        part = LV_PART_MAIN; // a child inherits from its parent's main part
    }
    // Width and height are not inherited, so part is still the requested one here. Only the main
    // part falls back to the class chain; other parts get 0 from the default table.
    if ((prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT) && part == LV_PART_MAIN) {
        return num(class_default_size(obj->class_p, prop == LV_STYLE_WIDTH));
    }
    return lv_style_prop_get_default(prop);
}

// Keeps the array ordered as local styles first, then added styles newest first. With local L,
// adding A and then B gives [L, B, A], so B overrides A at equal state.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    // Adding a style again moves it to the top.
    lv_obj_remove_style(obj, style, selector);
    uint32_t i = 0;
    while (i < obj->style_cnt && obj->styles[i].is_local) {
        i++;
    }
    // Styles added later take precedence, so they go before the earlier ones.
    obj->styles = static_cast<lv_obj_style_t*>(
        lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t))
    );
    // Shifts the tail one slot right into the entry just made room for by lv_realloc, opening slot
    // i.
    for (uint32_t j = obj->style_cnt; j > i; j--) {
        obj->styles[j] = obj->styles[j - 1];
    }
    // The flag 0 marks the style as not owned, so lv_obj_remove_style never frees it. The caller's
    // style stays referenced by pointer while it is on the object.
    obj->styles[i] = {style, selector, 0};
    obj->style_cnt++;
    refresh_after_change(obj);
}

// A null style matches every style. Every matching entry is removed, not just the first. After a
// removal i is not advanced, because the next entry has just moved into slot i. Local styles are
// owned by the object, so they are reset and freed.
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    bool removed = false;
    uint32_t i = 0;
    while (i < obj->style_cnt) {
        lv_obj_style_t& entry = obj->styles[i];
        if ((style != nullptr && entry.style != style) ||
            !selector_matches(entry.selector, selector)) {
            i++;
            continue;
        }
        if (entry.is_local) {
            auto* local = const_cast<lv_style_t*>(entry.style);
            lv_style_reset(local);
            lv_free(local);
        }
        for (uint32_t j = i; j + 1 < obj->style_cnt; j++) {
            obj->styles[j] = obj->styles[j + 1];
        }
        obj->style_cnt--;
        removed = true;
    }
    // The array only shrinks when it becomes empty. Then it is freed and the pointer set to null.
    if (obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
    if (removed) {
        refresh_after_change(obj);
    }
}

// A null style with LV_PART_ANY | LV_STATE_ANY matches every entry, so local styles are freed as
// well.
void lv_obj_remove_style_all(lv_obj_t* obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

uint32_t lv_obj_get_style_count(const lv_obj_t* obj) {
    return obj->style_cnt;
}

// The property goes into the local style whose selector is exactly equal; no wildcard matching
// happens here. If none exists, a zeroed style is allocated and put at index 0, ahead of older
// local styles. Its flag 1 makes removal free it.
void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector
) {
    lv_style_t* local = nullptr;
    // Only the leading run of local entries is searched, since local styles always sit at the
    // front.
    for (uint32_t i = 0; i < obj->style_cnt && obj->styles[i].is_local; i++) {
        if (obj->styles[i].selector == selector) {
            local = const_cast<lv_style_t*>(obj->styles[i].style);
            break;
        }
    }
    if (local == nullptr) {
        local = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
        obj->styles = static_cast<lv_obj_style_t*>(
            lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t))
        );
        for (uint32_t j = obj->style_cnt; j > 0; j--) {
            obj->styles[j] = obj->styles[j - 1];
        }
        obj->styles[0] = {local, selector, 1};
        obj->style_cnt++;
    }
    lv_style_set_prop(local, prop, value);
    refresh_after_change(obj);
}

// Part and property are ignored: the whole object is refreshed. LV_EVENT_STYLE_CHANGED is sent
// even while refresh is disabled.
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    (void)part;
    (void)prop;
    refresh_after_change(obj);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}
