// The GUI service: start-up, the two displays and their flushes, the layers and their roots, the
// log bridge and input routing.
#include "gui_i.h"

#include "display_sink.h"
#include "lv_storage_driver.h"
#include "lv_themes.h"
#include "modules/widget.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kTag = "Gui";

// Reads back the GuiDisplay that init_display stored as the library display's user data.
GuiDisplay* display_of(lv_display_t* lv_display) {
    return static_cast<GuiDisplay*>(lv_display_get_user_data(lv_display));
}

// The part of start-up both displays share: a full-frame buffer in direct mode, the display
// service's record, the flush and the theme.
void init_display(
    GuiDisplay* display,
    int32_t width,
    int32_t height,
    lv_color_format_t color_format,
    const char* driver_record,
    lv_display_flush_cb_t flush,
    lv_theme_t* (*theme_alloc)(lv_display_t*)
) {
    kovi_check(display != nullptr);
    // Bytes per pixel times pixel count gives one full frame. This is the display's only buffer,
    // since direct mode renders straight into it.
    const uint32_t size =
        static_cast<uint32_t>(width * height) * lv_color_format_get_size(color_format);
    display->draw_buffer = static_cast<uint8_t*>(malloc(size));
    display->lv_display = lv_display_create(width, height);
    display->driver = kovi_record_open(driver_record);
    // User data is set before the flush is installed, because the flushes find their GuiDisplay
    // through it.
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    lv_display_set_color_format(display->lv_display, color_format);
    lv_display_set_buffers(
        display->lv_display, display->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT
    );
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

// The flushes hand the whole frame on whatever area was rendered: the display services take
// frames, not pieces.
GuiDisplay* flushed_display(lv_display_t* lv_display, const uint8_t* px_map) {
    GuiDisplay* display = display_of(lv_display);
    // With a single buffer in direct mode, the library flushes from that buffer, so any other
    // pointer fails the check.
    kovi_check(display != nullptr && px_map == display->draw_buffer);
    return display;
}

KoviLogLevel log_level_of(lv_log_level_t level) {
    switch (level) {
    case LV_LOG_LEVEL_INFO:
        return KoviLogLevelInfo;
    case LV_LOG_LEVEL_WARN:
        return KoviLogLevelWarn;
    case LV_LOG_LEVEL_ERROR:
        return KoviLogLevelError;
    // Every other library level, trace included, is logged as debug.
    default:
        return KoviLogLevelDebug;
    }
}

// The back's main root is a new child of the active screen at the top-left corner. It is as tall
// as the display and kGuiBackMainRootMargin narrower.
lv_obj_t* back_main_root(lv_display_t* lv_display) {
    lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(lv_display));
    lv_obj_set_pos(root, 0, 0);
    lv_obj_set_size(
        root,
        lv_display_get_horizontal_resolution(lv_display) - kGuiBackMainRootMargin,
        lv_display_get_vertical_resolution(lv_display)
    );
    return root;
}

} // namespace

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    kovi_event_loop_run(gui->event_loop);
    return 0;
}

Gui* gui_alloc(void) {
    Gui* gui = kovi::create<Gui>();
    gui->power = kovi_record_open("power");

    gui->event_loop = kovi_event_loop_alloc();
    gui->input_queue = kovi_message_queue_alloc(kGuiInputQueueSize, sizeof(InputEvent));
    kovi_event_loop_subscribe_message_queue(
        gui->event_loop, gui->input_queue, KoviEventLoopEventIn, gui_input_queue_callback, gui
    );
    // Each tick runs gui_tick_callback, which drives the library's timers and so its rendering.
    kovi_event_loop_tick_set(gui->event_loop, kGuiTickInterval, gui_tick_callback, gui);

    // The library is initialised before any display is created. Both displays exist before
    // gui_init_layers asks them for roots.
    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(kovi_get_tick);
    lv_delay_set_cb(kovi_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    gui_init_front(&gui->displays[GuiDisplayIdFront]);
    gui_init_back(&gui->displays[GuiDisplayIdBack]);
    gui_init_layers(gui);

    // Published last, so a thread that opens RECORD_GUI finds displays and layers already in
    // place.
    kovi_record_create(RECORD_GUI, gui);
    return gui;
}

void gui_init_front(GuiDisplay* display) {
    init_display(
        display,
        kGuiFrontWidth,
        kGuiFrontHeight,
        LV_COLOR_FORMAT_RGB888,
        RECORD_FRONT_DISPLAY,
        gui_flush_front_callback,
        lv_theme_front_alloc
    );
}

void gui_init_back(GuiDisplay* display) {
    init_display(
        display,
        static_cast<int32_t>(back_display_get_width()),
        static_cast<int32_t>(back_display_get_height()),
        LV_COLOR_FORMAT_L8,
        RECORD_BACK_DISPLAY,
        gui_flush_back_callback,
        lv_theme_back_alloc
    );
}

void gui_init_layers(Gui* instance) {
    kovi_check(instance != nullptr);
    for (int layer = GuiLayerIdSystem; layer < GuiLayerIdMax; layer++) {
        GuiLayer& record = instance->layers[layer];
        for (int display = GuiDisplayIdFront; display < GuiDisplayIdMax; display++) {
            // A root that is already set means the layers were built before, and the check stops a
            // second build.
            kovi_check(record.root_objs[display] == nullptr);
            record.root_objs[display] = gui_get_layer_root(
                instance, static_cast<GuiDisplayId>(display), static_cast<GuiLayerId>(layer)
            );
        }
        record.input_list.clear();
    }
}

lv_obj_t* gui_get_layer_root(Gui* instance, GuiDisplayId display_id, GuiLayerId layer_id) {
    kovi_check(instance != nullptr && display_id < GuiDisplayIdMax);
    lv_display_t* lv_display = instance->displays[display_id].lv_display;
    lv_obj_t* root = nullptr;
    switch (layer_id) {
    case GuiLayerIdSystem:
        root = lv_display_get_layer_sys(lv_display);
        break;
    case GuiLayerIdTop:
        root = lv_display_get_layer_top(lv_display);
        break;
    case GuiLayerIdMain:
        // The front's main root is its active screen itself. Each call for the back creates
        // another object.
        root = display_id == GuiDisplayIdFront ? lv_display_get_screen_active(lv_display)
                                               : back_main_root(lv_display);
        break;
    case GuiLayerIdBottom:
        root = lv_display_get_layer_bottom(lv_display);
        break;
    default:
        kovi_crash("Gui: unknown layer");
    }
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

void gui_lock(Gui* instance) {
    kovi_check(instance != nullptr);
    // The instance is only checked; the lock is the library's single global one.
    lv_lock();
}

void gui_unlock(Gui* instance) {
    kovi_check(instance != nullptr);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id) {
    kovi_check(instance != nullptr && layer_id < GuiLayerIdMax);
    return &instance->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    kovi_check(layer != nullptr && display_id < GuiDisplayIdMax);
    // The root is a plain library object cast to Widget, fit only as a parent for widgets.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    kovi_check(layer != nullptr && callback != nullptr);
    // The forward list keeps no tail, so the walk finds the last entry and the new one goes after
    // it. Callbacks stay in the order they were added, and duplicates are kept.
    auto last = layer->input_list.before_begin();
    for (auto it = layer->input_list.begin(); it != layer->input_list.end(); ++it) {
        last = it;
    }
    layer->input_list.insert_after(last, GuiInputItem{callback, context});
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    kovi_check(layer != nullptr);
    // Every entry with this callback is removed, whatever its context.
    layer->input_list.remove_if([callback](const GuiInputItem& item) {
        return item.callback == callback;
    });
}

void gui_flush_front_callback(lv_display_t* lv_display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = flushed_display(lv_display, px_map);
    // The rendered area is ignored and the whole frame goes to the service, which holds its own
    // copy on return. That lets the buffer be marked ready at once.
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(lv_display);
}

void gui_flush_back_callback(lv_display_t* lv_display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* display = flushed_display(lv_display, px_map);
    // As with the front, back_display_draw keeps a converted copy, so the library may draw into
    // the buffer again right away.
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(lv_display);
}

void gui_tick_callback(void* context) {
    (void)context;
    // Runs whichever library timers are due, display refresh among them.
    lv_timer_periodic_handler();
}

void gui_log_callback(lv_log_level_t level, const char* buf) {
    // A copy lets the last character be cut off without touching the library's buffer. An empty
    // string is printed as it is.
    char* line = strdup(buf);
    const size_t length = strlen(line);
    if (length > 0) {
        line[length - 1] = '\0';
    }
    kovi_log_print_format(log_level_of(level), kTag, "%s", line);
    free(line);
}

void gui_input_queue_callback(KoviEventLoopObject* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    kovi_assert(gui != nullptr && object == gui->input_queue);
    lv_lock();
    InputEvent event;
    // Drains every queued event without waiting, holding the library lock for the whole batch.
    while (kovi_message_queue_get(gui->input_queue, &event, 0) == KoviStatusOk) {
        for (GuiLayer& layer : gui->layers) {
            // Layers are tried in order: system, top, main, bottom. The first layer whose widgets
            // or callbacks consume the event ends its delivery. When that layer's widgets consume
            // it, its callbacks are skipped.
            if (gui_layer_feed_input(&layer, &event) || gui_layer_feed_user_input(&layer, &event)) {
                break;
            }
        }
    }
    lv_unlock();
}

bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    kovi_check(layer != nullptr && event != nullptr);
    bool consumed = false;
    // Every widget child of each display's root gets the event, even after one has consumed it.
    // Only direct children are looked at, and other objects are skipped.
    for (lv_obj_t* root : layer->root_objs) {
        const uint32_t children = lv_obj_get_child_count(root);
        for (uint32_t i = 0; i < children; i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if (widget_is_widget(child)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    kovi_check(layer != nullptr && event != nullptr);
    bool consumed = false;
    // Each callback is called, even after an earlier one has consumed the event.
    for (const GuiInputItem& item : layer->input_list) {
        consumed |= item.callback(event, item.context);
    }
    return consumed;
}
