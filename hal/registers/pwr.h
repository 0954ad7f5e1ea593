#pragma once
// Power controller (PWR): voltage scaling of the core regulator, the supply monitors (VDDIO2
// valid), backup-domain write access, the USB Type-C dead-battery pull-downs and the pulls the
// ports keep in standby.

#include "register.h"

#define KOVI_PWR_BASE 0x46020800u

typedef struct {
    KoviReg32 CR1;      // 0x00
    KoviReg32 CR2;      // 0x04
    KoviReg32 CR3;      // 0x08
    KoviReg32 VOSR;     // 0x0C
    KoviReg32 SVMCR;    // 0x10
    KoviReg32 WUCR1;    // 0x14
    KoviReg32 WUCR2;    // 0x18
    KoviReg32 WUCR3;    // 0x1C
    KoviReg32 BDCR1;    // 0x20
    KoviReg32 BDCR2;    // 0x24
    KoviReg32 DBPR;     // 0x28
    KoviReg32 UCPDR;    // 0x2C
    KoviReg32 SECCFGR;  // 0x30
    KoviReg32 PRIVCFGR; // 0x34
    KoviReg32 SR;       // 0x38
    KoviReg32 SVMSR;    // 0x3C
    KoviReg32 BDSR;     // 0x40
    KoviReg32 WUSR;     // 0x44
    KoviReg32 WUSCR;    // 0x48
    KoviReg32 APCR;     // 0x4C: applies the standby pulls below
    /// 0x50 + 8 * port: the pull-ups and pull-downs of ports A to J in standby, a bit a pin.
    struct {
        KoviReg32 PUCR;
        KoviReg32 PDCR;
    } STANDBY_PULL[10];
} KoviPwrRegisters;

// VOSR: VOS selects the range (00: range 4, 01: range 3, 10: range 2, 11: range 1); VOSRDY is
// set once the regulator reached it.
#define PWR_VOSR_VOSRDY (1u << 15)
#define PWR_VOSR_VOS_Pos 16u
#define PWR_VOSR_VOS_Msk (0x3u << PWR_VOSR_VOS_Pos)
#define PWR_VOSR_VOS_RANGE1 (0x3u << PWR_VOSR_VOS_Pos)
// The USB high-speed PHY's supply: USBPWREN switches it on, USBBOOSTEN starts its booster (needed
// in ranges 1 and 2), USBBOOSTRDY reads set once the booster is up.
#define PWR_VOSR_USBBOOSTRDY (1u << 13)
#define PWR_VOSR_USBPWREN (1u << 19)
#define PWR_VOSR_USBBOOSTEN (1u << 20)

#define PWR_SVMCR_USV (1u << 28) // VDDUSB declared valid
#define PWR_SVMCR_IO2SV (1u << 29)
#define PWR_DBPR_DBP (1u << 0)
#define PWR_UCPDR_UCPD_DBDIS (1u << 0)

#define PWR ((KoviPwrRegisters*)kovi_register_block(KOVI_PWR_BASE))
