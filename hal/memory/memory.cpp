#include "memory.h"

#include "memory_span.h"

#include <core/check.h>

namespace {

KoviHalMemoryHeapTrackMode heap_track_mode = KoviHalMemoryHeapTrackModeNone;
KoviHalMemoryRegion heap_region = {};

} // namespace

const KoviHalMemoryRegion* kovi_hal_memory_get_region(uint32_t index) {
    kovi_check(index == 0);
    // Filled on every call, always with the same span: the heap may ask before static
    // constructors have run, and a function-local static would need the C++ library's
    // initialisation guard, which is not task-aware on the device.
    heap_region = kovi_hal_memory_heap_span();
    return &heap_region;
}

void* kovi_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

KoviHalMemoryHeapTrackMode kovi_hal_memory_get_heap_track_mode(void) {
    return heap_track_mode;
}

void kovi_hal_memory_set_heap_track_mode(KoviHalMemoryHeapTrackMode mode) {
    kovi_check(mode <= KoviHalMemoryHeapTrackModeAll);
    heap_track_mode = mode;
}
