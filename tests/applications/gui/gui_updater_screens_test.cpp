// The updater's two screens built through the GUI's own API, as the updater builds and redraws
// them: reference screenshots of both displays for the starting, progress, completed and error
// screens, each also checked pixel by pixel (text colour and place, bar geometry).
#include "gui_test_support.h"

#include "canvas.h"
#include "flex_layout.h"
#include "label.h"
#include "lv_fonts.h"
#include "picture_compare.h"

#include <gtest/gtest.h>

#include <string>

using namespace gui_test;

namespace {

constexpr uint32_t kGreen = 0x008C14;
constexpr uint32_t kRed = 0x8C000A;
constexpr uint32_t kWhite = 0xFFFFFF;

// The updater's screens: a column layout with the stage and progress labels on the back
// display's Main root, and a 72 x 16 canvas on the front display's.
struct UpdaterScreens {
    FlexLayout* flex = nullptr;
    Label* stage_label = nullptr;
    Label* progress_label = nullptr;
    Canvas* canvas = nullptr;

    void build() {
        locked([&] {
            GuiLayer* layer = gui_get_layer(gui(), GuiLayerIdMain);
            flex = flex_layout_alloc(
                gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn
            );
            stage_label = label_alloc(flex_layout_get_base(flex));
            label_set_text(stage_label, "Updater is starting...");
            progress_label = label_alloc(flex_layout_get_base(flex));
            label_set_text(progress_label, "Waiting for update...");
            canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
        });
    }

    // One progress report: both labels, then the bar with cut corners and the percentage.
    void report(const char* status, int percent, bool failed) {
        const std::string text = std::to_string(percent) + "%";
        locked([&] {
            if (failed) {
                label_set_text_fmt(stage_label, "Error: %s", status);
                label_set_text_fmt(progress_label, "Failed at %d%%", percent);
            } else {
                label_set_text_fmt(stage_label, "%s", status);
                label_set_text_fmt(progress_label, "Update progress: %d%%", percent);
            }
            canvas_draw_begin(canvas);
            canvas_clear(canvas);
            const Color bar = color_hex_to_rgb(failed ? kRed : kGreen);
            canvas_set_fill_color(canvas, bar);
            canvas_set_line_color(canvas, bar);
            canvas_set_line_width(canvas, 1);
            const int32_t w = percent * 70 / 100;
            if (w == 1 || w == 2) {
                canvas_draw_rect(canvas, 1, 7, w, 8, true);
            } else if (w > 2) {
                canvas_draw_rect(canvas, 2, 7, w - 2, 8, true);
                canvas_draw_rect(canvas, 1, 8, w, 6, true);
            }
            canvas_set_fill_color(canvas, color_hex_to_rgb(kWhite));
            canvas_draw_text(canvas, 16, 0, text.c_str());
            canvas_draw_end(canvas);
        });
    }

    void free() {
        locked([&] {
            label_free(stage_label);
            label_free(progress_label);
            flex_layout_free(flex);
            canvas_free(canvas);
        });
        let_render();
    }
};

void expect_screens(const std::string& state) {
    const kovi_test::PictureDirs dirs{KOVI_GUI_REFERENCE_DIR, KOVI_GUI_ACTUAL_DIR};
    ASSERT_FALSE(back_sink().frames.empty());
    ASSERT_FALSE(front_sink().frames.empty());
    kovi_test::expect_picture(
        dirs,
        "back_" + state,
        back_sink().frames.back().data(),
        kBackWidth,
        kBackHeight,
        kBackWidth,
        kovi_test::PictureFormat::Grey
    );
    kovi_test::expect_picture(
        dirs,
        "front_" + state,
        front_sink().frames.back().data(),
        72,
        16,
        72 * 3,
        kovi_test::PictureFormat::Bgr
    );
}

// Rows of the back frame that hold lit pixels, as [first, last]; every lit pixel is white and
// inside the Main root's 148 columns.
std::pair<int32_t, int32_t> white_text_rows(const Frame& frame) {
    int32_t first = kBackHeight;
    int32_t last = -1;
    for (int32_t y = 0; y < kBackHeight; y++) {
        for (int32_t x = 0; x < kBackWidth; x++) {
            const uint32_t v = back_pixel(frame, x, y);
            if (v == 0) {
                continue;
            }
            EXPECT_EQ(0xFFu, v) << "(" << x << ", " << y << ")";
            EXPECT_LT(x, 148) << "(" << x << ", " << y << ")";
            first = std::min(first, y);
            last = std::max(last, y);
        }
    }
    return {first, last};
}

bool row_band_lit(const Frame& frame, int32_t y1, int32_t y2) {
    for (int32_t y = y1; y <= y2; y++) {
        for (int32_t x = 0; x < kBackWidth; x++) {
            if (back_pixel(frame, x, y) != 0) {
                return true;
            }
        }
    }
    return false;
}

// The front frame: the bar over columns 1..w and rows 7..14 in its colour without its four
// corners when it is wider than 2, white text whose first glyph starts at x = 32 within the top
// seven rows, and black everywhere else.
void expect_front(const Frame& frame, int percent, bool failed) {
    const int32_t w = percent * 70 / 100;
    const uint32_t bar = failed ? kRed : kGreen;
    lv_area_t text = {72, 16, -1, -1};
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            const bool in_bar = x >= 1 && x <= w && y >= 7 && y <= 14;
            const bool corner = w > 2 && (x == 1 || x == w) && (y == 7 || y == 14);
            const uint32_t v = front_pixel(frame, x, y);
            if (in_bar && !corner) {
                ASSERT_EQ(bar, v) << "(" << x << ", " << y << ")";
            } else {
                ASSERT_TRUE(v == 0 || v == kWhite) << "(" << x << ", " << y << ") " << v;
            }
            if (v == kWhite) {
                text = {
                    std::min(text.x1, x),
                    std::min(text.y1, y),
                    std::max(text.x2, x),
                    std::max(text.y2, y)};
            }
        }
    }
    const std::string digits = std::to_string(percent);
    lv_font_glyph_dsc_t first;
    ASSERT_TRUE(lv_font_get_glyph_dsc(
        &lv_font_tiny5_8, &first, static_cast<uint32_t>(digits[0]), static_cast<uint32_t>(digits[1])
    ));
    EXPECT_EQ(32 + first.ofs_x, text.x1);
    EXPECT_GE(text.y1, 0);
    EXPECT_LE(text.y2, 6);
}

class GuiUpdaterScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        screens.build();
        let_render();
    }
    void TearDown() override { screens.free(); }
    UpdaterScreens screens;
};

TEST_F(GuiUpdaterScreens, Starting) {
    expect_screens("starting");
    // Two lines of white text: "Updater is starting..." on rows 0-9, "Waiting for update..." on
    // rows 10-19; the front display is black.
    const auto rows = white_text_rows(back_sink().frames.back());
    EXPECT_LE(rows.first, 2);
    EXPECT_LE(rows.second, 19);
    EXPECT_TRUE(row_band_lit(back_sink().frames.back(), 10, 19));
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) {
            ASSERT_EQ(0u, front_pixel(front_sink().frames.back(), x, y))
                << "(" << x << ", " << y << ")";
        }
    }
}

TEST_F(GuiUpdaterScreens, Progress) {
    screens.report("Writing firmware", 42, false);
    let_render();
    expect_screens("progress");
    EXPECT_STREQ("Writing firmware", lv_label_get_text(screens.stage_label->label));
    EXPECT_STREQ("Update progress: 42%", lv_label_get_text(screens.progress_label->label));
    const auto rows = white_text_rows(back_sink().frames.back());
    EXPECT_LE(rows.second, 19);
    EXPECT_TRUE(row_band_lit(back_sink().frames.back(), 0, 9));
    EXPECT_TRUE(row_band_lit(back_sink().frames.back(), 10, 19));
    expect_front(front_sink().frames.back(), 42, false);
}

TEST_F(GuiUpdaterScreens, Completed) {
    screens.report("Restarting...", 100, false);
    let_render();
    expect_screens("completed");
    EXPECT_STREQ("Update progress: 100%", lv_label_get_text(screens.progress_label->label));
    EXPECT_LE(white_text_rows(back_sink().frames.back()).second, 19);
    expect_front(front_sink().frames.back(), 100, false);
}

// An error's status carries a second line: the stage label grows to two lines and the progress
// label moves down below it.
TEST_F(GuiUpdaterScreens, Error) {
    screens.report("CRC mismatch\n#[2-57]", 57, true);
    let_render();
    expect_screens("error");
    EXPECT_STREQ("Error: CRC mismatch\n#[2-57]", lv_label_get_text(screens.stage_label->label));
    EXPECT_STREQ("Failed at 57%", lv_label_get_text(screens.progress_label->label));
    EXPECT_EQ(20, lv_obj_get_height(&screens.stage_label->base.base));
    EXPECT_EQ(20, screens.progress_label->base.base.coords.y1);
    const auto rows = white_text_rows(back_sink().frames.back());
    EXPECT_LE(rows.second, 29);
    EXPECT_TRUE(row_band_lit(back_sink().frames.back(), 20, 29));
    expect_front(front_sink().frames.back(), 57, true);
}

class GuiUpdaterBar : public GuiUpdaterScreens, public ::testing::WithParamInterface<int> {};

// 1 % draws no bar, 3 % one rectangle two columns wide, more a bar with cut corners.
TEST_P(GuiUpdaterBar, FollowsThePercentage) {
    screens.report("Writing firmware", GetParam(), false);
    let_render();
    expect_front(front_sink().frames.back(), GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Percentages, GuiUpdaterBar, ::testing::Values(1, 3, 4, 99));

} // namespace
