#pragma once
// The clock tree as the clock controller's registers configure it: the system clock (SYSCLK)
// from the source the switch reports, PLL1's outputs, and the core clock (HCLK) behind the AHB
// prescaler. The frequency of the board's crystal is the one figure the registers cannot tell.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The crystal on the board's HSE pins.
#define KOVI_HSE_HZ 16000000u
/// The 16 MHz internal oscillator.
#define KOVI_HSI16_HZ 16000000u

/// The PLL1 outputs this system uses: P for the SD/MMC host and the audio interface, R for the
/// system clock.
typedef enum {
    KoviRccPll1OutputP,
    KoviRccPll1OutputR,
} KoviRccPll1Output;

/// PLL1's `output`: its source divided by M, times N, divided by the output's divider; 0 while
/// PLL1 is not locked or the output is disabled.
uint32_t kovi_rcc_pll1_hz(KoviRccPll1Output output);
/// SYSCLK from the source the system clock switch reports (CFGR1.SWS).
uint32_t kovi_rcc_sysclk_hz(void);
/// HCLK, the core's clock: SYSCLK through the AHB prescaler.
uint32_t kovi_rcc_hclk_hz(void);

#ifdef __cplusplus
}
#endif
