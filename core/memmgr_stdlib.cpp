// The standard allocation names of firmware code. The firmware link renames the references
// (--wrap), so malloc in a firmware object is __wrap_malloc here while the host's own code keeps
// the host allocator.

#include "check.h"
#include "memmgr.h"

#include <string.h>

extern "C" {

void* __wrap_malloc(size_t size) {
    return pvPortMalloc(size);
}

void __wrap_free(void* pointer) {
    vPortFree(pointer);
}

void* __wrap_calloc(size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        kovi_crash("out of memory");
    }
    return pvPortMalloc(total);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if (size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    // Never in place: a new zeroed block, the old contents copied, the old block released. The old
    // block is checked before its size is read, so a broken pointer fails as it would in free.
    const size_t old_size = pointer != nullptr ? memmgr_heap_get_usable_size(pointer) : 0;
    void* moved = pvPortMalloc(size);
    if (pointer != nullptr) {
        memcpy(moved, pointer, old_size < size ? old_size : size);
        vPortFree(pointer);
    }
    return moved;
}

char* __wrap_strdup(const char* s) {
    kovi_check(s != nullptr);
    const size_t size = strlen(s) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, s, size);
    return copy;
}

// The C library's reentrant entry points on the device.
void* __wrap__malloc_r(void* reent, size_t size) {
    (void)reent;
    return __wrap_malloc(size);
}

void __wrap__free_r(void* reent, void* pointer) {
    (void)reent;
    __wrap_free(pointer);
}

void* __wrap__calloc_r(void* reent, size_t count, size_t size) {
    (void)reent;
    return __wrap_calloc(count, size);
}

void* __wrap__realloc_r(void* reent, void* pointer, size_t size) {
    (void)reent;
    return __wrap_realloc(pointer, size);
}

} // extern "C"
