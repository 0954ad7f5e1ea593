// A failed assertion of the graphics library has been logged (through the GUI's log bridge, as
// "Asserted at expression: ..."); the system stops here with its own crash report.
#include "lvgl.h"

#include "core/check.h"

extern "C" void lv_assert_handler(void) {
    kovi_crash("LVGL Assert");
}
