// The log: level filter, line format, print callback.
#include "lv_private.h"

#include <cstdio>
#include <cstdarg>

using lv::g;

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    g.log_cb = print_cb;
}

// A message is dropped before formatting when it is below LV_LOG_LEVEL, at NONE or above, or when
// no print callback is set. The level indexes level_names. A message is cut to 255 characters and
// the whole line to 383.
void lv_log_add(
    lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...
) {
    (void)file;
    (void)line;
    static constexpr const char* level_names[] = {"Trace", "Info", "Warn", "Error", "User"};
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || g.log_cb == nullptr) {
        return;
    }
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char buf[384];
    snprintf(buf, sizeof buf, "[%s] %s: %s\n", level_names[level], func, message);
    g.log_cb(level, buf);
}
