/*
 * Timers run by the timer handler.
 */
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LV_NO_TIMER_READY 0xFFFFFFFF

typedef struct lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void* lv_timer_get_user_data(lv_timer_t* timer);
uint32_t lv_timer_get_period(lv_timer_t* timer);
/* Runs every due timer under the global lock; returns the time until the next one is due. */
uint32_t lv_timer_handler(void);
/* Runs lv_timer_handler once the time it asked for last has passed. */
void lv_timer_periodic_handler(void);

#ifdef __cplusplus
}
#endif

#endif /* LV_TIMER_H */
