#pragma once
// The GUI service's records and the steps and callbacks it is built from.
#include "gui.h"

#include "core/event_loop.h"
#include "core/heap_allocator.h"
#include "core/message_queue.h"
#include "lvgl.h"

#include <forward_list>

/// Bytes of the full-frame buffers.
constexpr uint32_t kGuiFrontWidth = 72;
constexpr uint32_t kGuiFrontHeight = 16;
constexpr uint32_t kGuiFrontBufferSize = kGuiFrontWidth * kGuiFrontHeight * 3;
constexpr uint32_t kGuiInputQueueSize = 16;
/// The tick of the GUI's event loop, in kernel ticks (ms).
constexpr uint32_t kGuiTickInterval = 8;
/// The back display's Main root leaves this many columns free on the right.
constexpr int32_t kGuiBackMainRootMargin = 12;

struct GuiDisplay {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; ///< the full-frame render buffer
    void* driver;         ///< the display service record (FrontDisplaySrv or BackDisplaySrv)
};

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
};

using GuiInputItemList = std::forward_list<GuiInputItem, kovi::HeapAllocator<GuiInputItem>>;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    void* power; ///< the "power" record, held for the life of the service
    KoviEventLoop* event_loop;
    KoviMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

void gui_init_front(GuiDisplay* display);
void gui_init_back(GuiDisplay* display);
void gui_init_layers(Gui* instance);
lv_obj_t* gui_get_layer_root(Gui* instance, GuiDisplayId display_id, GuiLayerId layer_id);

void gui_flush_front_callback(lv_display_t* lv_display, const lv_area_t* area, uint8_t* px_map);
void gui_flush_back_callback(lv_display_t* lv_display, const lv_area_t* area, uint8_t* px_map);
void gui_tick_callback(void* context);
void gui_log_callback(lv_log_level_t level, const char* buf);
void gui_input_queue_callback(KoviEventLoopObject* object, void* context);

bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);
