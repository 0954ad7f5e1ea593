#pragma once
// Real-time clock (RTC) and the tamper block (TAMP) that holds the backup registers. Both live
// in the backup domain: they keep counting and keep their contents across a system reset while
// the backup supply lasts, and the backup-domain reset clears them.

#include "register.h"

#define KOVI_RTC_BASE 0x46007800u
#define KOVI_TAMP_BASE 0x46007C00u

typedef struct {
    KoviReg32 TR;        // 0x00
    KoviReg32 DR;        // 0x04
    KoviReg32 SSR;       // 0x08
    KoviReg32 ICSR;      // 0x0C
    KoviReg32 PRER;      // 0x10
    KoviReg32 WUTR;      // 0x14
    KoviReg32 CR;        // 0x18
    KoviReg32 PRIVCFGR;  // 0x1C
    KoviReg32 SECCFGR;   // 0x20
    KoviReg32 WPR;       // 0x24
    KoviReg32 CALR;      // 0x28
    KoviReg32 SHIFTR;    // 0x2C
    KoviReg32 TSTR;      // 0x30
    KoviReg32 TSDR;      // 0x34
    KoviReg32 TSSSR;     // 0x38
    KoviReg32 RESERVED0; // 0x3C
    KoviReg32 ALRMAR;    // 0x40
    KoviReg32 ALRMASSR;  // 0x44
    KoviReg32 ALRMBR;    // 0x48
    KoviReg32 ALRMBSSR;  // 0x4C
    KoviReg32 SR;        // 0x50
    KoviReg32 MISR;      // 0x54
    KoviReg32 SMISR;     // 0x58
    KoviReg32 SCR;       // 0x5C
} KoviRtcRegisters;

// TR: the time in BCD; PM marks the afternoon in the 12-hour format.
#define RTC_TR_SU_Pos 0u
#define RTC_TR_ST_Pos 4u
#define RTC_TR_MNU_Pos 8u
#define RTC_TR_MNT_Pos 12u
#define RTC_TR_HU_Pos 16u
#define RTC_TR_HT_Pos 20u
#define RTC_TR_SECOND_Msk 0x0000007Fu
#define RTC_TR_MINUTE_Msk 0x00007F00u
#define RTC_TR_HOUR_Msk 0x003F0000u
#define RTC_TR_PM (1u << 22)

// DR: the date in BCD, the weekday 1 (Monday) to 7 and the year within its century.
#define RTC_DR_DAY_Pos 0u
#define RTC_DR_DAY_Msk 0x0000003Fu
#define RTC_DR_MONTH_Pos 8u
#define RTC_DR_MONTH_Msk 0x00001F00u
#define RTC_DR_WDU_Pos 13u
#define RTC_DR_WDU_Msk 0x0000E000u
#define RTC_DR_YEAR_Pos 16u
#define RTC_DR_YEAR_Msk 0x00FF0000u
#define RTC_DR_RESET 0x00002101u // 2000-01-01, Monday

// ICSR: initialisation mode and the calendar's flags.
#define RTC_ICSR_WUTWF (1u << 2)
#define RTC_ICSR_SHPF (1u << 3)
#define RTC_ICSR_INITS (1u << 4) // the calendar was set (the year is not 0)
#define RTC_ICSR_RSF (1u << 5)   // the shadow registers hold the calendar
#define RTC_ICSR_INITF (1u << 6) // initialisation mode granted
#define RTC_ICSR_INIT (1u << 7)  // enter initialisation mode
#define RTC_ICSR_BIN_Msk (0x3u << 8)

// PRER: asynchronous (7 bits) and synchronous (15 bits) prescalers, each the divider minus one.
#define RTC_PRER_PREDIV_S_Pos 0u
#define RTC_PRER_PREDIV_S_Msk (0x7FFFu << RTC_PRER_PREDIV_S_Pos)
#define RTC_PRER_PREDIV_A_Pos 16u
#define RTC_PRER_PREDIV_A_Msk (0x7Fu << RTC_PRER_PREDIV_A_Pos)
#define RTC_PRER_RESET 0x007F00FFu

// CR
#define RTC_CR_WUCKSEL_Msk (0x7u << 0)
#define RTC_CR_BYPSHAD (1u << 5) // reads go to the calendar counters, not the shadow registers
#define RTC_CR_FMT (1u << 6)     // 12-hour format with AM/PM
#define RTC_CR_WUTE (1u << 10)
#define RTC_CR_WUTIE (1u << 14)
#define RTC_CR_TSE (1u << 11)
#define RTC_CR_TSIE (1u << 15)

// WPR: writing these two keys in turn lifts the write protection; any other value restores it.
#define RTC_WPR_KEY1 0xCAu
#define RTC_WPR_KEY2 0x53u
#define RTC_WPR_LOCK 0xFFu

typedef struct {
    KoviReg32 CR1;           // 0x00
    KoviReg32 CR2;           // 0x04
    KoviReg32 CR3;           // 0x08
    KoviReg32 FLTCR;         // 0x0C
    KoviReg32 ATCR1;         // 0x10
    KoviReg32 RESERVED0[59]; // 0x14..0xFC: tamper configuration and status, not modelled
    KoviReg32 BKPR[32];      // 0x100: backup registers
} KoviTampRegisters;

#define TAMP_BACKUP_REGISTER_COUNT 32u

#define RTC ((KoviRtcRegisters*)kovi_register_block(KOVI_RTC_BASE))
#define TAMP ((KoviTampRegisters*)kovi_register_block(KOVI_TAMP_BASE))
