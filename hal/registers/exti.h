#pragma once
// Extended interrupt and event controller (EXTI), its sixteen pin lines: each routed to one
// port's pin of its number, with rising and falling trigger selection, interrupt and event masks
// and separate rising and falling pending bits (written 1 to clear). Line n raises interrupt
// line 11 + n.

#include "register.h"

#define KOVI_EXTI_BASE 0x46022000u
#define KOVI_EXTI_LINE_COUNT 16u
#define KOVI_EXTI0_IRQ_LINE 11u

typedef struct {
    KoviReg32 RTSR1;         // 0x00
    KoviReg32 FTSR1;         // 0x04
    KoviReg32 SWIER1;        // 0x08
    KoviReg32 RPR1;          // 0x0C
    KoviReg32 FPR1;          // 0x10
    KoviReg32 SECCFGR1;      // 0x14
    KoviReg32 PRIVCFGR1;     // 0x18
    KoviReg32 RESERVED0[17]; // 0x1C..0x5C: the second bank of lines, not used by this system
    KoviReg32 EXTICR[4];     // 0x60..0x6C: the port of each pin line, eight bits a line
    KoviReg32 LOCKR;         // 0x70
    KoviReg32 RESERVED1[3];  // 0x74..0x7C
    KoviReg32 IMR1;          // 0x80
    KoviReg32 EMR1;          // 0x84
} KoviExtiRegisters;

/// EXTICR: line n's port (0 = A ... 9 = J) in register n / 4 at bits 8 * (n % 4).
#define EXTI_EXTICR_FIELD_BITS 8u
#define EXTI_EXTICR_FIELD_Msk 0xFFu
#define EXTI_EXTICR_LINES_PER_REGISTER 4u

#define EXTI ((KoviExtiRegisters*)kovi_register_block(KOVI_EXTI_BASE))
