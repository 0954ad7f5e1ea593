#pragma once
// Calls made from inside the firmware image, so that they go through the image's wrapped
// standard names (malloc → system heap, assert and abort → crash routine) exactly as firmware
// code's do. The test code itself is host code and keeps the host's names.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* probe_malloc(size_t size);
void* probe_calloc(size_t count, size_t size);
void* probe_realloc(void* pointer, size_t size);
char* probe_strdup(const char* text);
void probe_free(void* pointer);
void probe_abort(void);
void probe_assert_positive(int value);

#ifdef __cplusplus
}
#endif
