#pragma once
// What the GUI tests share: frame sinks standing in for the two display services, the service
// started once per test program the way the start-up table starts it, and helpers to let the GUI
// thread render in virtual time.
#include "gui.h"
#include "gui_i.h"

#include <cstdint>
#include <vector>

namespace gui_test {

using Frame = std::vector<uint8_t>;

/// Every frame one display service was handed, copied at the call.
struct FrameSink {
    std::vector<Frame> frames;
    const uint8_t* last_pointer = nullptr;
};

FrameSink& front_sink();
FrameSink& back_sink();

/// Starts the GUI service thread "Gui" (8192 bytes, priority 16) over the frame sinks and opens
/// RECORD_GUI; the same service for the whole program.
Gui* gui();

/// Lets the GUI thread run for `ms` of virtual time (enough for its tick and a refresh).
void let_render(uint32_t ms = 40);

/// Runs `body` under the GUI lock.
template <typename F> void locked(F&& body) {
    gui_lock(gui());
    body();
    gui_unlock(gui());
}

/// The root of a layer on a display, as a widget parent.
Widget* root(GuiLayerId layer, GuiDisplayId display);

/// Pixel of the last frame a sink got: luminance on the back display, 0xRRGGBB on the front.
uint32_t back_pixel(const Frame& frame, int32_t x, int32_t y);
uint32_t front_pixel(const Frame& frame, int32_t x, int32_t y);

constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;

} // namespace gui_test
