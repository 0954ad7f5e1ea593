/*
 * Fans log bytes out to a list of registered handlers, guarded by a recursive mutex that
 * kovi_log_init creates; until then, output is dropped. print_format takes the mutex for a whole
 * line: a prefix with tick, colour, level letter and tag, then the message, then CRLF. Each piece
 * goes through kovi_log_tx, which takes the same mutex again; recursion lets that nest. From
 * interrupts or masked code, bytes pass only while no thread owns the mutex.
 */
#include "log.h"

#include "check.h"
#include "kernel.h"
#include "kovi_string.h"
#include "mutex.h"

#include <stdlib.h>
#include <string.h>

#include <array>

namespace {

// Nodes are malloc'd in add_handler and freed in remove_handler.
struct KoviLogHandlerNode {
    KoviLogHandler handler;
    KoviLogHandlerNode* next;
};

struct KoviLogParams {
    KoviLogLevel log_level;
    KoviMutex* mutex;
    KoviLogHandlerNode* tx_handlers; ///< newest first
};

// mutex stays null until kovi_log_init, and both output paths test it.
KoviLogParams kovi_log = {KoviLogLevelInfo, nullptr, nullptr};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by level; the None and Default rows have a blank letter and the reset sequence.
constexpr std::array<LevelStyle, KoviLogLevelTrace + 1> level_styles = {{
    {" ", "\x1b[0m"},
    {" ", "\x1b[0m"},
    {"E", "\x1b[0;31m"},
    {"W", "\x1b[0;33m"},
    {"I", "\x1b[0;32m"},
    {"D", "\x1b[0;34m"},
    {"T", "\x1b[0;35m"},
}};

// A handler is identified by the callback and context pair, so one callback may be registered with
// different contexts.
bool same_handler(const KoviLogHandler& a, const KoviLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// This waits without limit, so it is for thread context; a failed acquire crashes.
void lock() {
    kovi_check(kovi_mutex_acquire(kovi_log.mutex, KoviWaitForever) == KoviStatusOk);
}

void unlock() {
    kovi_check(kovi_mutex_release(kovi_log.mutex) == KoviStatusOk);
}

// Callers either hold the mutex or have checked that no thread owns it.
void call_handlers(const uint8_t* data, size_t size) {
    for (KoviLogHandlerNode* node = kovi_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

} // namespace

void kovi_log_init(void) {
    kovi_log.log_level = KoviLogLevelInfo;
    kovi_log.mutex = kovi_mutex_alloc(KoviMutexTypeRecursive);
    kovi_log.tx_handlers = nullptr;
}

void kovi_log_set_level(KoviLogLevel level) {
    kovi_check(level <= KoviLogLevelTrace);
    kovi_log.log_level = level == KoviLogLevelDefault ? KoviLogLevelInfo : level;
}

KoviLogLevel kovi_log_get_level(void) {
    return kovi_log.log_level;
}

// A duplicate is rejected and false is returned. A new node goes at the head, so the newest
// handler is called first.
bool kovi_log_add_handler(KoviLogHandler handler) {
    kovi_check(handler.callback != nullptr);
    lock();
    bool added = true;
    for (KoviLogHandlerNode* node = kovi_log.tx_handlers; node != nullptr; node = node->next) {
        if (same_handler(node->handler, handler)) {
            added = false;
            break;
        }
    }
    if (added) {
        auto* node = static_cast<KoviLogHandlerNode*>(malloc(sizeof(KoviLogHandlerNode)));
        node->handler = handler;
        node->next = kovi_log.tx_handlers;
        kovi_log.tx_handlers = node;
    }
    unlock();
    return added;
}

bool kovi_log_remove_handler(KoviLogHandler handler) {
    lock();
    bool removed = false;
    // Walking the link pointers lets the head be unlinked like any other node.
    for (KoviLogHandlerNode** link = &kovi_log.tx_handlers; *link != nullptr;
         link = &(*link)->next) {
        if (same_handler((*link)->handler, handler)) {
            KoviLogHandlerNode* node = *link;
            *link = node->next;
            free(node);
            removed = true;
            break;
        }
    }
    unlock();
    return removed;
}

void kovi_log_tx(const uint8_t* data, size_t size) {
    if (kovi_log.mutex == nullptr) {
        // Before the log exists there is no handler to give the bytes to.
        return;
    }
    if (kovi_kernel_is_irq_or_masked()) {
        // No lock here: while a thread is in the middle of a line the bytes are dropped rather
        // than mixed into it.
        if (kovi_mutex_get_owner(kovi_log.mutex) == nullptr) {
            call_handlers(data, size);
        }
        return;
    }
    // The mutex is recursive, so a caller already holding it, as print_format does, nests here.
    lock();
    call_handlers(data, size);
    unlock();
}

void kovi_log_puts(const char* data) {
    kovi_check(data != nullptr);
    kovi_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

void kovi_log_putu32(uint32_t data) {
    // 10 digits cover 4294967295, plus the terminator.
    char digits[11];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    // Digits are written right to left, and do/while makes zero print "0". Example: 305 becomes
    // "305".
    do {
        digits[--position] = static_cast<char>('0' + data % 10);
        data /= 10;
    } while (data != 0);
    kovi_log_puts(&digits[position]);
}

void kovi_log_puthex32(uint32_t data) {
    char digits[9];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    // Lowercase, with no prefix or leading zeros. Example: 0x1A prints "1a".
    do {
        digits[--position] = "0123456789abcdef"[data & 0xF];
        data >>= 4;
    } while (data != 0);
    kovi_log_puts(&digits[position]);
}

void kovi_log_print_format(KoviLogLevel level, const char* tag, const char* format, ...) {
    if (kovi_log.log_level < level || kovi_log.mutex == nullptr) {
        return;
    }
    // Before the scheduler runs, the acquire is tried once without waiting.
    const uint32_t timeout = kovi_kernel_is_running() ? uint32_t(KoviWaitForever) : 0;
    if (kovi_mutex_acquire(kovi_log.mutex, timeout) != KoviStatusOk) {
        return;
    }

    // An out-of-range level uses the None row.
    const LevelStyle& style = level_styles[level <= KoviLogLevelTrace ? level : KoviLogLevelNone];
    KoviString* line = kovi_string_alloc();
    // Example: tick 1234, Info and tag "app" give "1234 ", the colour sequence, "[I][app] " and
    // the reset sequence.
    kovi_string_printf(
        line,
        "%lu %s[%s][%s] \x1b[0m",
        static_cast<unsigned long>(kovi_get_tick()),
        style.colour,
        style.letter,
        tag
    );
    kovi_log_puts(kovi_string_get_cstr(line));

    va_list args;
    va_start(args, format);
    // This replaces the prefix, so the string now holds only the message.
    kovi_string_vprintf(line, format, args);
    va_end(args);
    kovi_log_puts(kovi_string_get_cstr(line));
    kovi_string_free(line);

    kovi_log_puts("\r\n");
    // This releases the acquire above; the nested locks in kovi_log_tx have already been released.
    unlock();
}
