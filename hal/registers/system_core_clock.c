#include <stdint.h>

#include "cortex_core.h"
#include "system_core_clock.h"

// The core clock in Hz. The chip leaves reset on its 4 MHz internal oscillator; the clock set-up
// calls SystemCoreClockUpdate after switching to the PLL.
uint32_t SystemCoreClock = 4000000u;

void SystemCoreClockUpdate(void) {
    SystemCoreClock = kovi_core_get_clock_frequency();
}
