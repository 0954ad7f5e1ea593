/*
 * Graphics core: objects, styles, flex layout, labels, images, canvases and bars, rendered by a
 * software draw unit into display buffers in direct mode, with timers, a global lock, a log, a
 * file-system driver table and 1-bit bitmap fonts.
 *
 * The core is written in C++ but its interface is plain C, so drivers and widgets in either
 * language use it. Threads and locks come from an operating-system layer that the firmware (or a
 * test) supplies: lv_thread_init, lv_mutex_*, lv_thread_sync_* (lv_os.h).
 *
 * This header gathers the per-area headers; the settings are in config/lv_conf.h.
 */
#ifndef LVGL_H
#define LVGL_H

#include "lv_conf.h"

#include "lv_types.h"
#include "lv_mem.h"
#include "lv_log.h"
#include "lv_os.h"
#include "lv_init.h"
#include "lv_tick.h"
#include "lv_timer.h"
#include "lv_area.h"
#include "lv_color.h"
#include "lv_draw_buf.h"
#include "lv_font.h"
#include "lv_style.h"
#include "lv_obj.h"
#include "lv_theme.h"
#include "lv_display.h"
#include "lv_draw.h"
#include "lv_widgets.h"
#include "lv_fs.h"

#endif /* LVGL_H */
