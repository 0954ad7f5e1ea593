// The clock tree decoded from the clock controller's registers (the device's core clock and the
// PLL1 output hal/clock hands to the SD/MMC host and the audio interface), against the clock
// controller model, for every system clock source, both places the MSIS range is taken from,
// PLL1's dividers and outputs, and the AHB prescaler's codes.

#include <board.h>
#include <flash_controller.h>
#include <pwr.h>
#include <rcc.h>
#include <rcc_clock_tree.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The real divider and multiplier values. start_pll1 writes each one minus one into its register
// field.
struct Pll1 {
    uint32_t source; // RCC_PLLSRC_*; NONE leaves PLL1 off
    uint32_t m;
    uint32_t n;
    uint32_t p; // 0: the P output disabled
    uint32_t r; // 0: the R output disabled
};

struct Case {
    const char* name;
    // Empty leaves ICSCR1 as it is out of reset.
    std::optional<uint32_t> msis_range; // written to ICSCR1
    bool msis_range_selected;           // ICSCR1.MSIRGSEL
    Pll1 pll1;
    uint32_t sysclk_source; // RCC_SYSCLK_*
    uint32_t hpre;          // CFGR2.HPRE code
    uint32_t sysclk_hz;
    uint32_t hclk_hz;
    uint32_t pll1_p_hz;
    uint32_t pll1_r_hz;
};

// Spins until every bit of the mask is set, with no time limit, so the model must raise the ready
// flags it waits on.
void wait_set(const KoviReg32& reg, uint32_t mask) {
    while ((reg & mask) != mask) {
    }
}

/// Flash wait states and the core voltage for the fastest clock, as hal/clock sets them first.
void allow_full_speed() {
    // Turns on the power controller's clock before its VOSR register is written.
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_Msk) | 4u;
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | PWR_VOSR_VOS_RANGE1;
    wait_set(PWR->VOSR, PWR_VOSR_VOSRDY);
}

void start_pll1(const Pll1& pll) {
    // The 16 MHz sources reach PLL1 at 8 to 16 MHz in these cases, MSIS at 4 MHz.
    const bool high_range = pll.source != RCC_PLLSRC_MSIS;
    // Fields hold the value minus one: M 2 is written as 1. An output whose divider is 0 gets its
    // enable bit cleared and a 0 field.
    RCC->PLL1CFGR =
        (pll.source << RCC_PLL1CFGR_PLL1SRC_Pos) |
        (high_range ? RCC_PLL1CFGR_PLL1RGE_8_16MHZ : 0u) | ((pll.m - 1) << RCC_PLL1CFGR_PLL1M_Pos) |
        (pll.p != 0 ? RCC_PLL1CFGR_PLL1PEN : 0u) | (pll.r != 0 ? RCC_PLL1CFGR_PLL1REN : 0u);
    RCC->PLL1DIVR = ((pll.n - 1) << RCC_PLL1DIVR_PLL1N_Pos) |
                    ((pll.p != 0 ? pll.p - 1 : 0) << RCC_PLL1DIVR_PLL1P_Pos) |
                    ((pll.r != 0 ? pll.r - 1 : 0) << RCC_PLL1DIVR_PLL1R_Pos);
    RCC->CR |= RCC_CR_PLL1ON;
    wait_set(RCC->CR, RCC_CR_PLL1RDY);
}

// Order matters: wait states and voltage range come first, then the oscillators are made ready,
// then PLL1 is locked. Only then is the system clock switched, waiting for SWS to confirm it,
// before the AHB prescaler is set.
void configure(const Case& c) {
    allow_full_speed();
    if (c.msis_range) {
        RCC->ICSCR1 = (RCC->ICSCR1 & ~RCC_ICSCR1_MSISRANGE_Msk) |
                      (*c.msis_range << RCC_ICSCR1_MSISRANGE_Pos) |
                      (c.msis_range_selected ? RCC_ICSCR1_MSIRGSEL : 0u);
    }
    RCC->CR |= RCC_CR_HSION | RCC_CR_HSEON;
    wait_set(RCC->CR, RCC_CR_HSIRDY | RCC_CR_HSERDY);
    if (c.pll1.source != RCC_PLLSRC_NONE) {
        start_pll1(c.pll1);
    }
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | (c.sysclk_source << RCC_CFGR1_SW_Pos);
    while (((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos) != c.sysclk_source) {
    }
    RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_HPRE_Msk) | (c.hpre << RCC_CFGR2_HPRE_Pos);
}

// Source NONE makes configure skip start_pll1. Its other fields are never used.
constexpr Pll1 no_pll = {RCC_PLLSRC_NONE, 1, 1, 0, 0};

// Worked numbers: the crystal PLL with N 10 gives 160 MHz, so the crystal runs at 16 MHz. With M 2
// and N 40 it gives 320 MHz, then P 4 gives 80000000 and R 3 gives 106666666, truncated. AHB code
// 0xC divides 16 MHz by 64 to give 250000.
const Case cases[] = {
    {"MSIS at the range CSR holds out of reset",
     {},
     false,
     no_pll,
     RCC_SYSCLK_MSIS,
     0,
     4000000,
     4000000,
     0,
     0},
    {"MSIS at the ICSCR1 range MSIRGSEL selects",
     0u,
     true,
     no_pll,
     RCC_SYSCLK_MSIS,
     0,
     48000000,
     48000000,
     0,
     0},
    {"an ICSCR1 range is not used without MSIRGSEL",
     0u,
     false,
     no_pll,
     RCC_SYSCLK_MSIS,
     0,
     4000000,
     4000000,
     0,
     0},
    {"MSIS at its slowest range", 15u, true, no_pll, RCC_SYSCLK_MSIS, 0, 100000, 100000, 0, 0},
    {"HSI16", {}, false, no_pll, RCC_SYSCLK_HSI16, 0, 16000000, 16000000, 0, 0},
    {"AHB codes below 1000 divide by 1",
     {},
     false,
     no_pll,
     RCC_SYSCLK_HSI16,
     0x7u,
     16000000,
     16000000,
     0,
     0},
    {"the crystal through AHB / 4",
     {},
     false,
     no_pll,
     RCC_SYSCLK_HSE,
     0x9u,
     KOVI_HSE_HZ,
     KOVI_HSE_HZ / 4,
     0,
     0},
    {"AHB 1100 divides by 64, there is no 32",
     {},
     false,
     no_pll,
     RCC_SYSCLK_HSI16,
     0xCu,
     16000000,
     250000,
     0,
     0},
    {"AHB / 512", {}, false, no_pll, RCC_SYSCLK_HSI16, 0xFu, 16000000, 31250, 0, 0},
    {"PLL1 on the crystal as the system sets it up",
     {},
     false,
     {RCC_PLLSRC_HSE, 1, 10, 1, 1},
     RCC_SYSCLK_PLL1R,
     0,
     160000000,
     160000000,
     160000000,
     160000000},
    {"PLL1 on the crystal, M 2, N 40, P 4, R 3",
     {},
     false,
     {RCC_PLLSRC_HSE, 2, 40, 4, 3},
     RCC_SYSCLK_PLL1R,
     0,
     106666666,
     106666666,
     80000000,
     106666666},
    {"PLL1 on MSIS, N 64, R 2, P off",
     {},
     false,
     {RCC_PLLSRC_MSIS, 1, 64, 0, 2},
     RCC_SYSCLK_PLL1R,
     0,
     128000000,
     128000000,
     0,
     128000000},
    {"PLL1 on HSI16, M 2, N 20, R 2, AHB / 2",
     {},
     false,
     {RCC_PLLSRC_HSI16, 2, 20, 0, 2},
     RCC_SYSCLK_PLL1R,
     0x8u,
     80000000,
     40000000,
     0,
     80000000},
    {"PLL1 P alone while the system runs on HSI16",
     {},
     false,
     {RCC_PLLSRC_HSE, 1, 10, 2, 0},
     RCC_SYSCLK_HSI16,
     0,
     16000000,
     16000000,
     80000000,
     0},
};

// Each case starts on a fresh board. The last check ties the decoded HCLK to the core clock the
// model itself runs.
TEST(RccClockTree, DecodesWhatTheClockControllerRuns) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        configure(c);
        EXPECT_EQ(kovi_rcc_sysclk_hz(), c.sysclk_hz);
        EXPECT_EQ(kovi_rcc_hclk_hz(), c.hclk_hz);
        EXPECT_EQ(kovi_rcc_pll1_hz(KoviRccPll1OutputP), c.pll1_p_hz);
        EXPECT_EQ(kovi_rcc_pll1_hz(KoviRccPll1OutputR), c.pll1_r_hz);
        EXPECT_EQ(board.clock_tree().core_hz(), c.hclk_hz) << "the model runs another clock";
    }
}

// PLL1ON is never set, so the PLL never locks, and both outputs decode as 0 even though their
// enable bits are set. The field value 9 stands for N 10.
TEST(RccClockTree, APll1NotLockedGivesNoOutput) {
    sim::Board board;
    allow_full_speed();
    RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16MHZ | RCC_PLL1CFGR_PLL1PEN |
                    RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = 9u << RCC_PLL1DIVR_PLL1N_Pos;
    EXPECT_EQ(kovi_rcc_pll1_hz(KoviRccPll1OutputP), 0u);
    EXPECT_EQ(kovi_rcc_pll1_hz(KoviRccPll1OutputR), 0u);
}

} // namespace
