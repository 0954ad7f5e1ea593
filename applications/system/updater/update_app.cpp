/*
 * Runs the update service: it builds the status labels and the progress canvas, points the update
 * task's progress reports at them and starts the task, then idles in its event loop and tears
 * everything down once the loop returns. Reports arrive on the worker's thread, so each one
 * redraws labels and bar under the GUI lock. The screens and the callback must exist before the
 * task starts, and the callback is cleared before the screens go away.
 */
#include "update_app_i.h"

#include <core/check.h>
#include <core/record.h>
#include <lib/toolbox/color.h>

#include <stdlib.h>

namespace {

constexpr uint32_t ColorGreen = 0x008C14;
constexpr uint32_t ColorRed = 0x8C000A;
constexpr uint32_t ColorWhite = 0xFFFFFF;

constexpr int32_t kCanvasWidth = 72;
constexpr int32_t kCanvasHeight = 16;
constexpr int32_t kBarMaxWidth = 70;

// A null status gets a fallback text in either mode, so the formatter never receives null.
void set_labels(Updater* instance, const char* status, uint8_t percent, bool failed) {
    if (failed) {
        label_set_text_fmt(instance->stage_label, "Error: %s", status ? status : "Unknown error");
        label_set_text_fmt(instance->progress_label, "Failed at %d%%", percent);
    } else {
        label_set_text_fmt(instance->stage_label, "%s", status ? status : "Unknown stage");
        label_set_text_fmt(instance->progress_label, "Update progress: %d%%", percent);
    }
}

/// A bar over columns 1 to w and rows 7 to 14 whose corners are cut once it is wide enough to
/// show them, and the percentage above it.
void draw_bar(Canvas* canvas, uint8_t percent, bool failed, const char* percent_text) {
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color bar = color_hex_to_rgb(failed ? ColorRed : ColorGreen);
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    // Integer scaling of 0-100 onto 70 columns: 50% gives 35, 2% gives 1, and 0% or 1% give 0,
    // which draws no bar at all.
    const int32_t w = percent * kBarMaxWidth / 100;
    if (w == 1 || w == 2) {
        canvas_draw_rect(canvas, 1, 7, w, 8, true);
    } else if (w > 2) {
        canvas_draw_rect(canvas, 2, 7, w - 2, 8, true);
        canvas_draw_rect(canvas, 1, 8, w, 6, true);
    }
    canvas_set_fill_color(canvas, color_hex_to_rgb(ColorWhite));
    canvas_draw_text(canvas, 16, 0, percent_text);
    canvas_draw_end(canvas);
}

} // namespace

void updater_build_screens(Updater* instance) {
    kovi_check(instance);
    gui_lock(instance->gui);
    GuiLayer* layer = gui_get_layer(instance->gui, GuiLayerIdMain);
    instance->flex =
        flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    instance->stage_label = label_alloc(flex_layout_get_base(instance->flex));
    label_set_text(instance->stage_label, "Updater is starting...");
    instance->progress_label = label_alloc(flex_layout_get_base(instance->flex));
    label_set_text(instance->progress_label, "Waiting for update...");
    instance->canvas = canvas_alloc(
        gui_layer_get_root_widget(layer, GuiDisplayIdFront), kCanvasWidth, kCanvasHeight
    );
    gui_unlock(instance->gui);
}

void updater_free_screens(Updater* instance) {
    kovi_check(instance);
    gui_lock(instance->gui);
    label_free(instance->stage_label);
    label_free(instance->progress_label);
    flex_layout_free(instance->flex);
    canvas_free(instance->canvas);
    gui_unlock(instance->gui);
}

void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state) {
    kovi_check(state);
    auto* instance = static_cast<Updater*>(state);
    // The text is formatted before the lock is taken and freed only after it is released, so the
    // string outlives the draw call that reads it.
    KoviString* percent_text = kovi_string_alloc_printf("%d%%", stage_pct);
    gui_lock(instance->gui);
    set_labels(instance, status, stage_pct, failed);
    draw_bar(instance->canvas, stage_pct, failed, kovi_string_get_cstr(percent_text));
    gui_unlock(instance->gui);
    kovi_string_free(percent_text);
}

Updater* updater_alloc(const char* arg) {
    // Screens and callback are set up before update_task_start, so the worker's first report
    // already finds labels and canvas. A null argument becomes an empty string.
    auto* instance = static_cast<Updater*>(malloc(sizeof(Updater)));
    instance->storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    instance->startup_arg = kovi_string_alloc_set_str(arg ? arg : "");
    instance->update_task = update_task_alloc();
    instance->gui = static_cast<Gui*>(kovi_record_open(RECORD_GUI));
    instance->event_loop = kovi_event_loop_alloc();
    updater_build_screens(instance);
    update_task_set_progress_cb(instance->update_task, updater_task_on_progress, instance);
    update_task_start(instance->update_task);
    return instance;
}

void updater_free(Updater* instance) {
    kovi_check(instance);
    // Clearing the callback first means reports made while update_task_free joins the worker are
    // no longer drawn, which matters because the screens are freed right after.
    update_task_set_progress_cb(instance->update_task, nullptr, nullptr);
    update_task_free(instance->update_task);
    updater_free_screens(instance);
    kovi_event_loop_free(instance->event_loop);
    kovi_string_free(instance->startup_arg);
    kovi_record_close(RECORD_GUI);
    kovi_record_close(RECORD_STORAGE);
    free(instance);
}

int32_t updater_srv(void* arg) {
    Updater* instance = updater_alloc(static_cast<const char*>(arg));
    // Blocks until the loop is stopped; teardown then joins the worker inside updater_free.
    kovi_event_loop_run(instance->event_loop);
    updater_free(instance);
    return 0;
}
