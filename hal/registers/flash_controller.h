#pragma once
// The embedded flash controller: access control (read latency, prefetch), the non-secure key,
// status and control registers that erase and program the main memory, and the option bytes.
// Offsets and bits after the chip's reference manual; only the non-secure side is used.

#include "register.h"

#define KOVI_FLASH_BASE 0x40022000u

typedef struct {
    KoviReg32 ACR;       // 0x00
    KoviReg32 RESERVED0; // 0x04
    KoviReg32 NSKEYR;    // 0x08
    KoviReg32 SECKEYR;   // 0x0C
    KoviReg32 OPTKEYR;   // 0x10
    KoviReg32 RESERVED1; // 0x14
    KoviReg32 PDKEY1R;   // 0x18
    KoviReg32 PDKEY2R;   // 0x1C
    KoviReg32 NSSR;      // 0x20
    KoviReg32 SECSR;     // 0x24
    KoviReg32 NSCR;      // 0x28
    KoviReg32 SECCR;     // 0x2C
    KoviReg32 ECCR;      // 0x30
    KoviReg32 OPSR;      // 0x34
    KoviReg32 RESERVED2; // 0x38
    KoviReg32 RESERVED3; // 0x3C
    KoviReg32 OPTR;      // 0x40
} KoviFlashRegisters;

/// Wait states of a flash read: the core clock the latency allows depends on the voltage range.
#define FLASH_ACR_LATENCY_Pos 0u
#define FLASH_ACR_LATENCY_Msk (0xFu << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN (1u << 8)

/// The key sequences that unlock NSCR and, after it, the option bytes.
#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu
#define FLASH_OPTKEY1 0x08192A3Bu
#define FLASH_OPTKEY2 0x4C5D6E7Fu

/// Status: the flags are cleared by writing 1; BSY and WDW only read.
#define FLASH_NSSR_EOP (1u << 0)
#define FLASH_NSSR_OPERR (1u << 1)
#define FLASH_NSSR_PROGERR (1u << 3)
#define FLASH_NSSR_WRPERR (1u << 4)
#define FLASH_NSSR_PGAERR (1u << 5)
#define FLASH_NSSR_SIZERR (1u << 6)
#define FLASH_NSSR_PGSERR (1u << 7)
#define FLASH_NSSR_OPTWERR (1u << 13)
#define FLASH_NSSR_BSY (1u << 16)
#define FLASH_NSSR_WDW (1u << 17)
/// Every error a program can end with, and those an erase can.
#define FLASH_NSSR_PROGRAM_ERRORS                                                                  \
    (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR |               \
     FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR)
#define FLASH_NSSR_ERASE_ERRORS (FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR)

/// Control.
#define FLASH_NSCR_PG (1u << 0)
#define FLASH_NSCR_PER (1u << 1)
#define FLASH_NSCR_MER1 (1u << 2)
#define FLASH_NSCR_PNB_Pos 3u
#define FLASH_NSCR_PNB_Msk (0xFFu << FLASH_NSCR_PNB_Pos)
#define FLASH_NSCR_BKER (1u << 11)
#define FLASH_NSCR_BWR (1u << 14)
#define FLASH_NSCR_MER2 (1u << 15)
#define FLASH_NSCR_STRT (1u << 16)
#define FLASH_NSCR_OPTSTRT (1u << 17)
#define FLASH_NSCR_EOPIE (1u << 24)
#define FLASH_NSCR_ERRIE (1u << 25)
#define FLASH_NSCR_OBL_LAUNCH (1u << 27)
#define FLASH_NSCR_OPTLOCK (1u << 30)
#define FLASH_NSCR_LOCK (1u << 31)

/// Option bytes: the pull-up of PA15 (the JTDI pin) out of reset.
#define FLASH_OPTR_PA15_PUPEN (1u << 28)

#define FLASH ((KoviFlashRegisters*)kovi_register_block(KOVI_FLASH_BASE))
