#include <stdint.h>

// The core clock in Hz. The chip leaves reset on its 4 MHz internal oscillator; the clock set-up
// updates this after switching to the PLL.
uint32_t SystemCoreClock = 4000000u;
