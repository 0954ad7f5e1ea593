#pragma once
// Memory protection unit (ARMv8-M): eight regions, each a base and a limit on 32-byte
// boundaries with access permissions, and attributes taken from MAIR0/MAIR1.

#include "register.h"

#define KOVI_MPU_BASE 0xE000ED90u
#define KOVI_MPU_REGION_COUNT 8u

typedef struct {
    KoviReg32 TYPE;    // 0x00
    KoviReg32 CTRL;    // 0x04
    KoviReg32 RNR;     // 0x08
    KoviReg32 RBAR;    // 0x0C
    KoviReg32 RLAR;    // 0x10
    KoviReg32 RBAR_A1; // 0x14
    KoviReg32 RLAR_A1; // 0x18
    KoviReg32 RBAR_A2; // 0x1C
    KoviReg32 RLAR_A2; // 0x20
    KoviReg32 RBAR_A3; // 0x24
    KoviReg32 RLAR_A3; // 0x28
    KoviReg32 RESERVED0;
    KoviReg32 MAIR0; // 0x30
    KoviReg32 MAIR1; // 0x34
} KoviMpuRegisters;

#define MPU_TYPE_DREGION_Pos 8u
#define MPU_CTRL_ENABLE (1u << 0)
#define MPU_CTRL_HFNMIENA (1u << 1)
#define MPU_CTRL_PRIVDEFENA (1u << 2)

#define MPU_RBAR_BASE_Msk 0xFFFFFFE0u
#define MPU_RBAR_SH_Pos 3u
#define MPU_RBAR_AP_Pos 1u
#define MPU_RBAR_AP_Msk (0x3u << MPU_RBAR_AP_Pos)
#define MPU_RBAR_XN (1u << 0)
// AP: bit 2 read-only, bit 1 unprivileged access allowed.
#define MPU_AP_RW_PRIVILEGED 0x0u
#define MPU_AP_RW_ANY 0x1u
#define MPU_AP_RO_PRIVILEGED 0x2u
#define MPU_AP_RO_ANY 0x3u

#define MPU_RLAR_LIMIT_Msk 0xFFFFFFE0u
#define MPU_RLAR_ATTRINDX_Pos 1u
#define MPU_RLAR_ATTRINDX_Msk (0x7u << MPU_RLAR_ATTRINDX_Pos)
#define MPU_RLAR_EN (1u << 0)

#define MPU ((KoviMpuRegisters*)kovi_register_block(KOVI_MPU_BASE))
