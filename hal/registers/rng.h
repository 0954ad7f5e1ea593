#pragma once
// True random number generator (RNG): 32-bit words from a noise source through a conditioning
// stage, with clock and seed error detection.

#include "register.h"

#define KOVI_RNG_BASE 0x420C0800u

typedef struct {
    KoviReg32 CR;   // 0x00
    KoviReg32 SR;   // 0x04
    KoviReg32 DR;   // 0x08
    KoviReg32 NSCR; // 0x0C
    KoviReg32 HTCR; // 0x10
} KoviRngRegisters;

#define RNG_CR_RNGEN (1u << 2)
#define RNG_CR_IE (1u << 3)
#define RNG_CR_CED (1u << 5) // clock error detection disabled
#define RNG_CR_CONDRST (1u << 30)

// SR: DRDY, and the current (CECS, SECS) and latched (CEIS, SEIS, cleared by writing 0) errors.
#define RNG_SR_DRDY (1u << 0)
#define RNG_SR_CECS (1u << 1)
#define RNG_SR_SECS (1u << 2)
#define RNG_SR_CEIS (1u << 5)
#define RNG_SR_SEIS (1u << 6)

#define RNG ((KoviRngRegisters*)kovi_register_block(KOVI_RNG_BASE))
