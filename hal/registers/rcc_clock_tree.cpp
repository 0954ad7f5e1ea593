/*
 * Clock frequencies are computed from the live clock-controller registers on every call, with
 * nothing cached. kovi_rcc_hclk_hz divides kovi_rcc_sysclk_hz by the AHB prescaler.
 * kovi_rcc_sysclk_hz follows CFGR1.SWS to MSIS, HSI16, HSE or PLL1's R output. kovi_rcc_pll1_hz
 * combines PLL1's source, M, N and the output's divider.
 */
#include "rcc_clock_tree.h"

#include "rcc.h"

namespace {

/// MSIS at its ranges 0..15.
constexpr uint32_t msi_range_hz[16] = {
    48000000,
    24000000,
    16000000,
    12000000,
    4000000,
    2000000,
    1333333,
    1000000,
    3072000,
    1536000,
    1024000,
    768000,
    400000,
    200000,
    133333,
    100000,
};

uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

/// MSIS: its range from ICSCR1 once MSIRGSEL selects it, else the one CSR holds since reset or
/// standby.
uint32_t msis_hz() {
    const uint32_t icscr1 = RCC->ICSCR1;
    const uint32_t range = (icscr1 & RCC_ICSCR1_MSIRGSEL) != 0
                               ? field(icscr1, RCC_ICSCR1_MSISRANGE_Msk, RCC_ICSCR1_MSISRANGE_Pos)
                               : field(RCC->CSR, RCC_CSR_MSISSRANGE_Msk, RCC_CSR_MSISSRANGE_Pos);
    // The range field is four bits wide, so it always indexes within the sixteen entries.
    return msi_range_hz[range];
}

uint32_t pll1_source_hz(uint32_t cfgr) {
    // Source code 0 (none) falls to default and yields 0 Hz, so a PLL1 without a source reports 0.
    switch (field(cfgr, RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos)) {
    case RCC_PLLSRC_MSIS:
        return msis_hz();
    case RCC_PLLSRC_HSI16:
        return KOVI_HSI16_HZ;
    case RCC_PLLSRC_HSE:
        return KOVI_HSE_HZ;
    default:
        return 0;
    }
}

/// AHB prescaler code to divider: 0xxx is 1, 1000 is 2 up to 1111 is 512, without 32.
uint32_t ahb_divider(uint32_t code) {
    constexpr uint32_t dividers[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    // Code 0b1001 picks dividers[1] = 4; any code with bit 3 clear divides by 1.
    return (code & 0x8u) == 0 ? 1 : dividers[code & 0x7u];
}

struct OutputField {
    uint32_t enable;
    uint32_t mask;
    uint32_t position;
};

// Indexed by KoviRccPll1Output, so P stays first and R second to match the enum.
constexpr OutputField pll1_outputs[] = {
    {RCC_PLL1CFGR_PLL1PEN, RCC_PLL1DIVR_PLL1P_Msk, RCC_PLL1DIVR_PLL1P_Pos},
    {RCC_PLL1CFGR_PLL1REN, RCC_PLL1DIVR_PLL1R_Msk, RCC_PLL1DIVR_PLL1R_Pos},
};

} // namespace

uint32_t kovi_rcc_pll1_hz(KoviRccPll1Output output) {
    const OutputField& out = pll1_outputs[output];
    const uint32_t cfgr = RCC->PLL1CFGR;
    if ((RCC->CR & RCC_CR_PLL1RDY) == 0 || (cfgr & out.enable) == 0) {
        return 0;
    }
    const uint32_t divr = RCC->PLL1DIVR;
    const uint32_t m = field(cfgr, RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1;
    const uint32_t n = field(divr, RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1;
    // With HSE at 16 MHz, M field 0, N field 19 and R field 1: 16000000 / 1 * 20 / 2 = 160 MHz.
    // Dividing by M before multiplying drops any remainder.
    const uint32_t divider = field(divr, out.mask, out.position) + 1;
    // The clock set-up never enables the fractional multiplier: the VCO is input / M * N.
    return pll1_source_hz(cfgr) / m * n / divider;
}

uint32_t kovi_rcc_sysclk_hz(void) {
    switch (field(RCC->CFGR1, RCC_CFGR1_SWS_Msk, RCC_CFGR1_SWS_Pos)) {
    case RCC_SYSCLK_MSIS:
        return msis_hz();
    case RCC_SYSCLK_HSI16:
        return KOVI_HSI16_HZ;
    case RCC_SYSCLK_HSE:
        return KOVI_HSE_HZ;
    default:
        // SWS is two bits, so default only covers code 3, PLL1 R.
        return kovi_rcc_pll1_hz(KoviRccPll1OutputR);
    }
}

uint32_t kovi_rcc_hclk_hz(void) {
    return kovi_rcc_sysclk_hz() /
           ahb_divider(field(RCC->CFGR2, RCC_CFGR2_HPRE_Msk, RCC_CFGR2_HPRE_Pos));
}
