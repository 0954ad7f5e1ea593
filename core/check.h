#pragma once
// Runtime checks and the crash routine. A failed check stops the whole system with a crash
// report on the console; there is no recovery and no reset.

#include <stdint.h>

#ifdef __cplusplus
#define KOVI_NORETURN [[noreturn]]
extern "C" {
#else
#define KOVI_NORETURN _Noreturn
#endif

/// Message of the crash in progress (a text, or one of the small codes below).
extern const char* volatile __kovi_check_message;
/// r0..r11 as they were when the crash routine was entered, then the link register.
extern volatile uint32_t __kovi_check_registers[13];

/// Message codes: the crash report prints their texts.
#define KOVI_CRASH_MESSAGE_FATAL ((const char*)0)
#define KOVI_CRASH_MESSAGE_ASSERT ((const char*)1)
#define KOVI_CRASH_MESSAGE_CHECK ((const char*)2)

/// Writes the crash report and halts the processor for ever.
KOVI_NORETURN void __kovi_crash_implementation(const char* message);

/// Called in the middle of the crash report; a product may supply its own.
void kovi_crash_handler(void);

#ifdef __cplusplus
}
#endif

/// Stops the system with `message` (a null message reads "Fatal Error").
#define kovi_crash(message) __kovi_crash_implementation(message)

/// Guards arguments and states; always active.
#define kovi_check(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __kovi_crash_implementation(KOVI_CRASH_MESSAGE_CHECK);                                 \
        }                                                                                          \
    } while (0)

/// Internal consistency; active in this system.
#define kovi_assert(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __kovi_crash_implementation(KOVI_CRASH_MESSAGE_ASSERT);                                \
        }                                                                                          \
    } while (0)
