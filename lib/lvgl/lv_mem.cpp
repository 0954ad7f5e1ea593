// Memory through the system heap, and the byte helpers.
#include "lv_private.h"

#include <cstdlib>
#include <cstring>

void* lv_malloc(size_t size) {
    // A zero-byte request becomes one byte, so size 0 still yields a distinct pointer. Failure
    // goes to the assertion handler, which does not return, so callers need no null check.
    void* p = malloc(size == 0 ? 1 : size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = calloc(1, size == 0 ? 1 : size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_realloc(void* data, size_t new_size) {
    // new_size 0 keeps a one-byte block rather than freeing it. A null data pointer behaves like
    // malloc.
    void* p = realloc(data, new_size == 0 ? 1 : new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void lv_free(void* data) {
    free(data);
}

// src must be non-null; the copy includes the terminator and is released with lv_free.
char* lv_strdup(const char* src) {
    size_t len = strlen(src) + 1;
    auto* copy = static_cast<char*>(lv_malloc(len));
    memcpy(copy, src, len);
    return copy;
}

void lv_memcpy(void* dst, const void* src, size_t len) {
    memcpy(dst, src, len);
}
void lv_memset(void* dst, uint8_t value, size_t len) {
    memset(dst, value, len);
}
void lv_memzero(void* dst, size_t len) {
    memset(dst, 0, len);
}
