/*
 * The graphics library's operating-system layer over the runtime's threads and mutexes; the
 * library calls the lv_thread_*, lv_mutex_* and lv_thread_sync_* functions of lv_os.h, which this
 * layer defines.
 */
#ifndef LV_KOVI_OSAL_H
#define LV_KOVI_OSAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The body of every graphics-library thread: runs the thread's callback (arg: its lv_thread_t). */
int32_t lv_thread_kovi_callback(void* arg);

#ifdef __cplusplus
}
#endif

#endif /* LV_KOVI_OSAL_H */
