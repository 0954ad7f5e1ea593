/*
 * Implements the growable string. text_of picks the heap block when there is one and the object's
 * own 7-byte array otherwise, set_capacity moves the text between the two, and fit grows the
 * storage to half again over what is needed. Every mutator ends in set_length, which rewrites the
 * terminator. Writers whose source may lie inside the target copy it aside through SourceText
 * before the storage moves, and vprintf formats into a separate object that then replaces the
 * target's storage.
 */
#include "kovi_string.h"

#include "check.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Contract violations stop the system with the failed expression, macros expanded, as the
// crash message: "v != ((void *)0)".
// clang-format off
#define KOVI_STRING_NULL ((void *)0)
// clang-format on
#define KOVI_STRING_TEXT(expression) #expression
// The extra level lets the argument's macros expand before # turns them into text; stringizing
// directly would print the name KOVI_STRING_NULL.
#define KOVI_STRING_EXPANDED_TEXT(expression) KOVI_STRING_TEXT(expression)
// The do/while(0) makes the macro a single statement, so it can sit under an unbraced if/else.
#define kovi_string_contract(condition)                                                            \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            kovi_crash(KOVI_STRING_EXPANDED_TEXT(condition));                                      \
        }                                                                                          \
    } while (0)

namespace {
/// Texts up to this length minus one live inside the object.
constexpr size_t inline_capacity = 7;
} // namespace

// Rules kept: size + 1 <= capacity, the byte at size is always '\0', and capacity equals
// inline_capacity exactly while block is null. A non-null block always has more than 7 bytes.
struct KoviString {
    size_t size;
    size_t capacity; ///< bytes available including the terminator
    char* block;     ///< separate heap block, or null while the text is inline
    char inline_text[inline_capacity];
};

namespace {

/// The length as the contracts name it.
size_t string_size(const KoviString* s) {
    return s->size;
}

char* text_of(KoviString* s) {
    return s->block != nullptr ? s->block : s->inline_text;
}

const char* text_of(const KoviString* s) {
    return s->block != nullptr ? s->block : s->inline_text;
}

/// Moves the text into a block of exactly `capacity` bytes, or inside the object when it fits.
void set_capacity(KoviString* s, size_t capacity) {
    if (capacity <= inline_capacity) {
        if (s->block != nullptr) {
            memcpy(s->inline_text, s->block, s->size + 1);
            free(s->block);
            s->block = nullptr;
        }
        s->capacity = inline_capacity;
        return;
    }
    char* block = static_cast<char*>(malloc(capacity));
    memcpy(block, text_of(s), s->size + 1);
    free(s->block);
    s->block = block;
    s->capacity = capacity;
}

/// Makes room for a text of `length` bytes: one and a half times the required size.
void fit(KoviString* s, size_t length) {
    const size_t required = length + 1;
    if (required > s->capacity) {
        set_capacity(s, required + required / 2);
    }
}

// length must be below capacity, since the terminator is written at that index.
void set_length(KoviString* s, size_t length) {
    s->size = length;
    text_of(s)[length] = '\0';
}

void assign(KoviString* s, const char* text, size_t length) {
    // A source inside this string is never longer than its text: the storage stays where it is
    // and memmove copies the overlap.
    fit(s, length);
    memmove(text_of(s), text, length);
    set_length(s, length);
}

/// A source text that may be part of the string it is written into: such a text is copied aside
/// first, because growing the string moves its storage and writing it overwrites the source.
class SourceText {
  public:
    // The range test spans the whole capacity, not just size, so any pointer into the storage is
    // copied. A zero length never allocates.
    SourceText(const KoviString* target, const char* text, size_t length) : text_(text) {
        const auto address = reinterpret_cast<uintptr_t>(text);
        const auto storage = reinterpret_cast<uintptr_t>(text_of(target));
        if (length != 0 && address >= storage && address < storage + target->capacity) {
            copy_ = static_cast<char*>(malloc(length));
            memcpy(copy_, text, length);
            text_ = copy_;
        }
    }
    ~SourceText() { free(copy_); }
    // Copying is deleted so that copy_ is never freed twice.
    SourceText(const SourceText&) = delete;
    SourceText& operator=(const SourceText&) = delete;

    const char* get() const { return text_; }

  private:
    const char* text_;
    char* copy_ = nullptr;
};

// Example: appending "abcdef" to itself copies the 6 bytes aside, grows the storage from 7 to 19
// (required 13, plus half), moves it to the heap and then reads from the copy.
void append(KoviString* s, const char* text, size_t length) {
    const SourceText source(s, text, length);
    fit(s, s->size + length);
    memcpy(text_of(s) + s->size, source.get(), length);
    set_length(s, s->size + length);
}

} // namespace

// A new string starts empty, with its text inside the object and capacity 7.
KoviString* kovi_string_alloc(void) {
    auto* s = static_cast<KoviString*>(malloc(sizeof(KoviString)));
    s->size = 0;
    s->capacity = inline_capacity;
    s->block = nullptr;
    s->inline_text[0] = '\0';
    return s;
}

KoviString* kovi_string_alloc_set_str(const char* cstr) {
    KoviString* s = kovi_string_alloc();
    kovi_string_set_str(s, cstr);
    return s;
}

KoviString* kovi_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KoviString* s = kovi_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

KoviString* kovi_string_alloc_vprintf(const char* format, va_list args) {
    KoviString* s = kovi_string_alloc();
    kovi_string_vprintf(s, format, args);
    return s;
}

// block is null while the text is inline, and freeing null does nothing.
void kovi_string_free(KoviString* s) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    free(s->block);
    free(s);
}

// Drops any block, so the next growth starts again from 7 bytes.
void kovi_string_reset(KoviString* s) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    free(s->block);
    s->block = nullptr;
    s->capacity = inline_capacity;
    set_length(s, 0);
}

// Requests below size + 1 are raised to it, so this can also shrink. Example: size 3 in a 19-byte
// block with reserve(0) becomes 4 and moves back inside the object.
void kovi_string_reserve(KoviString* s, size_t alloc) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    set_capacity(s, alloc < s->size + 1 ? s->size + 1 : alloc);
}

size_t kovi_string_capacity(const KoviString* s) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    return s->capacity;
}

// The pointer stays valid only until a change that moves the storage.
const char* kovi_string_get_cstr(const KoviString* s) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    return text_of(s);
}

size_t kovi_string_size(const KoviString* s) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    return s->size;
}

bool kovi_string_empty(const KoviString* s) {
    return kovi_string_size(s) == 0;
}

char kovi_string_get_char(const KoviString* v, size_t index) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(index < kovi_string_size(v));
    return text_of(v)[index];
}

int kovi_string_cmp(const KoviString* s1, const KoviString* s2) {
    kovi_string_contract(s1 != KOVI_STRING_NULL);
    kovi_string_contract(s2 != KOVI_STRING_NULL);
    return strcmp(text_of(s1), text_of(s2));
}

int kovi_string_cmp_str(const KoviString* s1, const char* str) {
    kovi_string_contract(s1 != KOVI_STRING_NULL);
    kovi_string_contract(str != KOVI_STRING_NULL);
    return strcmp(text_of(s1), str);
}

// An empty str always matches.
bool kovi_string_start_with_str(const KoviString* v, const char* str) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(str != KOVI_STRING_NULL);
    return strncmp(text_of(v), str, strlen(str)) == 0;
}

// Example: "hello" and "lo" compare the 2 bytes starting at offset 3.
bool kovi_string_end_with_str(const KoviString* v, const char* str) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(str != KOVI_STRING_NULL);
    const size_t length = strlen(str);
    return length <= v->size && memcmp(text_of(v) + v->size - length, str, length) == 0;
}

// start may equal size, which searches the empty tail. The result counts from the beginning of the
// text, not from start.
size_t kovi_string_search_str(const KoviString* v, const char* needle, size_t start) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(needle != KOVI_STRING_NULL);
    kovi_string_contract((start) < (string_size(v) + 1));
    const char* found = strstr(text_of(v) + start, needle);
    return found == nullptr ? KOVI_STRING_FAILURE : static_cast<size_t>(found - text_of(v));
}

// The byte count stops at size, so searching for '\0' never matches the terminator and returns the
// failure value.
size_t kovi_string_search_char(const KoviString* v, char c, size_t start) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract((start) < (string_size(v) + 1));
    const void* found = memchr(text_of(v) + start, c, v->size - start);
    return found == nullptr ? KOVI_STRING_FAILURE
                            : static_cast<size_t>(static_cast<const char*>(found) - text_of(v));
}

// Scans backward from the last byte; start is the lowest index examined. Example: "a/b/c" with '/'
// and start 0 gives 3, while start 4 looks only at 'c' and fails.
size_t kovi_string_search_rchar(const KoviString* v, char c, size_t start) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract((start) < (string_size(v) + 1));
    for (size_t index = v->size; index > start; index--) {
        if (text_of(v)[index - 1] == c) {
            return index - 1;
        }
    }
    return KOVI_STRING_FAILURE;
}

// source may be s itself; assign covers that overlap.
void kovi_string_set(KoviString* s, KoviString* source) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    kovi_string_contract(source != KOVI_STRING_NULL);
    assign(s, text_of(source), source->size);
}

void kovi_string_set_str(KoviString* s, const char* cstr) {
    kovi_string_contract(s != KOVI_STRING_NULL);
    kovi_string_contract(cstr != KOVI_STRING_NULL);
    assign(s, cstr, strlen(cstr));
}

void kovi_string_push_back(KoviString* v, char c) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    // A NUL inside would cut the text short.
    kovi_string_contract(c != '\0');
    append(v, &c, 1);
}

void kovi_string_cat(KoviString* v, const KoviString* v2) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(v2 != KOVI_STRING_NULL);
    append(v, text_of(v2), v2->size);
}

void kovi_string_cat_str(KoviString* v, const char* str) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(str != KOVI_STRING_NULL);
    append(v, str, strlen(str));
}

int kovi_string_printf(KoviString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = kovi_string_vprintf(v, format, args);
    va_end(args);
    return length;
}

int kovi_string_vprintf(KoviString* v, const char* format, va_list args) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(format != KOVI_STRING_NULL);
    // The arguments may point into this very string, so the text is formatted into fresh storage
    // of the same capacity, which then replaces the old one.
    KoviString formatted = {0, inline_capacity, nullptr, {}};
    set_capacity(&formatted, v->capacity);
    // vsnprintf consumes args, so the second attempt needs its own copy.
    va_list retry;
    va_copy(retry, args);
    int length = vsnprintf(text_of(&formatted), formatted.capacity, format, args);
    // Example: capacity 7 and a 10-byte result. The first call truncates and returns 10; 11 > 7,
    // so fit gives capacity 16, and the retry writes all of it.
    if (length >= 0 && static_cast<size_t>(length) + 1 > formatted.capacity) {
        // Too long for the current capacity: grow by the usual rule and format again.
        fit(&formatted, static_cast<size_t>(length));
        length = vsnprintf(text_of(&formatted), formatted.capacity, format, retry);
    }
    va_end(retry);
    // On an encoding error v is emptied but keeps its storage.
    if (length < 0) {
        free(formatted.block);
        set_length(v, 0);
        return length;
    }
    // The struct copy that follows carries any inline bytes with it. A block result passes
    // ownership of formatted.block to v, whose old block is freed only after formatting is done.
    free(v->block);
    *v = formatted;
    set_length(v, static_cast<size_t>(length));
    return length;
}

int kovi_string_cat_printf(KoviString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = kovi_string_cat_vprintf(v, format, args);
    va_end(args);
    return length;
}

// The piece's size is returned, so a formatting error yields 0 here, not a negative value.
int kovi_string_cat_vprintf(KoviString* v, const char* format, va_list args) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    KoviString* piece = kovi_string_alloc_vprintf(format, args);
    const int length = static_cast<int>(piece->size);
    kovi_string_cat(v, piece);
    kovi_string_free(piece);
    return length;
}

// Keeps the first index bytes; an index at or past size changes nothing, and no storage is
// released.
void kovi_string_left(KoviString* v, size_t index) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    if (index < v->size) {
        set_length(v, index);
    }
}

// Drops the first index bytes. Example: "abcdef" with right(2) becomes "cdef".
void kovi_string_right(KoviString* v, size_t index) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    if (index >= v->size) {
        set_length(v, 0);
        return;
    }
    memmove(text_of(v), text_of(v) + index, v->size - index);
    set_length(v, v->size - index);
}

void kovi_string_trim(KoviString* v, const char* charac) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(charac != KOVI_STRING_NULL);
    char* text = text_of(v);
    size_t end = v->size;
    // The end is trimmed first, so the start scan is bounded by it, and an all-trimmed text ends
    // empty.
    while (end > 0 && strchr(charac, text[end - 1]) != nullptr) {
        end--;
    }
    size_t begin = 0;
    while (begin < end && strchr(charac, text[begin]) != nullptr) {
        begin++;
    }
    memmove(text, text + begin, end - begin);
    set_length(v, end - begin);
}

// Example: "abcdef" with pos 1, len 2 and "XYZW" gives a tail of 3 and a new size of 8, so
// capacity grows to 13. "def" moves from offset 3 to 5, and the result is "aXYZWdef".
void kovi_string_replace_at(KoviString* v, size_t pos, size_t len, const char* str2) {
    kovi_string_contract(v != KOVI_STRING_NULL);
    kovi_string_contract(str2 != KOVI_STRING_NULL);
    kovi_string_contract(pos + len < kovi_string_size(v) + 1);
    const size_t insert_length = strlen(str2);
    // The source is captured before fit, because growing may move the storage it points into.
    const SourceText source(v, str2, insert_length);
    const size_t tail = v->size - pos - len;
    const size_t new_size = v->size - len + insert_length;
    fit(v, new_size);
    char* text = text_of(v);
    memmove(text + pos + insert_length, text + pos + len, tail);
    memcpy(text + pos, source.get(), insert_length);
    set_length(v, new_size);
}
