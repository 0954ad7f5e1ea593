/*
 * The log and the assertions.
 */
#ifndef LV_LOG_H
#define LV_LOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/* Formats "[<level>] <func>: <message>\n" and hands it to the print callback. */
void lv_log_add(
    lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...
) __attribute__((format(printf, 5, 6)));

#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...)                                                                           \
    do {                                                                                           \
    } while (0)
#define LV_LOG_TRACE(...)                                                                          \
    do {                                                                                           \
    } while (0)

/* Called after a failed assertion has been logged; must not return. The library's own version
 * aborts; the firmware supplies one that stops the system with a crash report. */
void lv_assert_handler(void) __attribute__((noreturn));

#define LV_ASSERT_MSG(expr, msg)                                                                   \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg);                           \
            lv_assert_handler();                                                                   \
        }                                                                                          \
    } while (0)
#define LV_ASSERT(expr) LV_ASSERT_MSG(expr, "")
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "NULL pointer")
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG((p) != NULL, "Out of memory")

#ifdef __cplusplus
}
#endif

#endif /* LV_LOG_H */
