/*
 * Declares an opaque timer, one-shot or periodic, whose callback gets the context given at
 * allocation; a timer is allocated, started with a period in ticks, stopped or queried, then
 * freed.
 */
#pragma once
// Software timers whose callbacks run in the kernel's timer task.

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviTimer KoviTimer;

typedef void (*KoviTimerCallback)(void* context);

typedef enum {
    KoviTimerTypeOnce = 0,
    KoviTimerTypePeriodic = 1,
} KoviTimerType;

KoviTimer* kovi_timer_alloc(KoviTimerCallback func, KoviTimerType type, void* context);
void kovi_timer_free(KoviTimer* instance);
KoviStatus kovi_timer_start(KoviTimer* instance, uint32_t ticks);
KoviStatus kovi_timer_stop(KoviTimer* instance);
bool kovi_timer_is_running(KoviTimer* instance);

#ifdef __cplusplus
}
#endif
