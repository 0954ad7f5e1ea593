#pragma once
// The system heap: first fit over an address-ordered free list with coalescing, zeroed blocks,
// no visible failure (exhaustion crashes), per-thread accounting and a permanent pool.
// malloc, calloc, realloc, free and strdup reach it in firmware code.

#include "thread.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/// The heap's total size without the initialisation check: 0 before the first allocation.
size_t memmgr_heap_get_region_size(void);

/// Usable bytes of a block the heap handed out and still holds; any other pointer fails the same
/// checks as `vPortFree`, before anything of it is read.
size_t memmgr_heap_get_usable_size(const void* pointer);

/// Permanent allocation: never freed.
void* memmgr_alloc_from_pool(size_t size);

void memmgr_heap_init_trace(void);
void memmgr_heap_enable_thread_trace(KoviThreadId thread_id);
void memmgr_heap_disable_thread_trace(KoviThreadId thread_id);
/// Bytes the traced thread still holds; SIZE_MAX when the thread is not traced.
size_t memmgr_heap_get_thread_memory(KoviThreadId thread_id);

/// The kernel's trace hooks, called on every allocation and free.
void traceMALLOC(void* pointer, size_t size);
void traceFREE(void* pointer, size_t size);

#ifdef __cplusplus
}
#endif
