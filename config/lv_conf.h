/*
 * Settings of the graphics core (lib/lvgl): refresh period, colour depth, buffer sizes, the
 * file-system drive letter, draw threads, text breaking, the log level and the default font.
 */
#ifndef LV_CONF_H
#define LV_CONF_H

#define LV_DEF_REFR_PERIOD 16
#define LV_DPI_DEF 2
#define LV_COLOR_DEPTH 24
#define LV_INV_BUF_SIZE 32
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH
#define LV_LABEL_TEXT_SELECTION 0
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"

/* Lines below this level are not built into the image. */
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN

/* The font of text that no style gives a font to (declared in lv_font.h). */
#define LV_FONT_DEFAULT (&lv_font_ark_regular_10)

#endif /* LV_CONF_H */
