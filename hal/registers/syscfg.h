#pragma once
// System configuration controller (SYSCFG): the floating-point exception interrupt masks and the
// USB high-speed PHY's control (enable, power-down in suspend, reference clock).

#include "register.h"

#define KOVI_SYSCFG_BASE 0x46000400u

typedef struct {
    KoviReg32 SECCFGR; // 0x00
    KoviReg32 CFGR1;   // 0x04
    KoviReg32 FPUIMR;  // 0x08
    KoviReg32 RESERVED0[26];
    KoviReg32 OTGHSPHYCR; // 0x74
} KoviSyscfgRegisters;

/// The six floating-point exception sources (invalid, divide-by-zero, underflow, overflow,
/// input denormal, inexact) that may raise the FPU interrupt.
#define SYSCFG_FPUIMR_FPU_IE_Msk 0x3Fu

// OTGHSPHYCR: EN takes the PHY out of reset; PDCTRL powers its state machine, bias and PLL down
// in suspend; CLKSEL names the frequency of the PHY's reference clock.
#define SYSCFG_OTGHSPHYCR_EN (1u << 0)
#define SYSCFG_OTGHSPHYCR_PDCTRL (1u << 1)
#define SYSCFG_OTGHSPHYCR_CLKSEL_Pos 2u
#define SYSCFG_OTGHSPHYCR_CLKSEL_Msk (0xFu << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ (0x3u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_19_2MHZ (0x8u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_20MHZ (0x9u << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_24MHZ (0xAu << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_26MHZ (0xEu << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)
#define SYSCFG_OTGHSPHYCR_CLKSEL_32MHZ (0xBu << SYSCFG_OTGHSPHYCR_CLKSEL_Pos)

#define SYSCFG ((KoviSyscfgRegisters*)kovi_register_block(KOVI_SYSCFG_BASE))
