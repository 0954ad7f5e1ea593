// Instructions per rendered frame of the updater's two screens after a percentage change.
//
// lvgl_frame_bench back|front FRAMES RENDER makes FRAMES percentage reports (label texts and canvas
// as the updater sets them) and, when RENDER is 1, refreshes the named display after each. Under
// valgrind's callgrind the instructions of every thread are counted, the draw thread's included;
// the difference between RENDER 1 and RENDER 0, divided by FRAMES, is the cost of one frame.
// tests/lib/lvgl/frame_instructions.sh runs that and prints both figures.
#include "lvgl_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void draw_progress(lv_obj_t* canvas, int percent) {
    lv_draw_buf_clear(lv_canvas_get_draw_buf(canvas), nullptr);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    const lv_color_t green = lv_color_hex(0x008C14);
    auto rect = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        lv_draw_rect_dsc_t dsc;
        memset(&dsc, 0, sizeof dsc);
        dsc.border_color = green;
        dsc.border_width = 1;
        dsc.border_opa = LV_OPA_COVER;
        dsc.border_side = LV_BORDER_SIDE_FULL;
        dsc.bg_color = green;
        dsc.bg_opa = LV_OPA_COVER;
        lv_area_t area = {x, y, x + w - 1, y + h - 1};
        lv_draw_rect(&layer, &dsc, &area);
    };
    const int32_t w = percent * 70 / 100;
    if (w == 1 || w == 2) {
        rect(1, 7, w, 8);
    } else if (w > 2) {
        rect(2, 7, w - 2, 8);
        rect(1, 8, w, 6);
    }
    const std::string text = std::to_string(percent) + "%";
    lv_draw_label_dsc_t label;
    memset(&label, 0, sizeof label);
    label.text = text.c_str();
    label.text_length = static_cast<uint32_t>(text.size());
    label.font = lv_theme_get_font_normal(canvas);
    label.color = lv_color_white();
    label.opa = LV_OPA_COVER;
    label.ofs_x = 16;
    lv_area_t area = {16, 0, layer.buf_area.x2, layer.buf_area.y2};
    lv_draw_label(&layer, &label, &area);
    lv_canvas_finish_layer(canvas, &layer);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "back") != 0 && std::strcmp(argv[1], "front") != 0)) {
        std::fprintf(stderr, "usage: lvgl_frame_bench back|front FRAMES RENDER(0|1)\n");
        return 2;
    }
    const bool back_frames = std::strcmp(argv[1], "back") == 0;
    const int frames = std::atoi(argv[2]);
    const bool render = std::atoi(argv[3]) != 0;

    lv_init();
    TestDisplay back(160, 80, LV_COLOR_FORMAT_L8);
    lv_display_set_theme(back.get(), test_theme_back_create(back.get()));
    TestDisplay front(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_display_set_theme(front.get(), test_theme_front_create(front.get()));

    lv_obj_t* root = test_back_main_root(back.screen());
    lv_obj_t* flex = test_flex_layout_create(root, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* stage = test_label_widget_create(flex);
    lv_obj_t* progress = test_label_widget_create(flex);
    lv_obj_t* canvas = lv_canvas_create(front.screen());
    lv_draw_buf_t* buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    lv_canvas_set_draw_buf(canvas, buf);

    static char text[32];
    auto report = [&](int percent) {
        snprintf(text, sizeof text, "Update progress: %d%%", percent);
        test_label_widget_set_text(stage, "Writing firmware");
        test_label_widget_set_text(progress, text);
        draw_progress(canvas, percent);
    };
    // The first report redraws everything; the measured ones change the percentage only.
    report(40);
    lv_refr_now(back.get());
    lv_refr_now(front.get());
    for (int i = 0; i < frames; i++) {
        report(41 + i % 2);
        if (render) {
            lv_refr_now(back_frames ? back.get() : front.get());
        }
    }
    std::printf(
        "%s: %d reports, %zu flushes\n",
        argv[1],
        frames,
        (back_frames ? back : front).flushes().size()
    );
    lv_obj_delete(canvas);
    lv_draw_buf_destroy(buf);
    return 0;
}
