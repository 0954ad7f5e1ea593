#include "memory_span.h"

// Placed by the image's linker script (cmake/kovi_image_sections.ld): the end of the
// zero-initialised data and the bottom of the main stack.
extern "C" uint8_t __heap_start[];
extern "C" uint8_t __heap_end[];

KoviHalMemoryRegion kovi_hal_memory_heap_span() {
    return {
        reinterpret_cast<uintptr_t>(__heap_start), static_cast<size_t>(__heap_end - __heap_start)};
}
