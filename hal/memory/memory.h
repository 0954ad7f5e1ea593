#pragma once
// Memory the HAL hands to the runtime: the heap region, a permanent pool (none on this chip) and
// the heap-track mode that decides which threads get their allocations accounted.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uintptr_t start;
    size_t size_bytes;
} KoviHalMemoryRegion;

typedef enum {
    KoviHalMemoryHeapTrackModeNone = 0, ///< no thread is accounted
    KoviHalMemoryHeapTrackModeMain = 1, ///< reserved for the main application; no thread here
    KoviHalMemoryHeapTrackModeTree = 2, ///< a thread inherits its creator's setting
    KoviHalMemoryHeapTrackModeAll = 3,  ///< every thread is accounted
} KoviHalMemoryHeapTrackMode;

/// Only index 0 exists: the span the heap manages.
const KoviHalMemoryRegion* kovi_hal_memory_get_region(uint32_t index);
/// The separate permanent pool; this chip has none, so it always declines with null.
void* kovi_hal_memory_alloc(size_t size);
KoviHalMemoryHeapTrackMode kovi_hal_memory_get_heap_track_mode(void);
/// Development setting: which threads account their heap use (None in the shipped image).
void kovi_hal_memory_set_heap_track_mode(KoviHalMemoryHeapTrackMode mode);

#ifdef __cplusplus
}
#endif
