#pragma once
// Clock set-up: the reset oscillator with the tick counting early on, then 160 MHz from PLL1 on
// the 16 MHz crystal with a 1 ms system tick; the kernel clocks of the SD/MMC host and the audio
// interface.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalClockHwSdMmc12 = 0,
    KoviHalClockHwSAI1 = 1,
} KoviHalClockHW;

/// The core on its 4 MHz reset oscillator, the system tick counting without its interrupt.
void kovi_hal_clock_init_early(void);
/// Stops the system tick the early phase started.
void kovi_hal_clock_deinit_early(void);
/// Everything at 160 MHz from PLL1; the tick interrupt at 1 ms. Logs "Init OK".
void kovi_hal_clock_init(void);
/// The kernel clock of `hw` in Hz; a peripheral not on PLL1 P or an unknown `hw` stops the system.
uint32_t kovi_hal_clock_get_freq(KoviHalClockHW hw);

#ifdef __cplusplus
}
#endif
