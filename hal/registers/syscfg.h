#pragma once
// System configuration controller (SYSCFG): the floating-point exception interrupt masks.

#include "register.h"

#define KOVI_SYSCFG_BASE 0x46000400u

typedef struct {
    KoviReg32 SECCFGR; // 0x00
    KoviReg32 CFGR1;   // 0x04
    KoviReg32 FPUIMR;  // 0x08
} KoviSyscfgRegisters;

/// The six floating-point exception sources (invalid, divide-by-zero, underflow, overflow,
/// input denormal, inexact) that may raise the FPU interrupt.
#define SYSCFG_FPUIMR_FPU_IE_Msk 0x3Fu

#define SYSCFG ((KoviSyscfgRegisters*)kovi_register_block(KOVI_SYSCFG_BASE))
