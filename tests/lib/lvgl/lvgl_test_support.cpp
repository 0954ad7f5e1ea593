/*
 * Implements the helpers that the header declares. A global gtest environment runs lv_init once
 * and points LVGL's tick at a virtual counter that only test_tick_set and test_tick_advance move.
 * TestDisplay renders in direct mode into its own byte vector, records each flush, and reads
 * pixels back through buffer_pixel; lit_box and the picture checks read the same buffer. Three
 * widget classes chain to lv_obj_class. Two small themes share one apply callback that picks
 * styles by the object's exact class and tells back from front by its normal font.
 */
#include "lvgl_test_support.h"

#include "picture_compare.h"

#include <cstdlib>

namespace {

// Starts at 0 and changes only through test_tick_set and test_tick_advance, so LVGL time stands
// still between those calls and timers or animations move only when a test moves the clock.
uint32_t virtual_tick = 0;
uint32_t get_tick() {
    return virtual_tick;
}

// gtest runs a global environment's SetUp before the first test, so lv_init has run before any
// fixture creates a display.
class LvglEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        lv_init();
        // From here on lv_tick_get returns virtual_tick.
        lv_tick_set_cb(get_tick);
    }
};

// The static initializer registers the environment before main runs; gtest owns and deletes it,
// and the pointer itself is never read.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new LvglEnvironment);

} // namespace

// Replaces the clock value, while test_tick_advance adds to it; both wrap like any uint32_t.
void test_tick_set(uint32_t ms) {
    virtual_tick = ms;
}
void test_tick_advance(uint32_t ms) {
    virtual_tick += ms;
}

// ---- Displays ----------------------------------------------------------------------------------

TestDisplay::TestDisplay(int32_t width, int32_t height, lv_color_format_t cf)
    : disp_(lv_display_create(width, height)), width_(width), height_(height), cf_(cf),
      buffer_(static_cast<size_t>(width * height * lv_color_format_get_size(cf))) {
    // The static flush callback has no this pointer, so it finds the TestDisplay again through the
    // display's user data.
    lv_display_set_user_data(disp_, this);
    lv_display_set_flush_cb(disp_, flush);
    lv_display_set_color_format(disp_, cf);
    // In direct mode LVGL draws into this single buffer at screen positions, so after refresh()
    // the buffer holds the whole picture and pixel() can read any point; the size is the full
    // screen, e.g. 24 x 12 x 3 = 864 bytes for RGB888.
    lv_display_set_buffers(
        disp_,
        buffer_.data(),
        nullptr,
        static_cast<uint32_t>(buffer_.size()),
        LV_DISPLAY_RENDER_MODE_DIRECT
    );
}

// Deleting the display also removes its screens and the objects on them.
TestDisplay::~TestDisplay() {
    lv_display_delete(disp_);
}

// Keeps the area and the buffer pointer for tests that inspect flushes, then reports the flush as
// done; LVGL waits for lv_display_flush_ready before it goes on.
void TestDisplay::flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* self = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    self->flushes_.push_back({*area, px_map});
    lv_display_flush_ready(disp);
}

// Address is y * stride + x * bytes per pixel, with no bounds check. L8 returns its one byte; any
// other format is read as three bytes stored blue, green, red and packed as 0xRRGGBB, so bytes 00
// 80 FF give 0xFF8000.
uint32_t
buffer_pixel(const uint8_t* data, uint32_t stride, lv_color_format_t cf, int32_t x, int32_t y) {
    const uint8_t* px = data + static_cast<size_t>(y) * stride +
                        static_cast<size_t>(x) * lv_color_format_get_size(cf);
    if (cf == LV_COLOR_FORMAT_L8) {
        return px[0];
    }
    return (static_cast<uint32_t>(px[2]) << 16) | (static_cast<uint32_t>(px[1]) << 8) | px[0];
}

// The stride is width times bytes per pixel with no padding, matching the buffer size in the
// constructor: 24 x 3 = 72 bytes per row.
uint32_t TestDisplay::pixel(int32_t x, int32_t y) const {
    return buffer_pixel(
        buffer_.data(), static_cast<uint32_t>(width_ * lv_color_format_get_size(cf_)), cf_, x, y
    );
}

// Starts inverted, with x1 and y1 at the width and height and x2 and y2 at -1, so an unlit screen
// keeps x1 > x2; each differing pixel widens the box. A 4 x 4 box at (2, 3) translated by (5, -2)
// gives 7, 1, 10, 4.
lv_area_t lit_box(const TestDisplay& display, uint32_t background) {
    lv_area_t box = {display.width(), display.height(), -1, -1};
    for (int32_t y = 0; y < display.height(); y++) {
        for (int32_t x = 0; x < display.width(); x++) {
            if (display.pixel(x, y) != background) {
                box.x1 = std::min(box.x1, x);
                box.y1 = std::min(box.y1, y);
                box.x2 = std::max(box.x2, x);
                box.y2 = std::max(box.y2, y);
            }
        }
    }
    return box;
}

// ---- Pictures ----------------------------------------------------------------------------------

void expect_picture(
    const std::string& name,
    const uint8_t* data,
    int32_t width,
    int32_t height,
    uint32_t stride,
    lv_color_format_t cf
) {
    // L8 maps to grey; every other format is passed as Bgr, the same byte order that buffer_pixel
    // reads.
    kovi_test::expect_picture(
        {KOVI_LVGL_REFERENCE_DIR, KOVI_LVGL_ACTUAL_DIR},
        name,
        data,
        width,
        height,
        stride,
        cf == LV_COLOR_FORMAT_L8 ? kovi_test::PictureFormat::Grey : kovi_test::PictureFormat::Bgr
    );
}

void expect_display_picture(const std::string& name, const TestDisplay& display) {
    // The stride is computed the same way as in TestDisplay::pixel.
    expect_picture(
        name,
        display.buffer().data(),
        display.width(),
        display.height(),
        static_cast<uint32_t>(display.width() * lv_color_format_get_size(display.format())),
        display.format()
    );
}

// ---- Widgets -----------------------------------------------------------------------------------

namespace {

void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Every test widget, including the derived classes, starts with its scrollbar off.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

void label_widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The class's instance_size is sizeof(TestLabelWidget), so the cast reaches the label and text
    // fields after the lv_obj_t base. LVGL allocates the object memory and runs no C++
    // constructors, so the string is made with new here and freed in the destructor callback.
    auto* widget = reinterpret_cast<TestLabelWidget*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    widget->label = lv_label_create(obj);
    widget->text = new std::string;
}

void label_widget_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Pairs with the new in the constructor.
    delete reinterpret_cast<TestLabelWidget*>(obj)->text;
}

// The inner label follows the widget: size-to-content stays so, anything else fills it.
void label_widget_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any result other than OK ends handling here.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    // Reacts only to the widget's own size changes, not to events from its children.
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED || lv_event_get_target_obj(e) != obj) {
        return;
    }
    auto* widget = reinterpret_cast<TestLabelWidget*>(obj);
    const int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    const int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
    // A width style of LV_SIZE_CONTENT keeps the label content-sized; any other width makes it 100
    // % of the widget. Height follows the same rule.
    lv_obj_set_width(widget->label, w == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100));
    lv_obj_set_height(widget->label, h == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100));
}

// Children created right in a flex layout span it across its flow.
void flex_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED || lv_event_get_target_obj(e) != obj) {
        return;
    }
    // For LV_EVENT_CHILD_CREATED the parameter is the new child.
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    // A column gives the child the full width and a row the full height; any other flow leaves the
    // child's size unchanged.
    if (flow == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_width(child, LV_PCT(100));
    } else if (flow == LV_FLEX_FLOW_ROW) {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

} // namespace

// Plain base for the other two classes: full parent size by default and theme not inherited.
const lv_obj_class_t test_widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_obj_t) + sizeof(void*),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Derives from test_widget_class, so widget_constructor runs before label_widget_constructor;
// content-sized by default, unlike its base.
const lv_obj_class_t test_label_widget_class = {
    .base_class = &test_widget_class,
    .constructor_cb = label_widget_constructor,
    .destructor_cb = label_widget_destructor,
    .event_cb = label_widget_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(TestLabelWidget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// No constructor of its own; only the base's scrollbar setting and the flex_event handler are
// added.
const lv_obj_class_t test_flex_layout_class = {
    .base_class = &test_widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_obj_t) + sizeof(void*),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* test_flex_layout_create(lv_obj_t* parent, lv_flex_flow_t flow) {
    // Creation is split: create_obj allocates and attaches to the parent, and init_obj runs the
    // constructors, the theme and the parent's CHILD_CREATED event.
    lv_obj_t* obj = lv_obj_class_create_obj(&test_flex_layout_class, parent);
    lv_obj_class_init_obj(obj);
    // Set after init, so the flow is in place for children added later, which flex_event then
    // sizes.
    lv_obj_set_flex_flow(obj, flow);
    return obj;
}

lv_obj_t* test_label_widget_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&test_label_widget_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The text is copied into the widget's own string and the label is pointed at it without copying.
// A new assignment may move the characters, so the static text is set again each time.
void test_label_widget_set_text(lv_obj_t* obj, const char* text) {
    auto* widget = reinterpret_cast<TestLabelWidget*>(obj);
    *widget->text = text;
    lv_label_set_text_static(widget->label, widget->text->c_str());
}

// ---- Themes ------------------------------------------------------------------------------------

namespace {

// theme is the first member so the lv_theme_t pointer LVGL hands back can be cast to TestTheme;
// the styles live in the same allocation as the theme.
struct TestTheme {
    lv_theme_t theme;
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t scrollbar;
};

void theme_apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* t = reinterpret_cast<TestTheme*>(th);
    // Only test_theme_back_create passes lv_font_ark_regular_10 as the normal font, so this tells
    // the two themes apart.
    const bool back = th->font_normal == &lv_font_ark_regular_10;
    // A parentless object is a screen. The lv_obj_check_type calls match the exact class, so only
    // objects of the three listed classes get styles; other classes such as labels get none.
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &t->screen, 0);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &t->normal, 0);
        lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
    } else if (lv_obj_check_type(obj, &test_widget_class)) {
        lv_obj_add_style(obj, &t->normal, 0);
        // Widgets get the scrollbar style only in the back theme.
        if (back) {
            lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
        }
    } else if (lv_obj_check_type(obj, &test_label_widget_class)) {
        lv_obj_add_style(obj, &t->focused, 0);
        if (back) {
            lv_obj_add_style(obj, &t->scrollbar, LV_PART_SCROLLBAR);
        }
    }
}

lv_theme_t* theme_create(
    lv_display_t* disp,
    const lv_font_t* small,
    const lv_font_t* normal,
    const lv_font_t* large,
    uint32_t normal_text,
    int32_t scrollbar_width
) {
    // calloc zeroes the struct, so theme fields not set here, such as parent, user_data and flags,
    // start null or zero; it is released with free in test_theme_destroy.
    auto* t = static_cast<TestTheme*>(calloc(1, sizeof(TestTheme)));
    t->theme.apply_cb = theme_apply;
    t->theme.disp = disp;
    t->theme.font_small = small;
    t->theme.font_normal = normal;
    t->theme.font_large = large;
    lv_style_init(&t->screen);
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, lv_color_black());
    lv_style_init(&t->normal);
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, lv_color_hex(normal_text));
    lv_style_set_text_font(&t->normal, normal);
    lv_style_init(&t->focused);
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, lv_color_white());
    lv_style_init(&t->scrollbar);
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    // Width 3 on the back theme and 0 on the front one.
    lv_style_set_width(&t->scrollbar, scrollbar_width);
    return &t->theme;
}

} // namespace

// Grey 0xAAAAAA normal text and a 3-pixel scrollbar.
lv_theme_t* test_theme_back_create(lv_display_t* disp) {
    return theme_create(
        disp, &lv_font_tiny5_8, &lv_font_ark_regular_10, &lv_font_ark_regular_10, 0xAAAAAA, 3
    );
}

// Dimmer 0x666666 normal text and a zero-width scrollbar.
lv_theme_t* test_theme_front_create(lv_display_t* disp) {
    return theme_create(
        disp, &lv_font_tiny_6, &lv_font_tiny5_8, &lv_font_ark_numerals_regular_10, 0x666666, 0
    );
}

void test_theme_destroy(lv_theme_t* theme) {
    auto* t = reinterpret_cast<TestTheme*>(theme);
    // lv_style_reset releases each style's property memory before the block is freed; no display
    // may still use the theme.
    for (lv_style_t* s : {&t->screen, &t->normal, &t->focused, &t->scrollbar}) {
        lv_style_reset(s);
    }
    free(t);
}

// Sized from the screen's display: 12 pixels less than its horizontal resolution and its full
// height; scrolling is turned off.
lv_obj_t* test_back_main_root(lv_obj_t* screen) {
    lv_obj_t* root = lv_obj_create(screen);
    lv_obj_set_size(
        root,
        lv_display_get_horizontal_resolution(lv_obj_get_display(screen)) - 12,
        lv_display_get_vertical_resolution(lv_obj_get_display(screen))
    );
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}
