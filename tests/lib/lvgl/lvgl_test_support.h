// Shared pieces of the graphics core's tests: a virtual clock, a display that records its
// flushes, picture comparison with reference PNGs, and the widget classes and themes the way the
// GUI builds them for the updater's screens.
#pragma once

#include "lv_fonts.h"
#include "lvgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- Time ----
void test_tick_set(uint32_t ms);
void test_tick_advance(uint32_t ms);

// ---- Displays ----
struct FlushRecord {
    lv_area_t area;
    const uint8_t* px_map;
};

class TestDisplay {
  public:
    TestDisplay(int32_t width, int32_t height, lv_color_format_t cf);
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    lv_display_t* get() const { return disp_; }
    lv_obj_t* screen() const { return lv_display_get_screen_active(disp_); }
    const std::vector<uint8_t>& buffer() const { return buffer_; }
    std::vector<FlushRecord>& flushes() { return flushes_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    lv_color_format_t format() const { return cf_; }

    // Renders every invalid area now.
    void refresh() { lv_refr_now(disp_); }
    // Luminance of an L8 pixel, or the colour of an RGB888 pixel as 0xRRGGBB.
    uint32_t pixel(int32_t x, int32_t y) const;

  private:
    static void flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

    lv_display_t* disp_;
    int32_t width_;
    int32_t height_;
    lv_color_format_t cf_;
    std::vector<uint8_t> buffer_;
    std::vector<FlushRecord> flushes_;
};

// Pixel value of a pixel in an RGB888 or L8 buffer, as TestDisplay::pixel.
uint32_t
buffer_pixel(const uint8_t* data, uint32_t stride, lv_color_format_t cf, int32_t x, int32_t y);

// Compares a picture with tests/lib/lvgl/reference/<name>.png. A difference fails the test and
// writes the actual picture to <build>/tests/lib/lvgl/actual/<name>.png. With
// KOVI_UPDATE_REFERENCES=1 in the environment the reference is written instead (for deliberate
// changes; look at it before committing).
void expect_picture(
    const std::string& name,
    const uint8_t* data,
    int32_t width,
    int32_t height,
    uint32_t stride,
    lv_color_format_t cf
);
void expect_display_picture(const std::string& name, const TestDisplay& display);

// Bounding box of the pixels that differ from `background`; x1 > x2 when there are none.
lv_area_t lit_box(const TestDisplay& display, uint32_t background = 0);

// ---- Widgets and themes like the GUI's ----
extern const lv_obj_class_t test_widget_class;
extern const lv_obj_class_t test_label_widget_class;
extern const lv_obj_class_t test_flex_layout_class;

struct TestLabelWidget {
    lv_obj_t base;
    lv_obj_t* label;
    std::string* text;
};

lv_obj_t* test_flex_layout_create(lv_obj_t* parent, lv_flex_flow_t flow);
lv_obj_t* test_label_widget_create(lv_obj_t* parent);
void test_label_widget_set_text(lv_obj_t* widget, const char* text);

// The back display's theme (grey normal text, white label widgets) and the front display's.
lv_theme_t* test_theme_back_create(lv_display_t* disp);
lv_theme_t* test_theme_front_create(lv_display_t* disp);
void test_theme_destroy(lv_theme_t* theme);

// Main layer root of the back display: a plain object 12 pixels narrower than the screen.
lv_obj_t* test_back_main_root(lv_obj_t* screen);
