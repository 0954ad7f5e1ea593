#pragma once
// Debug and trace: the debug exception and monitor control register (DEMCR, with the trace
// enable that powers the DWT), the DWT's cycle counter, and the microcontroller's debug support
// (DBGMCU: keep the debug connection in stop and standby).

#include "register.h"

#define KOVI_DCB_BASE 0xE000EDF0u
#define KOVI_DWT_BASE 0xE0001000u
#define KOVI_DBGMCU_BASE 0xE0044000u

typedef struct {
    KoviReg32 DHCSR; // 0x00
    KoviReg32 DCRSR; // 0x04
    KoviReg32 DCRDR; // 0x08
    KoviReg32 DEMCR; // 0x0C
} KoviDcbRegisters;

#define DCB_DEMCR_MON_EN (1u << 16)
#define DCB_DEMCR_TRCENA (1u << 24)

typedef struct {
    KoviReg32 CTRL;   // 0x00
    KoviReg32 CYCCNT; // 0x04
} KoviDwtRegisters;

#define DWT_CTRL_CYCCNTENA (1u << 0)

typedef struct {
    KoviReg32 IDCODE; // 0x00
    KoviReg32 CR;     // 0x04
} KoviDbgmcuRegisters;

#define DBGMCU_CR_DBG_STOP (1u << 1)
#define DBGMCU_CR_DBG_STANDBY (1u << 2)

#define DCB ((KoviDcbRegisters*)kovi_register_block(KOVI_DCB_BASE))
#define DWT ((KoviDwtRegisters*)kovi_register_block(KOVI_DWT_BASE))
#define DBGMCU ((KoviDbgmcuRegisters*)kovi_register_block(KOVI_DBGMCU_BASE))
