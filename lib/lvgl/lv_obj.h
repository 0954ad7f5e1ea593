/*
 * Objects, classes and events.
 */
#ifndef LV_OBJ_H
#define LV_OBJ_H

#include <stdbool.h>
#include <stdint.h>

#include "lv_types.h"
#include "lv_mem.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forward declarations let the structs below refer to each other before they are defined: an
   object points at its class, and an event points at another event. Display, layer and theme stay
   opaque in this header. */
typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_layer_t lv_layer_t;
typedef struct lv_theme_t lv_theme_t;

/* Codes are numbered consecutively from zero, so each code's value depends on its position in the
   list. For example LV_EVENT_CLICKED is 7 and LV_EVENT_LAST is 57. Inserting a code in the middle
   renumbers every code after it. */
typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    /* LV_EVENT_LAST comes one after the last real code, so its value equals the number of codes
       before it, LV_EVENT_ALL included. */
    LV_EVENT_LAST,
    /* 0x8000 lies far above the consecutive range, so it can be ORed onto any code without
       colliding. For example LV_EVENT_CLICKED | LV_EVENT_PREPROCESS is 0x8007. The consecutive
       codes must stay below 0x8000 for this to hold. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

/* The handler receives only the event record. Its code, targets, parameter and user data are read
   through the lv_event_get_* functions declared below. */
typedef void (*lv_event_cb_t)(lv_event_t* e);

/* The targets are stored as void pointers, so a target need not be an object.
   lv_event_get_target_obj and lv_event_get_current_target_obj return them typed as lv_obj_t. The
   prev pointer links one event record to another. The three one-bit fields hold the deleted,
   stop-processing and stop-bubbling marks, and lv_event_stop_processing is the declared way to set
   one of them. */
struct lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

/* One registered handler together with its user data. filter is a 32-bit integer rather than
   lv_event_code_t, so it can hold a code with the LV_EVENT_PREPROCESS bit added. An object keeps
   these records in its event_dsc array, which holds event_cnt entries. */
typedef struct {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter;
} lv_event_dsc_t;

/* Each flag is one bit of the object's 32-bit flags word, and bits 0 to 21 are taken. A new flag
   must use a free bit below 32 or it will not fit the flags field. */
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* This is a two-bit mask combining the horizontal and vertical chain flags, so adding it sets
       both bits at once. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
};
/* A plain integer, so flags combine with | in C and C++ alike. */
typedef uint32_t lv_obj_flag_t;

/* The four values 0 to 3 exactly fill the two-bit scrollbar_mode field of lv_obj_t, so a fifth
   mode would not fit there. */
typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

/* Values 0 to 3 fill the two-bit scroll_snap_x and scroll_snap_y fields, so a fifth snap kind
   would need wider fields. */
typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

/* The three values fit the two-bit editable field of a class. INHERIT is zero, so a class
   definition that leaves editable out gets INHERIT. */
typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

/* As with editable, the values fit the two-bit group_def field, and a class that omits the field
   gets INHERIT, which is zero. */
typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

/* This stores into the one-bit theme_inheritable field. A class that omits the field gets FALSE,
   which is zero. */
typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

/* A class is a static description shared by all of its instances, and base_class chains it to its
   parent class. The constructor and destructor receive the class pointer along with the object.
   lv_obj_event_base uses this chain to run the base class's handler. instance_size is a 16-bit
   field, so an instance struct may take at most 65535 bytes. */
struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/* One entry in an object's style list. The selector packs a part and a state, which the helpers
   lv_obj_style_get_selector_part and lv_obj_style_get_selector_state take apart. is_local marks an
   entry that holds properties set directly on the object. */
typedef struct {
    const lv_style_t* style;
    lv_style_selector_t selector;
    uint32_t is_local : 1;
} lv_obj_style_t;

/* The object holds three arrays, each paired with its own count: children with child_cnt, styles
   with style_cnt and event_dsc with event_cnt. Code that changes one of these arrays must update
   its count in the same step. flags holds the LV_OBJ_FLAG_* bits, and state holds the bits that a
   selector keeps in its low 16 bits. */
struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* event_dsc;
    uint32_t event_cnt;
    void* user_data;
    lv_display_t* disp; /* set on screens and display layers only */
    lv_area_t coords;
    lv_point_t scroll; /* content offset: children are moved by -scroll */
    uint32_t flags;
    lv_state_t state;
    /* All five bitfields share one byte: two bits each for the scrollbar mode and the two snap
       settings, and one bit each for layout_inv and is_deleting. */
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t layout_inv : 1;
    uint8_t is_deleting : 1;
};

/* Declared extern and defined elsewhere, so any class definition can name it as its base_class. */
extern const lv_obj_class_t lv_obj_class;

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);

lv_obj_t* lv_obj_create(lv_obj_t* parent);
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
/* Negative indices count from the last child. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

/* The filter is passed as lv_event_code_t but is stored in the record's 32-bit filter field. */
lv_event_dsc_t*
lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* Runs the event handler of the base class of class_p (of the object's class when null). */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
/* These two return the stored void pointers as they are. The _obj variants below return the same
   targets typed as objects. */
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
lv_layer_t* lv_event_get_layer(lv_event_t* e);

/* Geometry and layout */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(
    lv_obj_t* obj,
    lv_flex_align_t main_place,
    lv_flex_align_t cross_place,
    lv_flex_align_t track_cross_place
);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
/* This takes a const object, so callers that hold only a const pointer can still request a layout
   update. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_refresh_self_size(lv_obj_t* obj);

/* Scrolling */
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* Unlike lv_obj_get_scroll_x and lv_obj_get_scroll_y, these four take a non-const object. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);

/* The animation a scroll-begin event hands to its handlers; a scroll is applied at once, so the
 * duration only tells how long an animated scroll would have taken. */
typedef struct {
    uint32_t duration;
} lv_anim_t;
/* A scroll-begin handler can change the reported duration with lv_anim_set_duration. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);

/* Redrawing */
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);

/* Styles on objects */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
uint32_t lv_obj_get_style_count(const lv_obj_t* obj);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector
);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* The part is kept in bits 16 to 23 and returned unshifted, while the state is kept in bits 0 to
   15. For example, selector 0x020001 yields part 0x020000 and state 0x0001. Bits above 23 are
   dropped by both helpers. */
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return selector & 0xFFFF;
}

/* Each use expands into a getter and a setter for one property. The getter reads the property with
   lv_obj_get_style_prop and casts the chosen union member to the declared type. The setter zeroes
   the whole lv_style_value_t first, so bytes outside the member it writes are zero. It then stores
   the value as a local property under the given selector. The inherit argument is not used in the
   expansion. */
#define LV_OBJ_STYLE_ACCESS_(name, PROP, type, member, inherit)                                    \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {              \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP);                    \
        return (type)v.member;                                                                     \
    }                                                                                              \
    static inline void lv_obj_set_style_##name(                                                    \
        lv_obj_t* obj, type value, lv_style_selector_t selector                                    \
    ) {                                                                                            \
        lv_style_value_t v;                                                                        \
        lv_memzero(&v, sizeof(v));                                                                 \
        v.member = value;                                                                          \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                            \
    }
/* Colours need no cast; the other kinds do (enumerations, narrower integers, font pointers). */
#define LV_OBJ_STYLE_ACCESS_COLOR_(name, PROP)                                                     \
    static inline lv_color_t lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {        \
        return lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP).color;                            \
    }                                                                                              \
    static inline void lv_obj_set_style_##name(                                                    \
        lv_obj_t* obj, lv_color_t value, lv_style_selector_t selector                              \
    ) {                                                                                            \
        lv_style_value_t v;                                                                        \
        lv_memzero(&v, sizeof(v));                                                                 \
        v.color = value;                                                                           \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                            \
    }
/* This dispatches on the member name by token pasting: num and ptr use the cast accessor, and
   color uses the colour accessor. A property listed with any other member name would expand to a
   macro that is not defined. */
#define LV_OBJ_STYLE_SELECT_(name, PROP, type, member, inherit)                                    \
    LV_OBJ_STYLE_SELECT_##member(name, PROP, type, member, inherit)
#define LV_OBJ_STYLE_SELECT_num(name, PROP, type, member, inherit)                                 \
    LV_OBJ_STYLE_ACCESS_(name, PROP, type, member, inherit)
#define LV_OBJ_STYLE_SELECT_ptr(name, PROP, type, member, inherit)                                 \
    LV_OBJ_STYLE_ACCESS_(name, PROP, type, member, inherit)
#define LV_OBJ_STYLE_SELECT_color(name, PROP, type, member, inherit)                               \
    LV_OBJ_STYLE_ACCESS_COLOR_(name, PROP)
/* LV_STYLE_PROPERTIES is an X-macro that applies the selector to every property. This produces one
   lv_obj_get_style_<name> and lv_obj_set_style_<name> pair per property. The helper macros are
   undefined right after, so they do not leak into files that include this header. */
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_SELECT_)
#undef LV_OBJ_STYLE_SELECT_num
#undef LV_OBJ_STYLE_SELECT_ptr
#undef LV_OBJ_STYLE_SELECT_color
#undef LV_OBJ_STYLE_SELECT_
#undef LV_OBJ_STYLE_ACCESS_COLOR_
#undef LV_OBJ_STYLE_ACCESS_

static inline void
lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    /* This makes four separate local-property writes, one per side, and does not touch the row or
       column gaps. */
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
/* This sets the row and column gaps to the same value, leaving the side paddings unchanged. */
static inline void
lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

#ifdef __cplusplus
}
#endif

#endif /* LV_OBJ_H */
