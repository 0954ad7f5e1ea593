// What the displays' screens are drawn from, on themed displays like the GUI's: blank screens,
// canvas rectangles and text, wrapped labels and the order of theme styles. The updater's own
// screens are tested through the GUI (tests/applications/gui).
#include "lvgl_test_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kGreen = 0x008C14;
constexpr uint32_t kWhite = 0xFFFFFF;

// A display with its theme; the theme outlives the objects that use its styles.
struct ThemedDisplay {
    ThemedDisplay(
        int32_t w, int32_t h, lv_color_format_t cf, lv_theme_t* (*make_theme)(lv_display_t*)
    )
        : display(std::make_unique<TestDisplay>(w, h, cf)), theme(make_theme(display->get())) {
        lv_display_set_theme(display->get(), theme);
    }
    ~ThemedDisplay() {
        display.reset();
        test_theme_destroy(theme);
    }
    std::unique_ptr<TestDisplay> display;
    lv_theme_t* theme;
};

class Screens : public ::testing::Test {
  protected:
    ThemedDisplay back{160, 80, LV_COLOR_FORMAT_L8, test_theme_back_create};
    ThemedDisplay front{72, 16, LV_COLOR_FORMAT_RGB888, test_theme_front_create};

    TestDisplay& back_display() { return *back.display; }
    TestDisplay& front_display() { return *front.display; }

    lv_obj_t* build_front() {
        lv_obj_t* canvas = lv_canvas_create(front_display().screen());
        canvas_buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
        lv_canvas_set_draw_buf(canvas, canvas_buf);
        return canvas;
    }

    void TearDown() override {
        if (canvas_buf != nullptr) {
            lv_obj_clean(front_display().screen());
            lv_draw_buf_destroy(canvas_buf);
        }
    }

    lv_draw_buf_t* canvas_buf = nullptr;
};

TEST_F(Screens, BothScreensStartOpaqueBlack) {
    // Paint the buffers first, so black has to be drawn rather than left over.
    memset(
        const_cast<uint8_t*>(back_display().buffer().data()), 0x55, back_display().buffer().size()
    );
    memset(
        const_cast<uint8_t*>(front_display().buffer().data()), 0x55, front_display().buffer().size()
    );
    back_display().refresh();
    front_display().refresh();
    for (TestDisplay* d : {&back_display(), &front_display()}) {
        const lv_area_t box = lit_box(*d);
        EXPECT_GT(box.x1, box.x2) << "lit pixel at (" << box.x1 << ", " << box.y1 << ")";
    }
    expect_display_picture("back_blank", back_display());
}

struct RectCase {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

class CanvasRect : public Screens, public ::testing::WithParamInterface<RectCase> {};

// A filled rectangle with a one-pixel border of the same colour covers exactly its area.
TEST_P(CanvasRect, FilledRectangleCoversExactlyItsArea) {
    const RectCase c = GetParam();
    lv_obj_t* canvas = build_front();
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof dsc);
    dsc.border_color = lv_color_hex(kGreen);
    dsc.border_width = 1;
    dsc.border_opa = LV_OPA_COVER;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    dsc.bg_color = lv_color_hex(kGreen);
    dsc.bg_opa = LV_OPA_COVER;
    lv_area_t area = {c.x, c.y, c.x + c.w - 1, c.y + c.h - 1};
    lv_draw_rect(&layer, &dsc, &area);
    lv_canvas_finish_layer(canvas, &layer);
    const uint32_t stride = canvas_buf->header.stride;
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
            ASSERT_EQ(
                inside ? kGreen : 0u,
                buffer_pixel(canvas_buf->data, stride, LV_COLOR_FORMAT_RGB888, x, y)
            ) << "("
              << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rects,
    CanvasRect,
    ::testing::Values(
        RectCase{1, 7, 1, 8},
        RectCase{1, 7, 2, 8},
        RectCase{0, 0, 72, 16},
        RectCase{70, 15, 5, 5},
        RectCase{2, 7, 68, 8}
    )
);

TEST_F(Screens, UnfilledRectangleIsOnlyItsBorder) {
    lv_obj_t* canvas = build_front();
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof dsc);
    dsc.border_color = lv_color_white();
    dsc.border_width = 1;
    dsc.border_opa = LV_OPA_COVER;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    lv_area_t area = {10, 2, 19, 9};
    lv_draw_rect(&layer, &dsc, &area);
    lv_canvas_finish_layer(canvas, &layer);
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            const bool inside = x >= 10 && x <= 19 && y >= 2 && y <= 9;
            const bool edge = inside && (x == 10 || x == 19 || y == 2 || y == 9);
            ASSERT_EQ(
                edge ? kWhite : 0u, lv_color_to_u32(lv_canvas_get_px(canvas, x, y)) & 0xFFFFFF
            ) << "("
              << x << ", " << y << ")";
        }
    }
}

struct FontCase {
    const char* name;
    const lv_font_t* font;
};

class TextOnCanvas : public Screens, public ::testing::WithParamInterface<FontCase> {};

// Text has exactly the descriptor's colour and sits on the font's base line: the letter H ends
// on the row just above the base line and is as tall as its glyph.
TEST_P(TextOnCanvas, ColourAndHeightFollowTheFont) {
    const lv_font_t* font = GetParam().font;
    lv_draw_buf_t* buf = lv_draw_buf_create(40, 24, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    lv_obj_t* canvas = lv_canvas_create(front_display().screen());
    lv_canvas_set_draw_buf(canvas, buf);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = font;
    dsc.color = lv_color_hex(0x123456);
    dsc.text = "H";
    lv_area_t area = {2, 3, 39, 23};
    lv_draw_label(&layer, &dsc, &area);
    lv_canvas_finish_layer(canvas, &layer);

    lv_font_glyph_dsc_t glyph;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &glyph, 'H', 0));
    lv_area_t box = {40, 24, -1, -1};
    for (int32_t y = 0; y < 24; y++) {
        for (int32_t x = 0; x < 40; x++) {
            const uint32_t v =
                buffer_pixel(buf->data, buf->header.stride, LV_COLOR_FORMAT_RGB888, x, y);
            if (v != 0) {
                ASSERT_EQ(0x123456u, v) << "(" << x << ", " << y << ")";
                box = {
                    std::min(box.x1, x),
                    std::min(box.y1, y),
                    std::max(box.x2, x),
                    std::max(box.y2, y)};
            }
        }
    }
    EXPECT_EQ(glyph.box_h, box.y2 - box.y1 + 1);
    EXPECT_EQ(glyph.box_w, box.x2 - box.x1 + 1);
    EXPECT_EQ(3 + font->line_height - font->base_line - 1 - glyph.ofs_y, box.y2);
    EXPECT_EQ(2 + glyph.ofs_x, box.x1);
    lv_obj_delete(canvas);
    lv_draw_buf_destroy(buf);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts,
    TextOnCanvas,
    ::testing::Values(
        FontCase{"ark_regular_10", &lv_font_ark_regular_10},
        FontCase{"ark_regular_20", &lv_font_ark_regular_20},
        FontCase{"tiny5_8", &lv_font_tiny5_8},
        FontCase{"tiny_6", &lv_font_tiny_6}
    ),
    [](const ::testing::TestParamInfo<FontCase>& info) { return info.param.name; }
);

TEST_F(Screens, LongLabelWrapsInsideItsWidth) {
    lv_obj_t* root = test_back_main_root(back_display().screen());
    lv_obj_t* label = lv_label_create(root);
    lv_obj_set_width(label, 60);
    lv_label_set_text(label, "A long status line that cannot fit in sixty pixels");
    back_display().refresh();
    expect_display_picture("back_wrapped_label", back_display());
    // 10 characters of 6 pixels a line: "A long " "status " "line that " "cannot fit " ...
    EXPECT_EQ(60, lv_obj_get_width(label));
    EXPECT_GT(lv_obj_get_height(label), 10);
    EXPECT_EQ(0, lv_obj_get_height(label) % 10);
    const lv_area_t box = lit_box(back_display());
    EXPECT_LT(box.x2, 60);
    EXPECT_LT(box.y2, lv_obj_get_height(label));
    EXPECT_GE(box.y2, lv_obj_get_height(label) - 10);
}

// The back theme gives a plain object grey text and a label widget first the widget's style and
// then its own, so its text is white; a label in a plain object inherits the grey.
TEST_F(Screens, ThemeStylesApplyInTheirOrder) {
    lv_obj_t* root = test_back_main_root(back_display().screen());
    lv_obj_t* plain_label = lv_label_create(root);
    lv_label_set_text(plain_label, "grey");
    lv_obj_t* widget = test_label_widget_create(root);
    lv_obj_set_y(widget, 20);
    test_label_widget_set_text(widget, "white");
    back_display().refresh();
    expect_display_picture("back_theme_order", back_display());

    EXPECT_EQ(0xAAAAAAu, lv_color_to_u32(lv_obj_get_style_text_color(plain_label, 0)) & 0xFFFFFF);
    EXPECT_EQ(&lv_font_ark_regular_10, lv_obj_get_style_text_font(plain_label, 0));
    // The label widget carries "normal" from the widget row, then "focused" from its own row,
    // which takes precedence: later styles come first in the object's list.
    std::vector<lv_color_t> text_colours;
    for (uint32_t i = 0; i < widget->style_cnt; i++) {
        lv_style_value_t v;
        if (!widget->styles[i].is_local &&
            lv_style_get_prop(widget->styles[i].style, LV_STYLE_TEXT_COLOR, &v) == LV_RESULT_OK) {
            text_colours.push_back(v.color);
        }
    }
    ASSERT_EQ(2u, text_colours.size());
    EXPECT_EQ(0xFFFFFFu, lv_color_to_u32(text_colours[0]) & 0xFFFFFF);
    EXPECT_EQ(0xAAAAAAu, lv_color_to_u32(text_colours[1]) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, lv_color_to_u32(lv_obj_get_style_text_color(widget, 0)) & 0xFFFFFF);
    EXPECT_EQ(&lv_font_ark_regular_10, lv_obj_get_style_text_font(widget, 0));
    for (int32_t y = 0; y < 80; y++) {
        for (int32_t x = 0; x < 160; x++) {
            const uint32_t v = back_display().pixel(x, y);
            if (v != 0) {
                ASSERT_EQ(y < 10 ? 0xAAu : 0xFFu, v) << "(" << x << ", " << y << ")";
            }
        }
    }
}

} // namespace
