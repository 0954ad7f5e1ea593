/*
 * C interface over an opaque KoviSemaphore: alloc takes the maximum and starting counts, acquire
 * takes a timeout in kernel ticks, and acquire and release report failure as a KoviStatus.
 */
#pragma once
// Two-state and counting semaphores, usable from threads and interrupt handlers.

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviSemaphore KoviSemaphore;

KoviSemaphore* kovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void kovi_semaphore_free(KoviSemaphore* instance);
KoviStatus kovi_semaphore_acquire(KoviSemaphore* instance, uint32_t timeout);
KoviStatus kovi_semaphore_release(KoviSemaphore* instance);
uint32_t kovi_semaphore_get_count(KoviSemaphore* instance);
uint32_t kovi_semaphore_get_space(KoviSemaphore* instance);

#ifdef __cplusplus
}
#endif
