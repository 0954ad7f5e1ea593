#pragma once
// The application's state and its screens, for the unit and its tests.

#include "update_app.h"

#include <applications/services/gui/gui.h>
#include <applications/services/gui/modules/canvas.h>
#include <applications/services/gui/modules/flex_layout.h>
#include <applications/services/gui/modules/label.h>
#include <applications/services/storage/storage.h>
#include <applications/system/updater/worker/update_task.h>
#include <core/event_loop.h>
#include <core/kovi_string.h>

struct Updater {
    Gui* gui;
    Storage* storage;
    KoviEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    KoviString* startup_arg;
};

/// The two text lines on the back display and the 72 x 16 canvas on the front one, built under
/// the GUI lock with the texts shown until the first report.
void updater_build_screens(Updater* instance);
/// Frees every widget of the screens under the GUI lock, each before the widget that holds it.
void updater_free_screens(Updater* instance);
