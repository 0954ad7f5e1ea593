// The widgets on the running GUI: canvas drawing blocks, rectangles and text, labels with
// formatted text and their theme colours, flex layouts, and the checks that stop the system.
#include "gui_test_support.h"

#include "canvas.h"
#include "flex_layout.h"
#include "label.h"
#include "storage_test_support.h"

#include "core/kovi_string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace gui_test;

namespace {

constexpr uint32_t kGreen = 0x008C14;

// Reads the canvas's own draw buffer rather than a display frame, so it sees drawing before any
// render; only the first three bytes are read, as blue, green, red.
uint32_t canvas_pixel(const Canvas* canvas, int32_t x, int32_t y) {
    const uint8_t* px = static_cast<const uint8_t*>(
        lv_draw_buf_goto_xy(canvas->draw_buf, static_cast<uint32_t>(x), static_cast<uint32_t>(y))
    );
    return (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
}

// Bounding box of the canvas pixels of one colour; x1 > x2 when there are none.
lv_area_t box_of(const Canvas* canvas, uint32_t colour) {
    // Starts inverted (x1 = 72 > x2 = -1), so the first match sets all four edges; with no match
    // the box is returned unchanged.
    lv_area_t box = {72, 16, -1, -1};
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            if (canvas_pixel(canvas, x, y) == colour) {
                box = {
                    std::min(box.x1, x),
                    std::min(box.y1, y),
                    std::max(box.x2, x),
                    std::max(box.y2, y)};
            }
        }
    }
    return box;
}

// A 72 x 16 canvas on the front display's Main root, as the updater makes it.
class GuiCanvas : public ::testing::Test {
  protected:
    void SetUp() override {
        // Allocation and free run under the GUI lock, as every widget call in these tests does
        // while the service thread runs.
        locked([&] { canvas = canvas_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), 72, 16); });
    }
    void TearDown() override {
        locked([&] { canvas_free(canvas); });
        // Lets the GUI thread render the screen without the canvas before the next test adds its
        // own.
        let_render();
    }
    Canvas* canvas = nullptr;
};

TEST_F(GuiCanvas, StartsWhiteOnOpaqueWithOnePixelLines) {
    EXPECT_EQ(0xFF, canvas->fill_color.r);
    EXPECT_EQ(0xFF, canvas->fill_color.g);
    EXPECT_EQ(0xFF, canvas->fill_color.b);
    EXPECT_EQ(0xFF, canvas->line_color.r);
    EXPECT_EQ(1, canvas->line_width);
    EXPECT_EQ(255, canvas->fill_opacity);
    EXPECT_EQ(255, canvas->line_opacity);
    EXPECT_EQ(0u, canvas->draw_nested);
    // The size is read only after forcing a layout pass on the canvas.
    locked([&] { lv_obj_update_layout(&canvas->base.base); });
    EXPECT_EQ(72, lv_obj_get_width(&canvas->base.base));
    EXPECT_EQ(16, lv_obj_get_height(&canvas->base.base));
}

TEST_F(GuiCanvas, TextAtSixteenZeroStartsAtColumnThirtyTwo) {
    locked([&] {
        canvas_draw_begin(canvas);
        canvas_draw_text(canvas, 16, 0, "1%");
        canvas_draw_end(canvas);
    });
    lv_font_glyph_dsc_t one;
    ASSERT_TRUE(lv_font_get_glyph_dsc(lv_theme_get_font_normal(&canvas->base.base), &one, '1', '%')
    );
    // The expected left edge is 32 plus the first glyph's own x offset, so the check holds
    // whatever blank columns the font puts before '1'.
    const lv_area_t text = box_of(canvas, 0xFFFFFF);
    EXPECT_EQ(32 + one.ofs_x, text.x1);
    EXPECT_GE(text.y1, 0);
    EXPECT_LE(text.y2, 6); // within the 7-pixel line of the front theme's normal font
}

TEST_F(GuiCanvas, AOneColumnRectangleCoversRowsSevenToFourteen) {
    locked([&] {
        canvas_set_fill_color(canvas, color_hex_to_rgb(kGreen));
        canvas_set_line_color(canvas, color_hex_to_rgb(kGreen));
        canvas_draw_begin(canvas);
        // Width 1 and height 8 from (1, 7) turn only column 1, rows 7 to 14, green; every other
        // pixel must stay 0.
        canvas_draw_rect(canvas, 1, 7, 1, 8, true);
        canvas_draw_end(canvas);
    });
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            const bool inside = x == 1 && y >= 7 && y <= 14;
            ASSERT_EQ(inside ? kGreen : 0u, canvas_pixel(canvas, x, y))
                << "(" << x << ", " << y << ")";
        }
    }
}

// An unfilled rectangle is only its border, in the line colour; its inside stays as it was.
TEST_F(GuiCanvas, AnUnfilledRectangleIsItsBorder) {
    locked([&] {
        canvas_set_line_color(canvas, color_hex_to_rgb(kGreen));
        canvas_set_line_width(canvas, 2);
        canvas_draw_begin(canvas);
        // A 10 x 8 rectangle at (10, 2) covers columns 10 to 19 and rows 2 to 9. With line width
        // 2, the border is columns 10-11 and 18-19 and rows 2-3 and 8-9, and columns 12 to 17 of
        // rows 4 to 7 stay black.
        canvas_draw_rect(canvas, 10, 2, 10, 8, false);
        canvas_draw_end(canvas);
    });
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            const bool inside = x >= 10 && x <= 19 && y >= 2 && y <= 9;
            const bool border = inside && (x <= 11 || x >= 18 || y <= 3 || y >= 8);
            ASSERT_EQ(border ? kGreen : 0u, canvas_pixel(canvas, x, y))
                << "(" << x << ", " << y << ")";
        }
    }
}

TEST_F(GuiCanvas, NestedBlocksRenderOnlyAtTheOutermostEnd) {
    // The lock is taken by hand rather than through locked(), so the draw_nested checks run
    // between the two ends while the lock is still held.
    gui_lock(gui());
    canvas_draw_begin(canvas);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 0, 0, 4, 4, true);
    canvas_draw_end(canvas);
    // After one end of two, the counter is 1 and pixel (1, 1) is still 0: the rectangle is not yet
    // in the buffer.
    EXPECT_EQ(1u, canvas->draw_nested);
    EXPECT_EQ(0u, canvas_pixel(canvas, 1, 1));
    canvas_draw_end(canvas);
    EXPECT_EQ(0u, canvas->draw_nested);
    // The outer end puts the rectangle, in the default white fill, into the buffer.
    EXPECT_EQ(0xFFFFFFu, canvas_pixel(canvas, 1, 1));
    gui_unlock(gui());
}

// A cleared canvas with an empty drawing block reaches the display black.
TEST_F(GuiCanvas, ClearThenAnEmptyBlockShowsBlack) {
    locked([&] {
        canvas_draw_begin(canvas);
        // Fills the whole canvas white first, so a black frame afterwards can only come from the
        // clear.
        canvas_draw_rect(canvas, 0, 0, 72, 16, true);
        canvas_draw_end(canvas);
    });
    let_render();
    ASSERT_FALSE(front_sink().frames.empty());
    // (40, 8) lies inside the 72 x 16 canvas, which sits at the display's origin.
    EXPECT_EQ(0xFFFFFFu, front_pixel(front_sink().frames.back(), 40, 8));
    // The frame count before the clear, so the checks below read a frame rendered after it.
    const size_t before = front_sink().frames.size();
    locked([&] {
        canvas_clear(canvas);
        canvas_draw_begin(canvas);
        canvas_draw_end(canvas);
    });
    let_render();
    ASSERT_GT(front_sink().frames.size(), before);
    const Frame& frame = front_sink().frames.back();
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            ASSERT_EQ(0u, front_pixel(frame, x, y)) << "(" << x << ", " << y << ")";
        }
    }
}

// A canvas away from the display's corner is cleared whole all the same.
TEST_F(GuiCanvas, ClearReachesEveryPixelWhereverTheCanvasSits) {
    locked([&] {
        // The canvas is moved to (30, 4) on its parent, so its screen coordinates no longer match
        // its buffer coordinates.
        lv_obj_set_pos(&canvas->base.base, 30, 4);
        lv_obj_update_layout(&canvas->base.base);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 72, 16, true);
        canvas_draw_end(canvas);
        canvas_clear(canvas);
    });
    // box_of returns x1 > x2 only when no white pixel is left in the buffer.
    EXPECT_GT(box_of(canvas, 0xFFFFFF).x1, box_of(canvas, 0xFFFFFF).x2);
}

// ---- Labels ------------------------------------------------------------------------------------

class GuiLabel : public ::testing::Test {
  protected:
    void TearDown() override {
        locked([&] {
            // The label is null when a test never allocated one.
            if (label != nullptr) {
                label_free(label);
            }
        });
        let_render();
    }
    Label* label = nullptr;
};

TEST_F(GuiLabel, FormatsPercentSignsAndShowsItsOwnCopy) {
    locked([&] {
        label = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
        // %% yields a single percent sign, so 42 gives "Update progress: 42%".
        label_set_text_fmt(label, "Update progress: %d%%", 42);
    });
    EXPECT_STREQ("Update progress: 42%", kovi_string_get_cstr(label->text));
    // The inner label shows the widget's string itself.
    EXPECT_EQ(kovi_string_get_cstr(label->text), lv_label_get_text(label->label));
    char text[] = "Writing";
    locked([&] { label_set_text(label, text); });
    // Changing the caller's buffer after the call leaves the shown text as "Writing", so
    // label_set_text shows its own copy.
    text[0] = 'X';
    EXPECT_STREQ("Writing", lv_label_get_text(label->label));
}

struct LabelColourCase {
    const char* name;
    GuiDisplayId display;
    uint32_t text; // 0xRRGGBB, or the luminance on the back display
};

class GuiLabelColour : public GuiLabel, public ::testing::WithParamInterface<LabelColourCase> {};

// A label widget is white on both displays; a plain graphics label on the back display's Main
// root takes the root's grey.
TEST_P(GuiLabelColour, FollowsTheDisplaysTheme) {
    const LabelColourCase& c = GetParam();
    lv_obj_t* plain = nullptr;
    locked([&] {
        label = label_alloc(root(GuiLayerIdMain, c.display));
        label_set_text(label, "Hi");
        if (c.display == GuiDisplayIdBack) {
            // A raw graphics label on the same root, placed 40 rows down so its pixels cannot mix
            // with the widget label's in rows 0 to 9.
            plain = lv_label_create(&root(GuiLayerIdMain, c.display)->base);
            lv_obj_set_y(plain, 40);
            lv_label_set_text(plain, "Hi");
        }
    });
    let_render();
    FrameSink& sink = c.display == GuiDisplayIdBack ? back_sink() : front_sink();
    ASSERT_FALSE(sink.frames.empty());
    const Frame& frame = sink.frames.back();
    bool lit = false;
    // Only the top-left 20 x 10 area, where "Hi" is drawn, is scanned; every lit pixel in it must
    // be the case's colour, and at least one must be lit.
    for (int32_t y = 0; y < 10; y++) {
        for (int32_t x = 0; x < 20; x++) {
            const uint32_t v =
                c.display == GuiDisplayIdBack ? back_pixel(frame, x, y) : front_pixel(frame, x, y);
            if (v != 0) {
                ASSERT_EQ(c.text, v) << "(" << x << ", " << y << ")";
                lit = true;
            }
        }
    }
    EXPECT_TRUE(lit);
    if (plain != nullptr) {
        bool grey = false;
        for (int32_t y = 40; y < 50; y++) {
            for (int32_t x = 0; x < 20; x++) {
                const uint32_t v = back_pixel(frame, x, y);
                // On the back display, 0xAA is the grey luminance expected from the root's style;
                // anything else fails.
                ASSERT_TRUE(v == 0 || v == 0xAA) << "(" << x << ", " << y << ") " << v;
                grey |= v == 0xAA;
            }
        }
        EXPECT_TRUE(grey);
        // Deleted here because TearDown frees only the widget label.
        locked([&] { lv_obj_delete(plain); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Displays,
    GuiLabelColour,
    ::testing::Values(
        LabelColourCase{"Back", GuiDisplayIdBack, 0xFF},
        LabelColourCase{"Front", GuiDisplayIdFront, 0xFFFFFF}
    ),
    [](const ::testing::TestParamInfo<LabelColourCase>& info) { return info.param.name; }
);

// ---- Flex layouts ------------------------------------------------------------------------------

struct FlexCase {
    const char* name;
    FlexLayoutType type;
    // A positive value is the exact size expected across the flow; -1 means the label keeps its
    // text's size.
    int32_t width;  // of each label, -1: its text's
    int32_t height; // of each label, -1: its text's
};

class GuiFlex : public ::testing::TestWithParam<FlexCase> {};

TEST_P(GuiFlex, ChildrenSpanTheLayoutAcrossItsFlow) {
    const FlexCase& c = GetParam();
    FlexLayout* flex = nullptr;
    Label* labels[2] = {};
    locked([&] {
        flex = flex_layout_alloc(root(GuiLayerIdMain, GuiDisplayIdBack), c.type);
        // The base getter must return the base embedded in the layout.
        EXPECT_EQ(&flex->base, flex_layout_get_base(flex));
        EXPECT_EQ(
            static_cast<int>(c.type), lv_obj_get_style_flex_flow(&flex->base.base, LV_PART_MAIN)
        );
        for (Label*& l : labels) {
            l = label_alloc(flex_layout_get_base(flex));
            label_set_text(l, "ab");
        }
        // The layout is computed now, so the sizes and coordinates read below are final.
        lv_obj_update_layout(&flex->base.base);
    });
    for (Label* l : labels) {
        const lv_obj_t* obj = &l->base.base;
        if (c.width > 0) {
            // Across the flow each label spans the layout: 148 wide in a column, 80 high in a row.
            EXPECT_EQ(c.width, lv_obj_get_width(obj));
        } else {
            // Along a row, each label only takes its text's width, which stays under the root's
            // 148 columns.
            EXPECT_LT(lv_obj_get_width(obj), 148);
        }
        if (c.height > 0) {
            EXPECT_EQ(c.height, lv_obj_get_height(obj));
        } else {
            // A label sized by its text is 10 rows high, one line of "ab" on the back display.
            EXPECT_EQ(10, lv_obj_get_height(obj));
        }
    }
    // The second label follows the first along the flow.
    if (c.type == FlexLayoutTypeColumn) {
        // There is no gap between labels: the second starts one past the first's last row or
        // column.
        EXPECT_EQ(labels[0]->base.base.coords.y2 + 1, labels[1]->base.base.coords.y1);
    } else {
        EXPECT_EQ(labels[0]->base.base.coords.x2 + 1, labels[1]->base.base.coords.x1);
    }
    // Freeing the layout takes its labels with it.
    locked([&] { flex_layout_free(flex); });
    // Lets the GUI thread render the screen without the layout before the next case.
    let_render();
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    GuiFlex,
    ::testing::Values(
        FlexCase{"Column", FlexLayoutTypeColumn, 148, -1},
        FlexCase{"Row", FlexLayoutTypeRow, -1, 80}
    ),
    [](const ::testing::TestParamInfo<FlexCase>& info) { return info.param.name; }
);

// ---- Misuse ------------------------------------------------------------------------------------

struct WidgetMisuseCase {
    const char* name;
    void (*misuse)();
};

class GuiWidgetMisuseDeathTest : public ::testing::TestWithParam<WidgetMisuseCase> {};

// Each misuse case makes its own canvas, which is never freed because the child process halts
// first.
Canvas* front_canvas() {
    return canvas_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), 72, 16);
}

TEST_P(GuiWidgetMisuseDeathTest, StopsTheSystem) {
    // The threadsafe style re-runs the test program for the child, so the GUI service and its
    // thread are started afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child logs to stderr so the check message can be matched, takes the GUI lock as a widget
    // caller would, and then misuses the API. It must exit with kHaltExitCode and print
    // "kovi_check failed".
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            gui_lock(gui());
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::HasSubstr("kovi_check failed")
    );
}

INSTANTIATE_TEST_SUITE_P(
    Checks,
    GuiWidgetMisuseDeathTest,
    ::testing::Values(
        WidgetMisuseCase{
            "RectBeforeBegin", [] { canvas_draw_rect(front_canvas(), 1, 7, 1, 8, true); }},
        WidgetMisuseCase{"TextBeforeBegin", [] { canvas_draw_text(front_canvas(), 0, 0, "x"); }},
        WidgetMisuseCase{"EndWithoutBegin", [] { canvas_draw_end(front_canvas()); }},
        WidgetMisuseCase{
            "NullText",
            [] {
                // The drawing block is begun, so the null text is the only misuse in this case.
                Canvas* c = front_canvas();
                canvas_draw_begin(c);
                canvas_draw_text(c, 0, 0, nullptr);
            }},
        WidgetMisuseCase{
            "ZeroCanvasWidth",
            [] { canvas_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), 0, 16); }},
        WidgetMisuseCase{
            "ZeroCanvasHeight",
            [] { canvas_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), 72, 0); }},
        WidgetMisuseCase{"NullCanvasParent", [] { canvas_alloc(nullptr, 72, 16); }},
        WidgetMisuseCase{
            "FlexTypeMax",
            [] { flex_layout_alloc(root(GuiLayerIdMain, GuiDisplayIdBack), FlexLayoutTypeMax); }},
        WidgetMisuseCase{"NullFlexParent", [] { flex_layout_alloc(nullptr, FlexLayoutTypeRow); }},
        WidgetMisuseCase{"NullLabelParent", [] { label_alloc(nullptr); }},
        WidgetMisuseCase{
            "NullLabelText",
            [] { label_set_text(label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack)), nullptr); }},
        WidgetMisuseCase{
            "NullLabelFormat",
            [] {
                const char* fmt = nullptr;
                label_set_text_fmt(label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack)), fmt);
            }}
    ),
    [](const ::testing::TestParamInfo<WidgetMisuseCase>& info) { return info.param.name; }
);

} // namespace
