// The GUI service on the simulated core and kernel, its thread started as the start-up table
// starts it: layers and their roots, frames reaching the display services whole, the log bridge,
// input routing and the checks that stop the system.
#include "gui_test_support.h"

#include "flex_layout.h"
#include "label.h"
#include "storage_test_support.h"

#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui_test;

namespace {

// Reads a widget pointer as the LVGL object at the same address, so LVGL calls can be made on
// widgets and layer roots.
lv_obj_t* obj_of(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

// ---- Layers ------------------------------------------------------------------------------------

TEST(GuiLayers, EachIdAnswersTheSameLayerRecord) {
    // Walks every id from System up to, but not including, Max. Asking twice must give the same
    // pointer, and that pointer must be the record in gui()->layers at the same index.
    for (int id = GuiLayerIdSystem; id < GuiLayerIdMax; id++) {
        GuiLayer* layer = gui_get_layer(gui(), static_cast<GuiLayerId>(id));
        EXPECT_EQ(layer, gui_get_layer(gui(), static_cast<GuiLayerId>(id)));
        EXPECT_EQ(&gui()->layers[id], layer);
    }
}

// Pairs one layer with one display. It names the LVGL getter whose object the layer's root on that
// display must be.
struct RootCase {
    const char* name;
    GuiLayerId layer;
    GuiDisplayId display;
    lv_obj_t* (*expected)(lv_display_t*); // null: the back display's own Main root
};

class GuiLayerRoots : public ::testing::TestWithParam<RootCase> {};

// Every root must belong to its display and must not scroll. Pairs with a getter must match that
// getter's object exactly. Only the back display's Main root falls through to the checks on its
// layout.
TEST_P(GuiLayerRoots, AreTheDisplaysLayersAndNeverScroll) {
    const RootCase& c = GetParam();
    lv_display_t* disp = gui()->displays[c.display].lv_display;
    lv_obj_t* obj = obj_of(root(c.layer, c.display));
    ASSERT_NE(nullptr, obj);
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    EXPECT_EQ(disp, lv_obj_get_display(obj));
    if (c.expected != nullptr) {
        EXPECT_EQ(c.expected(disp), obj);
        return;
    }
    // The back display's Main root: a plain object on the active screen, 12 columns narrower,
    // at its top-left corner, with the back theme's grey text.
    locked([&] { lv_obj_update_layout(obj); });
    EXPECT_EQ(lv_display_get_screen_active(disp), lv_obj_get_parent(obj));
    EXPECT_TRUE(lv_obj_check_type(obj, &lv_obj_class));
    // The back display is 160 columns wide, so 160 - 12 = 148. The full 80 rows are kept.
    EXPECT_EQ(148, lv_obj_get_width(obj));
    EXPECT_EQ(80, lv_obj_get_height(obj));
    EXPECT_EQ(0, obj->coords.x1);
    EXPECT_EQ(0, obj->coords.y1);
    // Masking with 0xFFFFFF drops the top byte of the 32-bit colour, so only red, green and blue
    // are compared.
    EXPECT_EQ(
        0xAAAAAAu, lv_color_to_u32(lv_obj_get_style_text_color(obj, LV_PART_MAIN)) & 0xFFFFFF
    );
}

// The last argument turns each case's name into the test name's suffix, for example
// Pairs/GuiLayerRoots.AreTheDisplaysLayersAndNeverScroll/MainBack.
INSTANTIATE_TEST_SUITE_P(
    Pairs,
    GuiLayerRoots,
    ::testing::Values(
        RootCase{"SystemFront", GuiLayerIdSystem, GuiDisplayIdFront, lv_display_get_layer_sys},
        RootCase{"SystemBack", GuiLayerIdSystem, GuiDisplayIdBack, lv_display_get_layer_sys},
        RootCase{"TopFront", GuiLayerIdTop, GuiDisplayIdFront, lv_display_get_layer_top},
        RootCase{"TopBack", GuiLayerIdTop, GuiDisplayIdBack, lv_display_get_layer_top},
        RootCase{"MainFront", GuiLayerIdMain, GuiDisplayIdFront, lv_display_get_screen_active},
        RootCase{"MainBack", GuiLayerIdMain, GuiDisplayIdBack, nullptr},
        RootCase{"BottomFront", GuiLayerIdBottom, GuiDisplayIdFront, lv_display_get_layer_bottom},
        RootCase{"BottomBack", GuiLayerIdBottom, GuiDisplayIdBack, lv_display_get_layer_bottom}
    ),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; }
);

// Each display's resolution and colour format must match its row. Its draw buffer must hold at
// least one whole frame.
TEST(GuiDisplays, AreFullFrameDirectModeDisplaysOfTheirFormats) {
    struct Case {
        GuiDisplayId id;
        int32_t width;
        int32_t height;
        lv_color_format_t format;
    };
    for (const Case& c :
         {Case{GuiDisplayIdFront, 72, 16, LV_COLOR_FORMAT_RGB888},
          Case{GuiDisplayIdBack, 160, 80, LV_COLOR_FORMAT_L8}}) {
        const GuiDisplay& d = gui()->displays[c.id];
        EXPECT_EQ(c.width, lv_display_get_horizontal_resolution(d.lv_display));
        EXPECT_EQ(c.height, lv_display_get_vertical_resolution(d.lv_display));
        EXPECT_EQ(c.format, lv_display_get_color_format(d.lv_display));
        // The user data points back at the GuiDisplay record, so code that only has the lv_display
        // can reach the service's record.
        EXPECT_EQ(&d, lv_display_get_user_data(d.lv_display));
        // For the back display this is 160 * 80 * 1 = 12800 bytes. For the front display it is 72
        // * 16 * 3 = 3456 bytes.
        EXPECT_GE(
            memmgr_heap_get_usable_size(d.draw_buffer),
            static_cast<size_t>(c.width * c.height * lv_color_format_get_size(c.format))
        );
    }
}

// ---- Frames ------------------------------------------------------------------------------------

// Two labels on the back display's Main root, one at the top and one at the bottom.
class GuiFrames : public ::testing::Test {
  protected:
    // The labels are made under the lock and rendered once. The frame count is noted after that,
    // so new_frames() counts only the frames a test causes.
    void SetUp() override {
        locked([&] {
            top = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
            label_set_text(top, "top");
            bottom = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
            // Aligning the second label to the bottom-left keeps the two labels in separate rows,
            // which rows_lit can tell apart.
            lv_obj_align(&bottom->base.base, LV_ALIGN_BOTTOM_LEFT, 0, 0);
            label_set_text(bottom, "bottom");
        });
        let_render();
        frames_before = back_sink().frames.size();
    }
    // Both labels are freed and the removal rendered, so this test's labels do not stay on the
    // shared back display.
    void TearDown() override {
        locked([&] {
            label_free(top);
            label_free(bottom);
        });
        let_render();
    }

    size_t new_frames() const { return back_sink().frames.size() - frames_before; }

    Label* top = nullptr;
    Label* bottom = nullptr;
    size_t frames_before = 0;
};

// Whether anything is lit in rows [y1, y2] of a back frame.
bool rows_lit(const Frame& frame, int32_t y1, int32_t y2) {
    // Both row bounds are inclusive. The scan stops at the first pixel that is not zero.
    for (int32_t y = y1; y <= y2; y++) {
        for (int32_t x = 0; x < kBackWidth; x++) {
            if (back_pixel(frame, x, y) != 0) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(GuiFrames, NothingChangedNothingFlushed) {
    // Nothing was invalidated, so however long the rendering runs, no frame may reach the sink.
    let_render(100);
    EXPECT_EQ(0u, new_frames());
}

TEST_F(GuiFrames, AOneLabelChangeReachesTheDisplayAsAWholeFrame) {
    locked([&] { label_set_text(top, "TOP"); });
    let_render();
    ASSERT_EQ(1u, new_frames());
    const Frame& frame = back_sink().frames.back();
    // 12800 = 160 * 80 at one byte per L8 pixel: the whole frame, not just the changed label's
    // area.
    EXPECT_EQ(size_t{12800}, frame.size());
    // The sink receives the display's own draw buffer pointer.
    EXPECT_EQ(gui()->displays[GuiDisplayIdBack].draw_buffer, back_sink().last_pointer);
    // The unchanged label is in the frame too.
    EXPECT_TRUE(rows_lit(frame, 0, 9));
    EXPECT_TRUE(rows_lit(frame, 70, 79));
}

// Changing both labels leaves two invalid areas. Each area gives its own flush, and each flush
// still carries all 12800 bytes.
TEST_F(GuiFrames, TwoInvalidAreasGiveTwoFlushesOfTheWholeFrame) {
    locked([&] {
        label_set_text(top, "TOP");
        label_set_text(bottom, "BOTTOM");
    });
    let_render();
    ASSERT_EQ(2u, new_frames());
    for (size_t i = frames_before; i < back_sink().frames.size(); i++) {
        EXPECT_EQ(size_t{12800}, back_sink().frames[i].size());
    }
    // Both flushes pass the same buffer: the second shows both changes.
    EXPECT_TRUE(rows_lit(back_sink().frames.back(), 0, 9));
    EXPECT_TRUE(rows_lit(back_sink().frames.back(), 70, 79));
}

// ---- Log bridge --------------------------------------------------------------------------------

struct LogCase {
    // The LVGL level, and the letter the system log is expected to print for it.
    lv_log_level_t level;
    const char* letter;
};

class GuiLogBridge : public ::testing::TestWithParam<LogCase> {};

// Debug level is turned on, so the TRACE and USER cases, which log as D, are not filtered out.
// Info is restored right after the call. The line feed the library passes in must be gone, and the
// console line must end in \r\n.
TEST_P(GuiLogBridge, LogsTheLineUnderGuiWithoutItsLineFeed) {
    gui();
    kovi_log_set_level(KoviLogLevelDebug);
    // The level's number goes into the text, so each case's line is unique in the shared console
    // log.
    const std::string text = "[Warn] probe_" + std::to_string(GetParam().level) + ": message";
    gui_log_callback(GetParam().level, (text + "\n").c_str());
    kovi_log_set_level(KoviLogLevelInfo);
    const std::string expected = std::string("[") + GetParam().letter + "][Gui] " + text + "\r\n";
    EXPECT_THAT(storage_test::console_log(), ::testing::HasSubstr(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Levels,
    GuiLogBridge,
    ::testing::Values(
        LogCase{LV_LOG_LEVEL_TRACE, "D"},
        LogCase{LV_LOG_LEVEL_INFO, "I"},
        LogCase{LV_LOG_LEVEL_WARN, "W"},
        LogCase{LV_LOG_LEVEL_ERROR, "E"},
        LogCase{LV_LOG_LEVEL_USER, "D"}
    )
);

// A warning the library itself raises takes the same way.
TEST(GuiLogBridgeFromLibrary, ALibraryWarningIsLoggedAtWarningLevel) {
    gui();
    // A second lv_init makes the library warn that it is already initialised. The test expects
    // that warning on the console under the Gui tag.
    locked([] { lv_init(); });
    EXPECT_THAT(
        storage_test::console_log(),
        ::testing::HasSubstr("[W][Gui] [Warn] lv_init: lv_init: already initialized\r\n")
    );
}

// A failed assertion of the library is logged through the bridge, then stops the system.
TEST(GuiLogBridgeDeathTest, ALibraryAssertionIsLoggedAndStopsTheSystem) {
    // The threadsafe style re-runs the test binary in the child process, which gtest recommends
    // when other threads, such as the GUI's, are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A display with zero width fails LVGL's resolution assertion. The child must print the
    // bridged error line and the assert banner, then exit with the halt code.
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            locked([] { lv_display_create(0, 16); });
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::AllOf(
            // The level letter and tag, then (after the colour reset) the line as the library
            // formatted it, without its line feed.
            ::testing::HasSubstr("[E][Gui] "),
            ::testing::HasSubstr(
                "[Error] lv_display_create: Asserted at expression: hor_res > 0 && ver_res > 0 "
                "(display resolution must be positive)\r\n"
            ),
            ::testing::HasSubstr("LVGL Assert")
        )
    );
}

// ---- Input -------------------------------------------------------------------------------------

// Records which callbacks saw an event and answers as told.
struct Probe {
    // The list shared by all probes, the name each entry starts with, and the value returned as
    // "consumed".
    std::vector<std::string>* calls;
    std::string name;
    bool consume;
};

// A single list for the whole file; GuiInput::SetUp empties it before each test.
std::vector<std::string> calls;

// Records "name:key", so a probe named front that sees key 4 adds "front:4". A true return means
// the probe took the event.
bool user_probe(const InputEvent* event, void* context) {
    auto* probe = static_cast<Probe*>(context);
    probe->calls->push_back(probe->name + ":" + std::to_string(event->key));
    return probe->consume;
}

// add_widget stores the widget's probe as its LVGL user data.
Probe* widget_probe_of(Widget* widget) {
    return static_cast<Probe*>(lv_obj_get_user_data(obj_of(widget)));
}

// The widget input callback hands the event to the probe attached to that widget.
bool widget_probe(Widget* widget, const InputEvent* event) {
    return user_probe(event, widget_probe_of(widget));
}

// Posts a short press with a zero timeout, so a full queue fails the assertion at once instead of
// waiting.
void post(InputKey key) {
    const InputEvent event{static_cast<uint8_t>(key), InputTypeShort, 0, 1};
    ASSERT_EQ(KoviStatusOk, kovi_message_queue_put(gui()->input_queue, &event, 0));
}

class GuiInput : public ::testing::Test {
  protected:
    // Calling gui() makes sure the service is set up before any event is posted.
    void SetUp() override {
        gui();
        calls.clear();
    }
    // Deletes each added widget, and removes user_probe from every layer's input list under the
    // lock, so no probe outlives its test.
    void TearDown() override {
        locked([&] {
            for (Widget* w : widgets) {
                lv_obj_delete(obj_of(w));
            }
            for (GuiLayer& layer : gui()->layers) {
                gui_layer_remove_input_callback(&layer, user_probe);
            }
        });
    }

    // A widget on a layer's root with a probe as its input callback.
    Widget* add_widget(GuiLayerId layer, GuiDisplayId display, Probe* probe) {
        Widget* widget = nullptr;
        locked([&] {
            // The object is created on the root, then initialised. Its probe and input callback
            // are set before anything routes an event to it.
            lv_obj_t* obj = lv_obj_class_create_obj(&widget_class, obj_of(root(layer, display)));
            lv_obj_class_init_obj(obj);
            widget = reinterpret_cast<Widget*>(obj);
            lv_obj_set_user_data(obj, probe);
            widget_set_input_feed_callback(widget, widget_probe);
        });
        widgets.push_back(widget);
        return widget;
    }

    std::vector<Widget*> widgets;
};

// With no widgets or callbacks registered, both events must still leave the queue, and no probe
// may record anything.
TEST_F(GuiInput, AnEventNobodyWantsIsReadAndDropped) {
    post(InputKeyOk);
    post(InputKeyBack);
    let_render(10);
    EXPECT_EQ(0u, kovi_message_queue_get_count(gui()->input_queue));
    EXPECT_TRUE(calls.empty());
}

// The front widget passes the event on and the back widget takes it. That ends the routing, so the
// Main layer's input list and the Bottom layer are never called. Here Ok shows up as key 4.
TEST_F(GuiInput, WidgetsOfBothDisplaysGetTheEventThenTheRoutingStops) {
    Probe front{&calls, "front", false};
    Probe back{&calls, "back", true};
    Probe user{&calls, "user-main", true};
    Probe bottom{&calls, "bottom", true};
    add_widget(GuiLayerIdMain, GuiDisplayIdFront, &front);
    add_widget(GuiLayerIdMain, GuiDisplayIdBack, &back);
    add_widget(GuiLayerIdBottom, GuiDisplayIdBack, &bottom);
    locked([&] {
        gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdMain), user_probe, &user);
    });
    post(InputKeyOk);
    let_render(10);
    // The Main layer's widgets consumed it: its input list and lower layers never see it.
    EXPECT_EQ((std::vector<std::string>{"front:4", "back:4"}), calls);
}

// On the Top layer the widget passes first, then the layer's callbacks run in the order they were
// added. Second takes the event, so the Bottom widget never records it. Up shows up as key 0.
TEST_F(GuiInput, TheInputListTakesWhatWidgetsLeaveInListOrder) {
    Probe widget{&calls, "widget", false};
    Probe first{&calls, "first", false};
    Probe second{&calls, "second", true};
    Probe bottom{&calls, "bottom", true};
    add_widget(GuiLayerIdTop, GuiDisplayIdBack, &widget);
    add_widget(GuiLayerIdBottom, GuiDisplayIdFront, &bottom);
    locked([&] {
        GuiLayer* top = gui_get_layer(gui(), GuiLayerIdTop);
        gui_layer_add_input_callback(top, user_probe, &first);
        gui_layer_add_input_callback(top, user_probe, &second);
    });
    post(InputKeyUp);
    let_render(10);
    EXPECT_EQ((std::vector<std::string>{"widget:0", "first:0", "second:0"}), calls);
}

// The hidden widget on the System layer is skipped even though it would take the event. The event
// reaches the Bottom layer, where Down shows up as key 1.
TEST_F(GuiInput, AHiddenWidgetNeverTakesInput) {
    Probe hidden{&calls, "hidden", true};
    Probe below{&calls, "below", true};
    Widget* w = add_widget(GuiLayerIdSystem, GuiDisplayIdFront, &hidden);
    add_widget(GuiLayerIdBottom, GuiDisplayIdFront, &below);
    locked([&] { lv_obj_add_flag(obj_of(w), LV_OBJ_FLAG_HIDDEN); });
    post(InputKeyDown);
    let_render(10);
    EXPECT_EQ((std::vector<std::string>{"below:1"}), calls);
}

// ---- Misuse ------------------------------------------------------------------------------------

struct MisuseCase {
    // A test name and an action that breaks one of the service's checks.
    const char* name;
    void (*misuse)();
};

class GuiMisuseDeathTest : public ::testing::TestWithParam<MisuseCase> {};

// Each action must fail a kovi_check after the service is up, and the child process must exit with
// the halt code.
TEST_P(GuiMisuseDeathTest, StopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            gui();
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::HasSubstr("kovi_check failed")
    );
}

INSTANTIATE_TEST_SUITE_P(
    Checks,
    GuiMisuseDeathTest,
    ::testing::Values(
        MisuseCase{"LayerIdMax", [] { gui_get_layer(gui(), GuiLayerIdMax); }},
        MisuseCase{"NullGuiForLayer", [] { gui_get_layer(nullptr, GuiLayerIdMain); }},
        MisuseCase{
            "DisplayIdMax",
            [] {
                gui_layer_get_root_widget(gui_get_layer(gui(), GuiLayerIdMain), GuiDisplayIdMax);
            }},
        MisuseCase{"NullLayer", [] { gui_layer_get_root_widget(nullptr, GuiDisplayIdBack); }},
        MisuseCase{"NullGuiLock", [] { gui_lock(nullptr); }},
        MisuseCase{
            "FlushOfAnotherBuffer",
            [] {
                // The buffer has the front display's size but is not its draw buffer. The area
                // spans the whole 72 by 16 display, columns 0 to 71 and rows 0 to 15.
                static uint8_t other[kGuiFrontBufferSize];
                lv_area_t area{0, 0, 71, 15};
                gui_flush_front_callback(
                    gui()->displays[GuiDisplayIdFront].lv_display, &area, other
                );
            }},
        MisuseCase{"RootSlotAlreadyFilled", [] { gui_init_layers(gui()); }}
    ),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; }
);

} // namespace
