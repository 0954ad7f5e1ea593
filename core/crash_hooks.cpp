// Other routes into the crash routine: the C library's assertion hook and abort(). The firmware
// link renames the firmware's references to these names (--wrap), so only firmware code ends
// here; the failed expression becomes the crash message, file and line are not printed.

#include "check.h"

extern "C" {

/// The device's C library.
KOVI_NORETURN void
__wrap___assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    kovi_crash(expression);
}

/// The host's C library.
KOVI_NORETURN void __wrap___assert_fail(
    const char* expression, const char* file, unsigned int line, const char* function
) {
    (void)file;
    (void)line;
    (void)function;
    kovi_crash(expression);
}

KOVI_NORETURN void __wrap_abort(void) {
    kovi_crash("AbortHandler");
}

} // extern "C"
