/*
 * Time: the tick source and delays.
 */
#ifndef LV_TICK_H
#define LV_TICK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the current tick; lv_delay_ms compares tick differences with milliseconds, so it counts
   milliseconds. */
typedef uint32_t (*lv_tick_get_cb_t)(void);
/* Blocks for ms milliseconds; once set, lv_delay_ms calls it instead of busy-waiting. */
typedef void (*lv_delay_cb_t)(uint32_t ms);

void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif /* LV_TICK_H */
