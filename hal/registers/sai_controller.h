#pragma once
// Serial audio interface SAI1: two audio blocks (A and B) sharing one global register. A block
// in master mode makes its bit and frame clocks from its kernel clock through the master-clock
// divider MCKDIV: the master clock is the kernel clock / MCKDIV (MCKDIV 0 counts as 1) and is
// 256 times the frame rate (OSR 0). SAIEN starts the block; clearing it stops the block at the
// end of the frame in progress, and SAIEN reads back set until then. DMAEN lets the block's FIFO
// request its data from the DMA controller.

#include "register.h"

#define KOVI_SAI1_BASE 0x40015400u
// GPDMA request inputs.
#define KOVI_SAI1_A_DMA 36u
#define KOVI_SAI1_B_DMA 37u

typedef struct {
    KoviReg32 CR1;   // 0x04 / 0x24
    KoviReg32 CR2;   // 0x08 / 0x28
    KoviReg32 FRCR;  // 0x0C / 0x2C
    KoviReg32 SLOTR; // 0x10 / 0x30
    KoviReg32 IM;    // 0x14 / 0x34
    KoviReg32 SR;    // 0x18 / 0x38
    KoviReg32 CLRFR; // 0x1C / 0x3C
    KoviReg32 DR;    // 0x20 / 0x40
} KoviSaiBlockRegisters;

typedef struct {
    KoviReg32 GCR;           // 0x00
    KoviSaiBlockRegisters A; // 0x04
    KoviSaiBlockRegisters B; // 0x24
    KoviReg32 PDMCR;         // 0x44
    KoviReg32 PDMDLY;        // 0x48
} KoviSaiRegisters;

// CR1
#define SAI_CR1_MODE_Pos 0u
#define SAI_CR1_MODE_Msk (0x3u << SAI_CR1_MODE_Pos)
#define SAI_CR1_MODE_MASTER_TX (0x0u << SAI_CR1_MODE_Pos)
#define SAI_CR1_PRTCFG_Msk (0x3u << 2) // 0: free protocol
#define SAI_CR1_DS_Pos 5u
#define SAI_CR1_DS_Msk (0x7u << SAI_CR1_DS_Pos)
#define SAI_CR1_DS_16BIT (0x4u << SAI_CR1_DS_Pos)
#define SAI_CR1_LSBFIRST (1u << 8)
#define SAI_CR1_CKSTR (1u << 9)
#define SAI_CR1_MONO (1u << 12)
#define SAI_CR1_SAIEN (1u << 16)
#define SAI_CR1_DMAEN (1u << 17)
#define SAI_CR1_NODIV (1u << 19)
#define SAI_CR1_MCKDIV_Pos 20u
#define SAI_CR1_MCKDIV_Msk (0x3Fu << SAI_CR1_MCKDIV_Pos)
#define SAI_CR1_MCKDIV_MAX 63u
#define SAI_CR1_OSR (1u << 26)
#define SAI_CR1_MCKEN (1u << 27)

// FRCR
#define SAI_FRCR_FRL_Pos 0u       // frame length in bit clocks, less one
#define SAI_FRCR_FSALL_Pos 8u     // frame sync active length, less one
#define SAI_FRCR_FSDEF (1u << 16) // the frame sync marks the channel side
#define SAI_FRCR_FSPOL (1u << 17)
#define SAI_FRCR_FSOFF (1u << 18) // the frame sync starts one bit early

// SLOTR
#define SAI_SLOTR_SLOTSZ_Pos 6u
#define SAI_SLOTR_SLOTSZ_16BIT (0x1u << SAI_SLOTR_SLOTSZ_Pos)
#define SAI_SLOTR_NBSLOT_Pos 8u // slots less one
#define SAI_SLOTR_SLOTEN_Pos 16u

#define SAI1 ((KoviSaiRegisters*)kovi_register_block(KOVI_SAI1_BASE))
