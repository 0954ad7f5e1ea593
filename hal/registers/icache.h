#pragma once
// Instruction cache (ICACHE) in front of the code bus.

#include "register.h"

#define KOVI_ICACHE_BASE 0x40030400u

typedef struct {
    KoviReg32 CR;  // 0x00
    KoviReg32 SR;  // 0x04
    KoviReg32 IER; // 0x08
    KoviReg32 FCR; // 0x0C
} KoviIcacheRegisters;

#define ICACHE_CR_EN (1u << 0)
#define ICACHE_CR_CACHEINV (1u << 1)
#define ICACHE_CR_WAYSEL (1u << 2) // 0: direct-mapped, 1: two-way (reset)
#define ICACHE_SR_BUSYF (1u << 0)
#define ICACHE_SR_BSYENDF (1u << 1)
#define ICACHE_FCR_CBSYENDF (1u << 1)

#define ICACHE ((KoviIcacheRegisters*)kovi_register_block(KOVI_ICACHE_BASE))
