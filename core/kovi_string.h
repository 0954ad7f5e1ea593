#pragma once
// Heap-allocated, growable, always NUL-terminated byte string. Texts up to 6 bytes live inside
// the object; longer ones in a separate block that grows to one and a half times the required
// size and only shrinks on reset or reserve.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviString KoviString;

/// Not-found result of the searches.
#define KOVI_STRING_FAILURE ((size_t)-1)

KoviString* kovi_string_alloc(void);
KoviString* kovi_string_alloc_set_str(const char* cstr);
KoviString* kovi_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
KoviString* kovi_string_alloc_vprintf(const char* format, va_list args);
void kovi_string_free(KoviString* s);
void kovi_string_reset(KoviString* s);
void kovi_string_reserve(KoviString* s, size_t alloc);

const char* kovi_string_get_cstr(const KoviString* s);
size_t kovi_string_size(const KoviString* s);
bool kovi_string_empty(const KoviString* s);
char kovi_string_get_char(const KoviString* v, size_t index);
int kovi_string_cmp(const KoviString* s1, const KoviString* s2);
int kovi_string_cmp_str(const KoviString* s1, const char* str);
bool kovi_string_start_with_str(const KoviString* v, const char* str);
bool kovi_string_end_with_str(const KoviString* v, const char* str);
size_t kovi_string_search_str(const KoviString* v, const char* needle, size_t start);
size_t kovi_string_search_char(const KoviString* v, char c, size_t start);
size_t kovi_string_search_rchar(const KoviString* v, char c, size_t start);

void kovi_string_set(KoviString* s, KoviString* source);
void kovi_string_set_str(KoviString* s, const char* cstr);
void kovi_string_push_back(KoviString* v, char c);
void kovi_string_cat(KoviString* v, const KoviString* v2);
void kovi_string_cat_str(KoviString* v, const char* str);
int kovi_string_printf(KoviString* v, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int kovi_string_vprintf(KoviString* v, const char* format, va_list args);
int kovi_string_cat_printf(KoviString* v, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int kovi_string_cat_vprintf(KoviString* v, const char* format, va_list args);
void kovi_string_left(KoviString* v, size_t index);
void kovi_string_right(KoviString* v, size_t index);
void kovi_string_trim(KoviString* v, const char* charac);
void kovi_string_replace_at(KoviString* v, size_t pos, size_t len, const char* str2);

/// Bytes the string can hold including its terminator (7 while the text is inside the object).
size_t kovi_string_capacity(const KoviString* s);

#ifdef __cplusplus
}
#endif
