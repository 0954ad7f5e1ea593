// Assertions stay active in firmware builds.
#undef NDEBUG

#include "firmware_probe.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

// Each probe is compiled into the firmware image, so these calls reach the system heap and crash
// routine; probe_strdup's copy is a heap block of strlen plus one.
void* probe_malloc(size_t size) {
    return malloc(size);
}

void* probe_calloc(size_t count, size_t size) {
    return calloc(count, size);
}

void* probe_realloc(void* pointer, size_t size) {
    return realloc(pointer, size);
}

char* probe_strdup(const char* text) {
    return strdup(text);
}

void probe_free(void* pointer) {
    free(pointer);
}

void probe_abort(void) {
    abort();
}

// The assert stays live because NDEBUG is undefined above; the void cast keeps value used even
// where assert expands to nothing.
void probe_assert_positive(int value) {
    assert(value > 0);
    (void)value;
}
