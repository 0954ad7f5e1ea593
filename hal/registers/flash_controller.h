#pragma once
// The embedded flash controller's access control register: read latency and prefetch.

#include "register.h"

#define KOVI_FLASH_BASE 0x40022000u

typedef struct {
    KoviReg32 ACR; // 0x00
} KoviFlashRegisters;

/// Wait states of a flash read: the core clock the latency allows depends on the voltage range.
#define FLASH_ACR_LATENCY_Pos 0u
#define FLASH_ACR_LATENCY_Msk (0xFu << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN (1u << 8)

#define FLASH ((KoviFlashRegisters*)kovi_register_block(KOVI_FLASH_BASE))
