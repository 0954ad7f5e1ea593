/*
 * Declares an opaque mutex, plain or recursive, with timed acquire, release and a query for the
 * current holder.
 */
#pragma once
// Plain and recursive mutexes over the kernel's, with owner query.

#include "kernel.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviMutex KoviMutex;

// Fixed at allocation, the type picks the kernel calls used by acquire and release.
typedef enum {
    KoviMutexTypeNormal = 0,
    KoviMutexTypeRecursive = 1,
} KoviMutexType;

KoviMutex* kovi_mutex_alloc(KoviMutexType type);
void kovi_mutex_free(KoviMutex* instance);
KoviStatus kovi_mutex_acquire(KoviMutex* instance, uint32_t timeout);
KoviStatus kovi_mutex_release(KoviMutex* instance);
KoviThreadId kovi_mutex_get_owner(KoviMutex* instance);

#ifdef __cplusplus
}
#endif
