// The refresh and flush contract of direct mode, the refresh timer, the draw unit's thread and
// the deferred rendering of canvas layers.
#include "host_os_layer.h"
#include "lvgl_test_support.h"

#include <cstring>

namespace {

class Refresh : public ::testing::Test {
  protected:
    // Each test starts from a fully drawn screen with an empty flush list, so every flush it sees
    // comes from its own changes.
    Refresh() {
        // Two labels far apart, so their areas never merge.
        top = lv_label_create(display.screen());
        lv_label_set_text(top, "top");
        bottom = lv_label_create(display.screen());
        lv_obj_align(bottom, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
        lv_label_set_text(bottom, "bottom");
        display.refresh();
        display.flushes().clear();
    }

    TestDisplay display{160, 80, LV_COLOR_FORMAT_L8};
    lv_obj_t* top;
    lv_obj_t* bottom;
};

TEST_F(Refresh, TwoInvalidAreasGiveTwoFlushesOfTheWholeBuffer) {
    lv_label_set_text(top, "TOP");
    lv_label_set_text(bottom, "BOTTOM");
    display.refresh();
    ASSERT_EQ(2u, display.flushes().size());
    for (const FlushRecord& f : display.flushes()) {
        // Every flush hands over the start of the whole frame buffer. Only the area tells which
        // part was redrawn.
        EXPECT_EQ(display.buffer().data(), f.px_map);
    }
    // Each flush names the area it rendered: one around each label.
    const lv_area_t& a = display.flushes()[0].area;
    // The two areas do not overlap, so they stay separate and give two flushes.
    const lv_area_t& b = display.flushes()[1].area;
    EXPECT_TRUE(lv_area_is_in(&top->coords, &a, 0));
    EXPECT_TRUE(lv_area_is_in(&bottom->coords, &b, 0));
    EXPECT_FALSE(lv_area_is_on(&a, &b));
}

TEST_F(Refresh, OneChangeGivesOneFlushAndNoChangeNone) {
    lv_label_set_text(top, "Top");
    display.refresh();
    EXPECT_EQ(1u, display.flushes().size());
    display.flushes().clear();
    // With nothing invalid, a refresh flushes nothing.
    display.refresh();
    EXPECT_TRUE(display.flushes().empty());
}

TEST_F(Refresh, OverlappingAreasAreJoinedIntoOneFlush) {
    lv_obj_t* neighbour = lv_label_create(display.screen());
    // At (4,4), the neighbour's area overlaps top's, so the two invalid areas are merged into one.
    lv_obj_set_pos(neighbour, 4, 4);
    display.refresh();
    display.flushes().clear();
    lv_label_set_text(top, "top!");
    lv_label_set_text(neighbour, "next to it");
    display.refresh();
    ASSERT_EQ(1u, display.flushes().size());
    EXPECT_TRUE(lv_area_is_in(&top->coords, &display.flushes()[0].area, 0));
    EXPECT_TRUE(lv_area_is_in(&neighbour->coords, &display.flushes()[0].area, 0));
}

TEST_F(Refresh, TimerRefreshesEvery16MillisecondsOnlyWhenSomethingChanged) {
    // Running the handler once starts the timer's period from the current tick.
    lv_timer_handler(); // start the period from now
    const lv_timer_t* refr = lv_display_get_refr_timer(display.get());
    ASSERT_NE(nullptr, refr);
    // The const_cast is only needed because lv_timer_get_period takes a non-const pointer.
    EXPECT_EQ(16u, lv_timer_get_period(const_cast<lv_timer_t*>(refr)));

    lv_label_set_text(top, "changed");
    test_tick_advance(15);
    lv_timer_handler();
    EXPECT_TRUE(display.flushes().empty()) << "refreshed before the period passed";
    // The sixteenth millisecond completes the period, and the pending change is flushed.
    test_tick_advance(1);
    lv_timer_handler();
    EXPECT_EQ(1u, display.flushes().size());

    display.flushes().clear();
    // The timer fires again, but no area is invalid, so nothing is flushed.
    test_tick_advance(16);
    lv_timer_handler();
    EXPECT_TRUE(display.flushes().empty()) << "nothing was invalid";
}

TEST_F(Refresh, HiddenObjectsAreNotDrawnAndHidingRedraws) {
    // Hiding invalidates the label's area. Once redrawn, every pixel there is 0.
    lv_obj_add_flag(top, LV_OBJ_FLAG_HIDDEN);
    display.refresh();
    ASSERT_EQ(1u, display.flushes().size());
    for (int32_t y = top->coords.y1; y <= top->coords.y2; y++) {
        for (int32_t x = top->coords.x1; x <= top->coords.x2; x++) {
            ASSERT_EQ(0u, display.pixel(x, y));
        }
    }
}

TEST(DrawUnit, RunsOnItsOwnThreadNamedSwdraw) {
    // Exactly one thread was started through the host layer: the draw unit, with high priority and
    // a 4096-byte stack.
    const std::vector<HostThreadRecord> threads = host_os_threads();
    ASSERT_EQ(1u, threads.size());
    EXPECT_EQ("swdraw", threads[0].name);
    EXPECT_EQ(LV_THREAD_PRIO_HIGH, threads[0].prio);
    EXPECT_EQ(4096u, threads[0].stack_size);
}

class CanvasLayer : public ::testing::Test {
  protected:
    CanvasLayer() {
        canvas = lv_canvas_create(display.screen());
        // This is an 8 by 4 RGB888 buffer. A new buffer is all zero, which is what untouched()
        // checks.
        buf = lv_draw_buf_create(8, 4, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
        lv_canvas_set_draw_buf(canvas, buf);
        display.refresh();
        display.flushes().clear();
    }
    ~CanvasLayer() override {
        lv_obj_delete(canvas);
        lv_draw_buf_destroy(buf);
    }

    void fill(lv_layer_t* layer, int32_t x1, int32_t x2, uint32_t color) {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = lv_color_hex(color);
        // The rectangle covers rows 0 to 3, the canvas's full height, and columns x1 to x2
        // inclusive.
        lv_area_t area = {x1, 0, x2, 3};
        lv_draw_rect(layer, &dsc, &area);
    }

    bool untouched() const {
        for (uint32_t i = 0; i < buf->data_size; i++) {
            if (buf->data[i] != 0) {
                return false;
            }
        }
        return true;
    }

    TestDisplay display{72, 16, LV_COLOR_FORMAT_RGB888};
    lv_obj_t* canvas;
    lv_draw_buf_t* buf;
};

// Drawing calls only queue tasks; the buffer changes once, when the outermost block finishes.
TEST_F(CanvasLayer, NestedDrawingRendersOnlyAtTheOutermostFinish) {
    // The snapshot is taken before any drawing, so the counts below measure only what this test
    // causes.
    const unsigned signals_before = host_os_sync_signal_count();
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    fill(&layer, 0, 5, 0xFF0000);
    // An inner block adds to the same layer and closes without finishing it.
    fill(&layer, 3, 7, 0x00FF00);
    // Both rectangles are queued as tasks on the layer. The pixels and the signal count are
    // unchanged.
    EXPECT_EQ(2u, lv_layer_get_task_count(&layer));
    EXPECT_TRUE(untouched());
    EXPECT_EQ(signals_before, host_os_sync_signal_count()) << "the draw unit was woken early";
    lv_canvas_finish_layer(canvas, &layer);
    // Finishing the layer renders and drains every queued task.
    EXPECT_EQ(0u, lv_layer_get_task_count(&layer));
    // Tasks render in order: the later rectangle covers the earlier one where they overlap.
    EXPECT_EQ(0xFF0000u, lv_color_to_u32(lv_canvas_get_px(canvas, 2, 1)) & 0xFFFFFF);
    EXPECT_EQ(0x00FF00u, lv_color_to_u32(lv_canvas_get_px(canvas, 3, 1)) & 0xFFFFFF);
    EXPECT_EQ(0x00FF00u, lv_color_to_u32(lv_canvas_get_px(canvas, 7, 3)) & 0xFFFFFF);
    // The dispatcher woke the draw unit and the unit reported back.
    EXPECT_EQ(signals_before + 2, host_os_sync_signal_count());
    // Finishing invalidated the canvas, so the next refresh shows it.
    display.refresh();
    ASSERT_EQ(1u, display.flushes().size());
    // The canvas sits at the screen's top-left, so display pixel (0,0) shows the first red
    // rectangle.
    EXPECT_EQ(0xFF0000u, display.pixel(0, 0));
}

TEST_F(CanvasLayer, FinishingAnEmptyLayerOnlyInvalidates) {
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    // The snapshot is taken after init, so only the finish is measured.
    const unsigned signals_before = host_os_sync_signal_count();
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(signals_before, host_os_sync_signal_count());
    EXPECT_TRUE(untouched());
    display.refresh();
    // A layer with no tasks still invalidates the canvas, so there is one flush, with no signal
    // and no pixel change.
    EXPECT_EQ(1u, display.flushes().size());
}

TEST(GlobalLock, TimerHandlerHoldsTheLockWhileTimersRun) {
    // The first mutex the host layer created is taken to be the global lock that lv_lock uses.
    lv_mutex_t* lock = host_os_first_mutex();
    ASSERT_NE(nullptr, lock);
    static bool held_in_callback;
    held_in_callback = false;
    // With a period of 0, the timer runs on the very next lv_timer_handler call.
    lv_timer_t* timer = lv_timer_create(
        [](lv_timer_t*) { held_in_callback = !host_os_mutex_is_free(host_os_first_mutex()); },
        0,
        nullptr
    );
    lv_timer_handler();
    // Deleting the timer before the checks keeps it from running again in later tests.
    lv_timer_delete(timer);
    EXPECT_TRUE(held_in_callback);
    // The lock is released again once the handler returns.
    EXPECT_TRUE(host_os_mutex_is_free(lock));
    // lv_lock and lv_unlock take and release the same lock.
    lv_lock();
    EXPECT_FALSE(host_os_mutex_is_free(lock));
    lv_unlock();
    EXPECT_TRUE(host_os_mutex_is_free(lock));
}

} // namespace
