// The library's own reaction to a failed assertion, for programs that supply none: the firmware
// links a stronger definition that stops the system with a crash report.
#include "lvgl.h"

#include <cstdlib>

extern "C" __attribute__((weak, noreturn)) void lv_assert_handler(void) {
    abort();
}
