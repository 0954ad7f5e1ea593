// The object tree: classes, creation and deletion, flags and states, events, themes, drawing of
// the base object, scrolling and invalidation.
#include "lv_private.h"

using lv::g;

namespace {

// Forward declarations so lv_obj_class further down can point at these handlers.
void obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void obj_event(const lv_obj_class_t* class_p, lv_event_t* e);

// Walks up the class chain to the first class that states a size; falls back to the base object's
// size.
uint32_t instance_size(const lv_obj_class_t* cls) {
    for (; cls != nullptr; cls = cls->base_class) {
        if (cls->instance_size != 0) {
            return cls->instance_size;
        }
    }
    return sizeof(lv_obj_t);
}

// Constructors run from the base class down, so a class builds on a finished base.
void construct(const lv_obj_class_t* cls, lv_obj_t* obj) {
    if (cls->base_class != nullptr) {
        construct(cls->base_class, obj);
    }
    if (cls->constructor_cb != nullptr) {
        cls->constructor_cb(cls, obj);
    }
}

// Destructors run from the object's own class up to the base.
void destruct(lv_obj_t* obj) {
    for (const lv_obj_class_t* cls = obj->class_p; cls != nullptr; cls = cls->base_class) {
        if (cls->destructor_cb != nullptr) {
            cls->destructor_cb(cls, obj);
        }
    }
}

// The parent theme applies first, so this theme's apply_cb runs after it.
void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if (th->parent != nullptr) {
        apply_theme(th->parent, obj);
    }
    if (th->apply_cb != nullptr) {
        th->apply_cb(th, obj);
    }
}

// A theme-inheritable class first gets what the theme gives its base class.
void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    const lv_obj_class_t* original = obj->class_p;
    if (original->base_class != nullptr &&
        original->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // class_p is swapped for the duration so that apply callbacks reading the object's class
        // see the base class. It is restored afterwards, level by level while the chain stays
        // inheritable.
        obj->class_p = original->base_class;
        apply_theme_recursion(th, obj);
        obj->class_p = original;
    }
    apply_theme(th, obj);
}

// Order of the remaining children is kept. The array is freed once empty, so children is null
// exactly when child_cnt is 0.
void remove_child(lv_obj_t* parent, lv_obj_t* child) {
    uint32_t i = 0;
    while (i < parent->child_cnt && parent->children[i] != child) {
        i++;
    }
    LV_ASSERT_MSG(i < parent->child_cnt, "object is not a child of its parent");
    for (; i + 1 < parent->child_cnt; i++) {
        parent->children[i] = parent->children[i + 1];
    }
    parent->child_cnt--;
    if (parent->child_cnt == 0) {
        lv_free(parent->children);
        parent->children = nullptr;
    }
}

// g.event_head links every event currently being dispatched (each lives in an lv_obj_send_event
// frame). Flagging those aimed at obj makes each dispatch loop stop before it touches freed
// memory.
void mark_events_deleted(const lv_obj_t* obj) {
    for (lv_event_t* e = g.event_head; e != nullptr; e = e->prev) {
        if (e->current_target == obj || e->original_target == obj) {
            e->deleted = 1;
        }
    }
}

void delete_core(lv_obj_t* obj) {
    // Set first so that lv_obj_delete called from a DELETE handler, on this object or through its
    // subtree, returns early.
    obj->is_deleting = 1;
    // Children go first, so a destructor never sees a half-deleted subtree below it.
    while (obj->child_cnt > 0) {
        // Each call removes that child from the array, so index 0 is always the next child.
        delete_core(obj->children[0]);
    }
    // DELETE is sent while the object is intact, before destructors run and before it leaves its
    // parent or display.
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    destruct(obj);
    if (obj->parent != nullptr) {
        remove_child(obj->parent, obj);
    } else {
        lv::display_unregister_screen(obj);
    }
    mark_events_deleted(obj);
    lv_free(obj);
}

// Dispatch order: class handlers first, then user callbacks in registration order, then the same
// event bubbles to the parent when allowed. INVALID is returned as soon as a target is deleted.
lv_result_t event_send_core(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(e->current_target);
    lv_result_t res = lv_obj_event_base(nullptr, e);
    if (res != LV_RESULT_OK || e->deleted) {
        return LV_RESULT_INVALID;
    }
    for (uint32_t i = 0; i < obj->event_cnt && !e->stop_processing; i++) {
        // A copy, so cb and user_data stay usable even if the callback adds callbacks and the
        // array moves.
        lv_event_dsc_t dsc = obj->event_dsc[i];
        // A callback registered with LV_EVENT_ALL receives every code; others only their own.
        if (dsc.filter != LV_EVENT_ALL && dsc.filter != static_cast<uint32_t>(e->code)) {
            continue;
        }
        e->user_data = dsc.user_data;
        dsc.cb(e);
        if (e->deleted) {
            return LV_RESULT_INVALID;
        }
    }
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE) && obj->parent != nullptr &&
        !e->stop_bubbling) {
        // Only current_target moves up; original_target still names the object the event was sent
        // to, and the parent's class handler runs too.
        e->current_target = obj->parent;
        return event_send_core(e);
    }
    return LV_RESULT_OK;
}

// Draws a vertical scrollbar only. Example: height 200, no padding, scroll top 100, bottom 300:
// content 600, bar_h max(LV_DPI_DEF, 66), and the bar sits a quarter of the way along its travel.
void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    const auto mode = static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
    if (mode == LV_SCROLLBAR_MODE_OFF || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) {
        return;
    }
    const int32_t top = lv_obj_get_scroll_top(obj);
    // Bottom is clamped at 0, so content shorter than the view does not make the content height
    // smaller than the object.
    const int32_t bottom = std::max<int32_t>(0, lv_obj_get_scroll_bottom(obj));
    // ON always draws the bar; other modes draw it only when there is something to scroll.
    if (mode != LV_SCROLLBAR_MODE_ON && top + bottom <= 0) {
        return;
    }
    const int32_t bar_w = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if (bar_w <= 0) {
        return;
    }
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    const int32_t obj_h = lv::height(obj->coords);
    const int32_t track = obj_h - pad_top - pad_bottom;
    const int32_t content_h = obj_h + top + bottom;
    if (track <= 0 || content_h <= 0) {
        return;
    }
    const int32_t bar_h = std::max<int32_t>(LV_DPI_DEF, track * obj_h / content_h);
    const int32_t travel = track - bar_h;
    const int32_t offset = top + bottom > 0 ? travel * top / (top + bottom) : 0;
    lv_area_t area;
    area.x2 = obj->coords.x2 - pad_right;
    area.x1 = area.x2 - bar_w + 1;
    area.y1 = obj->coords.y1 + pad_top + offset;
    area.y2 = area.y1 + bar_h - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    lv_draw_rect(layer, &dsc, &area);
}

void obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Assigns the whole flag set; derived constructors run after this one, so they adjust these
    // defaults. Screens, which have no parent, lack press-lock, chaining and gesture bubbling.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if (obj->parent != nullptr) {
        obj->flags |=
            LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    }
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

// Runs last in destruct because this is the root class; removes styles and every event callback.
void obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_style_all(obj);
    lv_free(obj->event_dsc);
    obj->event_dsc = nullptr;
    obj->event_cnt = 0;
}

void obj_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    auto* obj = static_cast<lv_obj_t*>(e->current_target);
    switch (e->code) {
    case LV_EVENT_DRAW_MAIN: {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        // The rectangle is skipped when both background and border would be invisible.
        if (dsc.bg_opa > LV_OPA_TRANSP || (dsc.border_width > 0 && dsc.border_opa > 0)) {
            lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
        }
        break;
    }
    // DRAW_POST follows the children in obj_draw_tree, so the scrollbar lies on top of them.
    case LV_EVENT_DRAW_POST:
        draw_scrollbar(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
}

} // namespace

// Root of every class chain; its event_cb is what lv_obj_event_base finally reaches.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = obj_destructor,
    .event_cb = obj_event,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// ---- Creation and deletion ---------------------------------------------------------------------

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    // Zeroed, so every field not set here starts at zero. Constructors have not run yet, and
    // lv_obj_class_init_obj must follow.
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    // A screen needs a default display and covers its full resolution.
    if (parent == nullptr) {
        lv_display_t* disp = g.disp_default;
        LV_ASSERT_MSG(disp != nullptr, "no display to create a screen on");
        obj->disp = disp;
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        lv::display_register_screen(disp, obj);
    } else {
        parent->children = static_cast<lv_obj_t**>(
            lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*))
        );
        // Appended last, so it is drawn after, and above, its earlier siblings.
        parent->children[parent->child_cnt++] = obj;
        // A new object starts empty at the parent's content origin until the layout sizes it.
        const int32_t border = lv::obj_border_width(parent);
        obj->coords.x1 = parent->coords.x1 + border +
                         lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - parent->scroll.x;
        obj->coords.y1 = parent->coords.y1 + border +
                         lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - parent->scroll.y;
        // x2 = x1 - 1 makes an empty area.
        obj->coords.x2 = obj->coords.x1 - 1;
        obj->coords.y2 = obj->coords.y1 - 1;
    }
    return obj;
}

// Theme, then constructors, with style refresh suspended. The previous setting is restored, so a
// constructor that creates children leaves an outer creation's suspension intact. The parent gets
// CHILD_CHANGED then CHILD_CREATED with the new object as parameter.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    const bool refresh_was_disabled = g.style_refresh_disabled;
    g.style_refresh_disabled = true;
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    g.style_refresh_disabled = refresh_was_disabled;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_t* parent = obj->parent;
    if (parent != nullptr) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    }
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    // Returns when the object is already inside delete_core, for example when called from its own
    // DELETE handler.
    if (obj->is_deleting) {
        return;
    }
    // Invalidated while coords and parent are still valid; parent is saved because obj is freed
    // next.
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (parent != nullptr) {
        lv_obj_mark_layout_as_dirty(parent);
        // The parent events carry no parameter, as the child no longer exists.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// Keeps obj and deletes its children; unlike lv_obj_delete it sends no CHILD_CHANGED or
// CHILD_DELETED events.
void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while (obj->child_cnt > 0) {
        delete_core(obj->children[0]);
    }
    lv_obj_mark_layout_as_dirty(obj);
}

// Depth-first search through every screen of every display; true only when obj is reachable in a
// tree.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    for (lv_display_t* d = g.displays; d != nullptr; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            const lv_obj_t* stack[64];
            uint32_t depth = 0;
            stack[depth++] = d->screens[i];
            while (depth > 0) {
                const lv_obj_t* o = stack[--depth];
                if (o == obj) {
                    return true;
                }
                for (uint32_t c = 0; c < o->child_cnt && depth < 64; c++) {
                    stack[depth++] = o->children[c];
                }
            }
        }
    }
    return false;
}

// ---- Tree --------------------------------------------------------------------------------------

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj->parent;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while (obj->parent != nullptr) {
        obj = obj->parent;
    }
    return const_cast<lv_obj_t*>(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    return lv::display_of(obj);
}

lv_display_t* lv::display_of(const lv_obj_t* obj) {
    return lv_obj_get_screen(obj)->disp;
}

// A negative index counts from the end: -1 is the last child. Out-of-range indexes give null.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const auto count = static_cast<int32_t>(obj->child_cnt);
    if (idx < 0) {
        idx += count;
    }
    return idx >= 0 && idx < count ? obj->children[idx] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj->child_cnt;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return -1;
    }
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if (obj->parent->children[i] == obj) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

// Exact class only; lv_obj_has_class also accepts derived classes.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* cls = obj->class_p; cls != nullptr; cls = cls->base_class) {
        if (cls == class_p) {
            return true;
        }
    }
    return false;
}

// ---- Flags, states, user data ------------------------------------------------------------------

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    // Invalidated before hiding, because once hidden obj_area_is_visible rejects the area. Only a
    // real change from shown to hidden counts.
    const bool hiding = (f & LV_OBJ_FLAG_HIDDEN) != 0 && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    if (hiding) {
        lv_obj_invalidate(obj);
    }
    obj->flags |= f;
    if (hiding || (f & (LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) != 0) {
        // These flags change what the parent's layout includes, so the parent is marked, or the
        // object itself when it is a screen.
        lv_obj_mark_layout_as_dirty(obj->parent != nullptr ? obj->parent : obj);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    // Invalidated after the flag is cleared, so the visibility check can pass.
    const bool showing = (f & LV_OBJ_FLAG_HIDDEN) != 0 && lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    obj->flags &= ~static_cast<uint32_t>(f);
    if (showing) {
        lv_obj_invalidate(obj);
    }
    if (showing || (f & (LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) != 0) {
        lv_obj_mark_layout_as_dirty(obj->parent != nullptr ? obj->parent : obj);
    }
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    // True only when every bit of f is set, whereas lv_obj_has_state is true when any bit matches.
    return (obj->flags & f) == f;
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    // Styles are refreshed only when a bit actually changes.
    if ((obj->state | state) != obj->state) {
        obj->state |= state;
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    if ((obj->state & ~state) != obj->state) {
        obj->state &= ~state;
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}
lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

// ---- Events ------------------------------------------------------------------------------------

lv_event_dsc_t* lv_obj_add_event_cb(
    lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data
) {
    // The returned pointer points into the array, which the next add reallocates and may move.
    obj->event_dsc = static_cast<lv_event_dsc_t*>(
        lv_realloc(obj->event_dsc, (obj->event_cnt + 1) * sizeof(lv_event_dsc_t))
    );
    obj->event_dsc[obj->event_cnt] = {event_cb, user_data, static_cast<uint32_t>(filter)};
    return &obj->event_dsc[obj->event_cnt++];
}

// Removes only the first descriptor with this callback; duplicates stay, and order is kept.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for (uint32_t i = 0; i < obj->event_cnt; i++) {
        if (obj->event_dsc[i].cb == event_cb) {
            for (uint32_t j = i; j + 1 < obj->event_cnt; j++) {
                obj->event_dsc[j] = obj->event_dsc[j + 1];
            }
            obj->event_cnt--;
            return true;
        }
    }
    return false;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    // The event lives in this stack frame and is pushed onto g.event_head, so deletions during
    // dispatch can flag it. It is popped before returning.
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = g.event_head;
    g.event_head = &e;
    lv_result_t res = event_send_core(&e);
    g.event_head = e.prev;
    return res;
}

// With null class_p, dispatch starts at the target's own class. A class handler passes the event
// up by calling this with its own class, reaching the next ancestor that has a handler.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base = class_p == nullptr
                                     ? static_cast<lv_obj_t*>(e->current_target)->class_p
                                     : class_p->base_class;
    while (base != nullptr && base->event_cb == nullptr) {
        base = base->base_class;
    }
    if (base == nullptr) {
        return LV_RESULT_OK;
    }
    // Cleared so class handlers never see user_data left by a user callback.
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}
lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return e->code;
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    // Only the draw event codes, from DRAW_MAIN_BEGIN to DRAW_POST_END, carry a layer as
    // parameter.
    if (e->code >= LV_EVENT_DRAW_MAIN_BEGIN && e->code <= LV_EVENT_DRAW_POST_END) {
        return static_cast<lv_layer_t*>(e->param);
    }
    return nullptr;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    // The animation is offered only with SCROLL_BEGIN; other codes give null.
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}

// ---- Themes ------------------------------------------------------------------------------------

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    // A null object uses the default display's theme.
    lv_display_t* disp = obj != nullptr ? lv::display_of(obj) : g.disp_default;
    return disp != nullptr ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (th == nullptr) {
        return;
    }
    // All styles are removed first, so reapplying replaces the theme's styles rather than stacking
    // them. Without a theme the styles are kept.
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent) {
    theme->parent = parent;
}
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    // Without a theme, LV_FONT_DEFAULT is returned.
    return th != nullptr ? th->font_small : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : LV_FONT_DEFAULT;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : LV_FONT_DEFAULT;
}

// ---- Drawing -----------------------------------------------------------------------------------

int32_t lv::obj_border_width(const lv_obj_t* obj) {
    return lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

// The object opacity scales background and border opacity: opa 128 with bg_opa 255 gives 128, and
// COVER leaves them unchanged. A gradient runs from bg_color at position 0 to the gradient color
// at 255.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    const lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    auto scale = [opa](lv_opa_t value) {
        return static_cast<lv_opa_t>(opa >= LV_OPA_COVER ? value : value * opa / 255);
    };
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = scale(lv_obj_get_style_bg_opa(obj, part));
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
    if (dsc->bg_grad.dir != LV_GRAD_DIR_NONE) {
        dsc->bg_grad.stops_count = 2;
        dsc->bg_grad.stops[0] = {dsc->bg_color, LV_OPA_COVER, 0};
        dsc->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part), LV_OPA_COVER, 255};
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = scale(lv_obj_get_style_border_opa(obj, part));
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    const lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    const lv_opa_t text_opa = lv_obj_get_style_text_opa(obj, part);
    dsc->base.obj = obj;
    dsc->base.part = part;
    // The same opacity scaling as the rectangle descriptor, applied to text opacity.
    dsc->opa = static_cast<lv_opa_t>(opa >= LV_OPA_COVER ? text_opa : text_opa * opa / 255);
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->decor = lv_obj_get_style_text_decor(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
}

// The clip is narrowed to the object, which is skipped when nothing overlaps. Children are drawn
// between MAIN and POST. Overflow-visible objects give their children the incoming clip instead.
// The clip is restored on exit.
void lv::obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
        return;
    }
    const lv_area_t clip_orig = layer->_clip_area;
    lv_area_t obj_clip;
    if (!intersect(obj_clip, clip_orig, obj->coords)) {
        return;
    }
    layer->_clip_area = obj_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        layer->_clip_area =
            lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? clip_orig : obj_clip;
        obj_draw_tree(layer, obj->children[i]);
    }
    layer->_clip_area = obj_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = clip_orig;
}

// ---- Invalidation ------------------------------------------------------------------------------

bool lv::obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    // Only the active screen and the top, system and bottom layers count. area is narrowed in
    // place by each ancestor, and a hidden ancestor makes it invisible.
    const lv_obj_t* screen = lv_obj_get_screen(obj);
    const lv_display_t* disp = screen->disp;
    if (disp == nullptr || (screen != disp->act_scr && screen != disp->top_layer &&
                            screen != disp->sys_layer && screen != disp->bottom_layer)) {
        return false;
    }
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN) || !intersect(*area, *area, o->coords)) {
            return false;
        }
    }
    return true;
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    // A copy, so the caller's area is not narrowed.
    lv_area_t visible = *area;
    if (lv::obj_area_is_visible(obj, &visible)) {
        lv_inv_area(lv::display_of(obj), &visible);
    }
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_obj_invalidate_area(obj, &obj->coords);
}

// ---- Scrolling ---------------------------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if (obj->scrollbar_mode != mode) {
        obj->scrollbar_mode = mode;
        lv_obj_invalidate(obj);
    }
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll.x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll.y;
}
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->scroll.y;
}
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) {
    return obj->scroll.x;
}

// How far the children reach past the content area's bottom (or right) edge.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    // Without visible, non-floating children the result is 0. Example: y2 300, pad_bottom 10,
    // border 2 give a content bottom of 288; a child ending at 320 gives 32, and a negative value
    // means the content ends short.
    int32_t reach = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if (!lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN) &&
            !lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) {
            reach = std::max(reach, child->coords.y2 + lv_obj_get_style_margin_bottom(child, 0));
        }
    }
    if (reach == LV_COORD_MIN) {
        return 0;
    }
    return reach - (obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) -
                    lv::obj_border_width(obj));
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    // The horizontal mirror of lv_obj_get_scroll_bottom, using right edges and right margins.
    int32_t reach = LV_COORD_MIN;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        if (!lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN) &&
            !lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) {
            reach = std::max(reach, child->coords.x2 + lv_obj_get_style_margin_right(child, 0));
        }
    }
    if (reach == LV_COORD_MIN) {
        return 0;
    }
    return reach - (obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN) -
                    lv::obj_border_width(obj));
}

// Coordinates are absolute, so the whole subtree moves, not just direct children.
void lv::obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_area_move(&child->coords, dx, dy);
        obj_move_children_by(child, dx, dy);
    }
}

// A positive dy moves the children down and lowers scroll.y. When animated, a target deleted
// during SCROLL_BEGIN aborts before anything changes. SCROLL_END is sent only in the animated
// case.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) {
        return;
    }
    // An animated scroll announces itself with its animation; it is applied at once, so a
    // handler that shortens the animation changes nothing visible.
    lv_anim_t anim{200};
    if (anim_en == LV_ANIM_ON &&
        lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &anim) != LV_RESULT_OK) {
        return;
    }
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    lv::obj_move_children_by(obj, dx, dy);
    lv_obj_invalidate(obj);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr) != LV_RESULT_OK) {
        return;
    }
    if (anim_en == LV_ANIM_ON) {
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    }
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) {
        return;
    }
    // Layout runs first so that the scroll extents below reflect current sizes.
    lv_obj_update_layout(obj);
    // Scroll no further than the content reaches in either direction.
    auto bound = [](int32_t current, int32_t delta, int32_t max_scroll) {
        int32_t target = current + delta; // content offset, 0 or negative
        target = std::min<int32_t>(target, 0);
        target = std::max(target, -std::max<int32_t>(max_scroll, 0));
        // Example: offset -50, delta -100, limit 120: the target -150 clamps to -120, so -70 is
        // returned.
        return target - current;
    };
    const int32_t x_max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
    const int32_t y_max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
    dx = bound(-obj->scroll.x, dx, x_max);
    dy = bound(-obj->scroll.y, dy, y_max);
    lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    // The delta takes scroll.y to y: scroll.y 40 and y 100 give dy -60, and bounding may shorten
    // it.
    lv_obj_scroll_by_bounded(obj, 0, obj->scroll.y - y, anim_en);
}
