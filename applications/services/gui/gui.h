#pragma once
// The GUI service: owns the graphics library and its two displays, the front LED matrix and the
// back OLED. Applications open RECORD_GUI, take the GUI lock, ask for a layer, take that layer's
// root on the display they want and build widgets under it. The GUI thread ticks the library,
// which renders each display into its full-frame buffer and hands the frame to the display
// service.
#include "input.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

/// Answers true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/// The service thread's entry: builds the service, then runs its event loop for ever.
int32_t gui_srv(void* arg);

/// Builds the service on the calling thread, which must then run its event loop; publishes
/// RECORD_GUI as its last step.
Gui* gui_alloc(void);

/// The graphics library's global lock (not recursive): every thread but the GUI's own wraps all
/// widget creation, changes and deletion in it.
void gui_lock(Gui* instance);
void gui_unlock(Gui* instance);

GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id);

/// The layer's root on a display: a plain graphics object, to be used only as the parent of
/// widgets.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/// Appends a callback to the layer's input list; input the layer's widgets leave goes to it.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/// Removes the callback's entries from the layer's input list.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

#ifdef __cplusplus
}
#endif
