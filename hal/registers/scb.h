#pragma once
// System control block (SCB): vector table offset, priority grouping and the system reset
// request, the system handler priorities and fault enables, and the fault status and address
// registers the fault handlers decode.

#include "register.h"

#define KOVI_SCB_BASE 0xE000ED00u

typedef struct {
    KoviReg32 CPUID;   // 0x00
    KoviReg32 ICSR;    // 0x04
    KoviRegAddr VTOR;  // 0x08: the vector table (a host pointer in the simulation)
    KoviReg32 AIRCR;   // 0x0C
    KoviReg32 SCR;     // 0x10
    KoviReg32 CCR;     // 0x14
    KoviReg32 SHPR[3]; // 0x18: one byte per system exception 4..15, priority in bits 7..4
    KoviReg32 SHCSR;   // 0x24
    KoviReg32 CFSR;    // 0x28: memory-management, bus and usage fault status (write 1 to clear)
    KoviReg32 HFSR;    // 0x2C
    KoviReg32 DFSR;    // 0x30
    KoviRegAddr MMFAR; // 0x34: the faulting address of a memory-management fault
    KoviRegAddr BFAR;  // 0x38: the faulting address of a bus fault
    KoviReg32 AFSR;    // 0x3C
    KoviReg32 RESERVED0[18]; // 0x40..0x84: feature and cache identification, not used
    KoviReg32 CPACR;         // 0x88: coprocessor access; CP10 and CP11 are the FPU
} KoviScbRegisters;

#define SCB_ICSR_PENDSVSET (1u << 28)
#define SCB_ICSR_PENDSVCLR (1u << 27)

#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFu << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8u
#define SCB_AIRCR_PRIGROUP_Msk (0x7u << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ (1u << 2)

#define SCB_CPACR_CP10_CP11_Msk (0xFu << 20)
#define SCB_CPACR_CP10_CP11_FULL (0xFu << 20)

#define SCB_SHCSR_MEMFAULTENA (1u << 16)
#define SCB_SHCSR_BUSFAULTENA (1u << 17)
#define SCB_SHCSR_USGFAULTENA (1u << 18)

// CFSR, memory-management part
#define SCB_CFSR_IACCVIOL (1u << 0)
#define SCB_CFSR_DACCVIOL (1u << 1)
#define SCB_CFSR_MUNSTKERR (1u << 3)
#define SCB_CFSR_MSTKERR (1u << 4)
#define SCB_CFSR_MLSPERR (1u << 5)
#define SCB_CFSR_MMARVALID (1u << 7)
// CFSR, bus fault part
#define SCB_CFSR_IBUSERR (1u << 8)
#define SCB_CFSR_PRECISERR (1u << 9)
#define SCB_CFSR_IMPRECISERR (1u << 10)
#define SCB_CFSR_UNSTKERR (1u << 11)
#define SCB_CFSR_STKERR (1u << 12)
#define SCB_CFSR_LSPERR (1u << 13)
#define SCB_CFSR_BFARVALID (1u << 15)
// CFSR, usage fault part
#define SCB_CFSR_UNDEFINSTR (1u << 16)
#define SCB_CFSR_INVSTATE (1u << 17)
#define SCB_CFSR_INVPC (1u << 18)
#define SCB_CFSR_NOCP (1u << 19)
#define SCB_CFSR_STKOF (1u << 20)
#define SCB_CFSR_UNALIGNED (1u << 24)
#define SCB_CFSR_DIVBYZERO (1u << 25)

#define SCB_HFSR_FORCED (1u << 30)

#define SCB ((KoviScbRegisters*)kovi_register_block(KOVI_SCB_BASE))
