#include "clock.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/registers/cortex_core.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/flash_controller.h>
#include <hal/registers/pwr.h>
#include <hal/registers/rcc.h>
#include <hal/registers/rcc_clock_tree.h>
#include <hal/registers/system_core_clock.h>

namespace {

constexpr const char* tag = "KoviHalClock";

constexpr uint32_t reset_clock_hz = 4000000;
constexpr uint32_t tick_hz = 1000;
constexpr uint32_t flash_latency = 4;

// PLL1 on HSE: 16 MHz / M 1 * N 10 = 160 MHz, P and R dividing by 1.
constexpr uint32_t pll1_m = 1;
constexpr uint32_t pll1_n = 10;
constexpr uint32_t pll1_p = 1;
constexpr uint32_t pll1_r = 1;

constexpr uint32_t msi_trim_middle = 16;
constexpr uint32_t msik_slowest_range = 15;
// Cycle-counter reads between the switch and dropping the AHB prescaler: the core settles at
// half speed before the current steps up to the full 160 MHz.
constexpr uint32_t switch_settle_spins = 80;

void wait_set(const KoviReg32& reg, uint32_t mask) {
    while ((reg & mask) != mask) {
    }
}

void start_tick(uint32_t core_hz, uint32_t interrupt) {
    kovi_systick_set_reload(core_hz / tick_hz - 1);
    kovi_systick_clear_value();
    kovi_systick_set_control(KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_ENABLE | interrupt);
}

/// PLL1's P output as the clock controller is configured, checked to be the set-up's.
uint32_t pll1_p_hz() {
    const uint32_t cfgr = RCC->PLL1CFGR;
    kovi_check((RCC->CR & RCC_CR_PLL1RDY) != 0);
    kovi_check((cfgr & RCC_PLL1CFGR_PLL1PEN) != 0);
    kovi_check((cfgr & RCC_PLL1CFGR_PLL1SRC_Msk) == RCC_PLL1CFGR_PLL1SRC_HSE);
    return kovi_rcc_pll1_hz(KoviRccPll1OutputP);
}

void start_pll1() {
    RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16MHZ |
                    ((pll1_m - 1) << RCC_PLL1CFGR_PLL1M_Pos) | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = ((pll1_n - 1) << RCC_PLL1DIVR_PLL1N_Pos) |
                    ((pll1_p - 1) << RCC_PLL1DIVR_PLL1P_Pos) |
                    ((pll1_r - 1) << RCC_PLL1DIVR_PLL1R_Pos);
    RCC->PLL1FRACR = 0;
    RCC->CR |= RCC_CR_PLL1ON;
    wait_set(RCC->CR, RCC_CR_PLL1RDY);
    // The SD/MMC host and the audio interface take their kernel clocks from PLL1 P.
    RCC->CCIPR2 =
        (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL_Msk) | RCC_CCIPR2_SAI1SEL_PLL1P | RCC_CCIPR2_SDMMCSEL;
}

void switch_to_pll1() {
    RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_HPRE_Msk) | RCC_CFGR2_HPRE_DIV2;
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | (RCC_SYSCLK_PLL1R << RCC_CFGR1_SW_Pos);
    while ((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) != (RCC_SYSCLK_PLL1R << RCC_CFGR1_SWS_Pos)) {
    }
    for (uint32_t spin = 0; spin < switch_settle_spins; ++spin) {
        (void)kovi_core_get_cycle_count();
    }
    RCC->CFGR2 &= ~(RCC_CFGR2_HPRE_Msk | RCC_CFGR2_PPRE1_Msk | RCC_CFGR2_PPRE2_Msk);
    RCC->CFGR3 &= ~RCC_CFGR3_PPRE3_Msk;
}

void start_internal_oscillators() {
    RCC->CR |= RCC_CR_HSION;
    wait_set(RCC->CR, RCC_CR_HSIRDY);
    RCC->ICSCR1 |= RCC_ICSCR1_MSIRGSEL;
    RCC->ICSCR2 =
        (RCC->ICSCR2 & ~RCC_ICSCR2_MSITRIM0_Msk) | (msi_trim_middle << RCC_ICSCR2_MSITRIM0_Pos);
    RCC->ICSCR1 = (RCC->ICSCR1 & ~RCC_ICSCR1_MSIKRANGE_Msk) |
                  (msik_slowest_range << RCC_ICSCR1_MSIKRANGE_Pos);
    RCC->CR |= RCC_CR_MSIKON;
    wait_set(RCC->CR, RCC_CR_MSIKRDY);
}

} // namespace

void kovi_hal_clock_init_early(void) {
    SystemCoreClock = reset_clock_hz;
    start_tick(reset_clock_hz, 0);
}

void kovi_hal_clock_deinit_early(void) {
    kovi_systick_set_control(0);
}

void kovi_hal_clock_init(void) {
    kovi_systick_set_control(kovi_systick_get_control() & ~KOVI_SYSTICK_CTRL_TICKINT);
    // The bus set-up's early phase holds SYSCFG in reset; the interrupt and USB set-ups write it.
    RCC->APB3ENR |= RCC_APB3ENR_SYSCFGEN;
    RCC->APB3RSTR &= ~RCC_APB3RSTR_SYSCFGRST;
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    PWR->SVMCR |= PWR_SVMCR_IO2SV;

    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | flash_latency;
    while ((FLASH->ACR & FLASH_ACR_LATENCY_Msk) != flash_latency) {
    }
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | PWR_VOSR_VOS_RANGE1;
    wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);

    RCC->CR |= RCC_CR_HSEON;
    wait_set(RCC->CR, RCC_CR_HSERDY);

    // The LSE sits in the backup domain, which takes writes only with its protection lifted.
    PWR->DBPR |= PWR_DBPR_DBP;
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV_Msk) | RCC_BDCR_LSEON | RCC_BDCR_LSESYSEN;
    wait_set(RCC->BDCR, RCC_BDCR_LSERDY);

    start_pll1();
    switch_to_pll1();

    SystemCoreClockUpdate();
    start_tick(SystemCoreClock, KOVI_SYSTICK_CTRL_TICKINT);

    start_internal_oscillators();
    KOVI_LOG_I(tag, "Init OK");
}

uint32_t kovi_hal_clock_get_freq(KoviHalClockHW hw) {
    switch (hw) {
    case KoviHalClockHwSdMmc12:
        kovi_check((RCC->CCIPR2 & RCC_CCIPR2_SDMMCSEL) != 0);
        return pll1_p_hz();
    case KoviHalClockHwSAI1:
        kovi_check((RCC->CCIPR2 & RCC_CCIPR2_SAI1SEL_Msk) == RCC_CCIPR2_SAI1SEL_PLL1P);
        return pll1_p_hz();
    default:
        kovi_crash("Unknown hardware");
    }
}
