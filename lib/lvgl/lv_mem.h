/*
 * Memory through the system heap, and the string and byte helpers.
 */
#ifndef LV_MEM_H
#define LV_MEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* data, size_t new_size);
void lv_free(void* data);
char* lv_strdup(const char* src);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t value, size_t len);
void lv_memzero(void* dst, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* LV_MEM_H */
