/*
 * Implements the log print and crash entry points for host builds. A global threshold and an
 * optional sink, set through the two setters, decide whether a formatted line is dropped, handed
 * to the sink or written to standard error. A crash prints its text and aborts.
 */
#include "host_runtime.h"

#include <core/check.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

KoviLogLevel log_level = KoviLogLevelInfo;
KoviHostLogSink log_sink = nullptr;
void* log_sink_context = nullptr;

// Indexed by the level's value; values past the table print '?'.
char level_letter(KoviLogLevel level) {
    static constexpr char letters[] = {' ', ' ', 'E', 'W', 'I', 'D', 'T'};
    return static_cast<size_t>(level) < sizeof(letters) ? letters[level] : '?';
}

// The three marker constants are matched by pointer identity, not by content, and swapped for
// readable text; any other message passes through unchanged.
const char* crash_text(const char* message) {
    if (message == KOVI_CRASH_MESSAGE_FATAL) {
        return "Fatal Error";
    }
    if (message == KOVI_CRASH_MESSAGE_ASSERT) {
        return "kovi_assert failed";
    }
    if (message == KOVI_CRASH_MESSAGE_CHECK) {
        return "kovi_check failed";
    }
    return message;
}

} // namespace

void kovi_host_runtime_set_log_sink(KoviHostLogSink sink, void* context) {
    log_sink = sink;
    log_sink_context = context;
}

void kovi_host_runtime_set_log_level(KoviLogLevel level) {
    log_level = level == KoviLogLevelDefault ? KoviLogLevelInfo : level;
}

void kovi_log_print_format(KoviLogLevel level, const char* tag, const char* format, ...) {
    if (level > log_level) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // A copy of the arguments is measured with a null buffer so that args stays unread for the
    // real write; a negative result gives an empty message.
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message(length > 0 ? length : 0, '\0');
    // The size() + 1 covers the terminator slot std::string keeps after its characters.
    vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);

    if (log_sink) {
        log_sink(level, tag, message.c_str(), log_sink_context);
    } else {
        fprintf(stderr, "[%c][%s] %s\n", level_letter(level), tag, message.c_str());
    }
}

// A failed check is a programming error: say so and stop the process, as the device halts.
void __kovi_crash_implementation(const char* message) {
    fprintf(stderr, "[CRASH] %s\n", crash_text(message));
    fflush(stderr);
    abort();
}
