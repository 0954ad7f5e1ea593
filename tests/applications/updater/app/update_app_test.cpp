// The updater application's screens on the GUI service: the real screens and progress callback
// against the GUI tests' reference pictures of the starting, progress, completed and error
// screens, the texts of every kind of report, and the bar's geometry at its edge percentages.

#include "update_app_i.h"

#include "gui_test_support.h"
#include "picture_compare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace gui_test;

namespace {

constexpr uint32_t kGreen = 0x008C14;
constexpr uint32_t kRed = 0x8C000A;

class UpdaterScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        // calloc zeroes the whole struct, so every widget pointer starts null before
        // updater_build_screens fills them; only gui is set by hand.
        app_ = static_cast<Updater*>(std::calloc(1, sizeof(Updater)));
        app_->gui = gui();
        updater_build_screens(app_);
        // Rendering after building, and after each report, leaves a frame of the current state in
        // both sinks.
        let_render();
    }
    void TearDown() override {
        updater_free_screens(app_);
        let_render();
        std::free(app_);
    }

    void report(const char* status, uint8_t percent, bool failed) {
        updater_task_on_progress(status, percent, failed, app_);
        let_render();
    }

    static void expect_screens(const std::string& state) {
        const kovi_test::PictureDirs dirs{KOVI_GUI_REFERENCE_DIR, KOVI_UPDATER_ACTUAL_DIR};
        // The last captured frame is the one compared; an empty sink stops the test here instead
        // of reading from an empty list.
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
        // The front frame is 72 by 16 pixels, three bytes each, so its stride is 216.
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

    std::string stage_text() const { return lv_label_get_text(app_->stage_label->label); }
    std::string progress_text() const { return lv_label_get_text(app_->progress_label->label); }

    Updater* app_ = nullptr;
};

TEST_F(UpdaterScreens, StartWithTheWaitingTexts) {
    EXPECT_EQ(stage_text(), "Updater is starting...");
    EXPECT_EQ(progress_text(), "Waiting for update...");
    expect_screens("starting");
}

TEST_F(UpdaterScreens, EachReportSetsBothLinesAndTheBar) {
    struct Case {
        const char* status;
        uint8_t percent;
        bool failed;
        const char* stage;
        const char* progress;
        const char* reference; // pictures of the GUI tests, or null
    };
    // A null status shows as "Unknown stage", or as "Unknown error" when failed. A failure
    // prefixes "Error: " and switches the second line to "Failed at N%".
    const Case cases[] = {
        {"Writing firmware", 42, false, "Writing firmware", "Update progress: 42%", "progress"},
        {"Restarting...", 100, false, "Restarting...", "Update progress: 100%", "completed"},
        {"CRC mismatch\n#[2-57]",
         57,
         true,
         "Error: CRC mismatch\n#[2-57]",
         "Failed at 57%",
         "error"},
        {nullptr, 5, false, "Unknown stage", "Update progress: 5%", nullptr},
        {nullptr, 0, true, "Error: Unknown error", "Failed at 0%", nullptr},
    };
    // All reports go to one app in order, so each case starts from the screens the one before it
    // left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        report(c.status, c.percent, c.failed);
        EXPECT_EQ(stage_text(), c.stage);
        EXPECT_EQ(progress_text(), c.progress);
        if (c.reference != nullptr) {
            expect_screens(c.reference);
        }
    }
}

TEST_F(UpdaterScreens, BarCoversColumnsOneToWidthWithCornersCutOnceWide) {
    struct Case {
        uint8_t percent;
        bool failed;
        int32_t width; // percent × 70 ÷ 100
        bool corners_cut;
    };
    // Integer division gives the widths: 1% gives 0, so nothing is drawn; 3% gives 210/100 = 2 and
    // 5% gives 3. Corners are cut at width 3 but not at width 2.
    const Case cases[] = {
        {0, false, 0, false},
        {1, false, 0, false},
        {3, false, 2, false},
        {5, true, 3, true},
        {99, false, 69, true},
        {100, false, 70, true},
        {100, true, 70, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.percent} << (c.failed ? " failed" : ""));
        report("Writing flash", c.percent, c.failed);
        const Frame& frame = front_sink().frames.back();
        const uint32_t colour = c.failed ? kRed : kGreen;
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 72; x++) {
                // The bar fills rows 7 to 14 from column 1 to width; the cut corners are its first
                // and last columns on the top and bottom rows.
                const bool in_bar = x >= 1 && x <= c.width && y >= 7 && y <= 14;
                const bool corner =
                    c.corners_cut && (x == 1 || x == c.width) && (y == 7 || y == 14);
                const uint32_t pixel = front_pixel(frame, x, y);
                if (in_bar && !corner) {
                    ASSERT_EQ(pixel, colour) << "(" << x << ", " << y << ")";
                } else {
                    // Every pixel outside the bar must differ from the bar colour, so a bar one
                    // column too wide or a corner left uncut fails.
                    ASSERT_NE(pixel, colour) << "(" << x << ", " << y << ")";
                }
            }
        }
    }
}

} // namespace
