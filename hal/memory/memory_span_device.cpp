#include "memory_span.h"

// Placed by the linker script: the end of the zero-initialised data and the bottom of the main
// stack.
extern "C" uint8_t _end[];
extern "C" uint8_t _heap_limit[];

KoviHalMemoryRegion kovi_hal_memory_heap_span() {
    return {reinterpret_cast<uintptr_t>(_end), static_cast<size_t>(_heap_limit - _end)};
}
