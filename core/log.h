/*
 * Declares the log's levels, output handlers and entry points. Each handler is a callback and
 * context pair, passed by value to add and remove. The macros fix the level and forward the tag,
 * format and arguments to kovi_log_print_format.
 */
#pragma once
// Console log: formatted lines with tick, coloured level letter and tag, handed byte for byte to
// every registered output handler (newest first).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The numbers rise from None (1) to Trace (6). Default (0) sits apart, below None.
typedef enum {
    KoviLogLevelDefault = 0,
    KoviLogLevelNone = 1,
    KoviLogLevelError = 2,
    KoviLogLevelWarn = 3,
    KoviLogLevelInfo = 4,
    KoviLogLevelDebug = 5,
    KoviLogLevelTrace = 6,
} KoviLogLevel;

// Receives each piece of output as a byte pointer and a length, together with the context stored
// in the handler.
typedef void (*KoviLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Copied by value into kovi_log_add_handler and kovi_log_remove_handler.
typedef struct {
    KoviLogHandlerCallback callback;
    void* context;
} KoviLogHandler;

void kovi_log_init(void);
void kovi_log_set_level(KoviLogLevel level);
KoviLogLevel kovi_log_get_level(void);

bool kovi_log_add_handler(KoviLogHandler handler);
bool kovi_log_remove_handler(KoviLogHandler handler);

void kovi_log_tx(const uint8_t* data, size_t size);
void kovi_log_puts(const char* data);
void kovi_log_putu32(uint32_t data);
void kovi_log_puthex32(uint32_t data);

// The compiler checks the format (argument 3) against the arguments from 4 on, as it does for
// printf.
void kovi_log_print_format(KoviLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

// With `##__VA_ARGS__` the comma is dropped when no arguments follow, so KOVI_LOG_E(tag, "text")
// compiles.
#define KOVI_LOG_E(tag, format, ...)                                                               \
    kovi_log_print_format(KoviLogLevelError, tag, format, ##__VA_ARGS__)
#define KOVI_LOG_W(tag, format, ...)                                                               \
    kovi_log_print_format(KoviLogLevelWarn, tag, format, ##__VA_ARGS__)
#define KOVI_LOG_I(tag, format, ...)                                                               \
    kovi_log_print_format(KoviLogLevelInfo, tag, format, ##__VA_ARGS__)
#define KOVI_LOG_D(tag, format, ...)                                                               \
    kovi_log_print_format(KoviLogLevelDebug, tag, format, ##__VA_ARGS__)
#define KOVI_LOG_T(tag, format, ...)                                                               \
    kovi_log_print_format(KoviLogLevelTrace, tag, format, ##__VA_ARGS__)
