#include "memory_span.h"

namespace {
// 1024 bytes below the top of RAM minus the end of the zero-initialised data of the device image.
constexpr size_t heap_size_bytes = 2129384;
alignas(8) uint8_t heap_storage[heap_size_bytes];
} // namespace

KoviHalMemoryRegion kovi_hal_memory_heap_span() {
    return {reinterpret_cast<uintptr_t>(heap_storage), heap_size_bytes};
}
