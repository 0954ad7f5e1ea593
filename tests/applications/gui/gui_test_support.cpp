/*
 * Stands in for the front and back display services: each draw call is checked against the one
 * static service instance, and its frame is copied into that service's sink. gui() creates records
 * for these instances and for the power and storage placeholders, then starts the GUI service
 * thread once and opens its record. The pixel readers index the copied frames: one byte per pixel
 * on the back display, three bytes in blue, green, red order on the front.
 */
#include "gui_test_support.h"

#include "display_sink.h"
#include "storage_test_support.h"

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"

#include <gtest/gtest.h>

struct FrontDisplaySrv {
    gui_test::FrameSink sink;
};
struct BackDisplaySrv {
    gui_test::FrameSink sink;
};

namespace {

FrontDisplaySrv front_service;
BackDisplaySrv back_service;

// The copy keeps each frame as it was at the call; last_pointer keeps only the address the GUI
// passed.
void take(gui_test::FrameSink& sink, const uint8_t* frame, size_t size) {
    sink.last_pointer = frame;
    sink.frames.emplace_back(frame, frame + size);
}

} // namespace

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    EXPECT_EQ(&front_service, instance);
    take(instance->sink, frame_buffer, kGuiFrontBufferSize);
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    EXPECT_EQ(&back_service, instance);
    // The back frame is one byte per pixel, so 160 x 80 = 12800 bytes are copied.
    take(instance->sink, data, gui_test::kBackWidth * gui_test::kBackHeight);
}

uint32_t back_display_get_width(void) {
    return gui_test::kBackWidth;
}

uint32_t back_display_get_height(void) {
    return gui_test::kBackHeight;
}

namespace gui_test {

FrameSink& front_sink() {
    return front_service.sink;
}

FrameSink& back_sink() {
    return back_service.sink;
}

Gui* gui() {
    // A static local is initialised once per program, so later calls return the same service
    // without starting a second thread; all four records exist before the thread starts.
    static Gui* service = [] {
        storage_test::init_runtime();
        // The GUI holds the power record and registers its file-system driver on the storage
        // record without using either at start-up; their own tests cover them.
        static int power_record;
        static int storage_record;
        kovi_record_create("power", &power_record);
        kovi_record_create("storage", &storage_record);
        kovi_record_create(RECORD_FRONT_DISPLAY, &front_service);
        kovi_record_create(RECORD_BACK_DISPLAY, &back_service);
        KoviThread* thread = kovi_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        kovi_thread_set_appid(thread, "gui");
        kovi_thread_set_priority(thread, KoviThreadPriorityNormal);
        kovi_thread_start(thread);
        return static_cast<Gui*>(kovi_record_open(RECORD_GUI));
    }();
    return service;
}

void let_render(uint32_t ms) {
    kovi_delay_ms(ms);
}

Widget* root(GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui(), layer), display);
}

uint32_t back_pixel(const Frame& frame, int32_t x, int32_t y) {
    // at() throws on an index past the frame; (159, 79) gives 79 * 160 + 159 = 12799, the last
    // byte.
    return frame.at(static_cast<size_t>(y * kBackWidth + x));
}

uint32_t front_pixel(const Frame& frame, int32_t x, int32_t y) {
    const size_t i = static_cast<size_t>((y * static_cast<int32_t>(kGuiFrontWidth) + x) * 3);
    // Byte i is blue, i + 1 green and i + 2 red, recombined as 0xRRGGBB.
    return (uint32_t{frame.at(i + 2)} << 16) | (uint32_t{frame.at(i + 1)} << 8) | frame.at(i);
}

} // namespace gui_test
