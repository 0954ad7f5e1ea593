/*
 * Thread, mutex and thread-sync objects of the operating-system layer. The core only stores them
 * and hands them to the layer's functions (lv_thread_init, lv_mutex_*, lv_thread_sync_*), which the
 * firmware implements over the runtime's threads and mutexes and the core's tests over host
 * threads; the runtime's thread and mutex stay opaque here.
 */
#ifndef LV_OS_CUSTOM_H
#define LV_OS_CUSTOM_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KoviThread;
struct KoviMutex;

typedef struct {
    struct KoviThread* kovi_thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

typedef struct {
    struct KoviMutex* kovi_mutex;
} lv_mutex_t;

typedef struct {
    void* sync_thread; /* the waiting thread, null when none waits */
    bool sync_pending; /* a signal arrived before anyone waited */
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif

#endif /* LV_OS_CUSTOM_H */
