#pragma once
// OCTOSPI1 and the OCTOSPI I/O manager. The front display's LED driver chips take their serial
// stream from OCTOSPI1 in indirect-write mode with a data phase alone: the data register feeds a
// 32-byte FIFO that the controller shifts out on one, two, four or eight data lines at the kernel
// clock divided by PRESCALER + 1.

#include "register.h"

#define KOVI_OCTOSPI1_BASE 0x420D1400u
#define KOVI_OCTOSPIM_BASE 0x420C4000u
#define KOVI_OCTOSPI1_IRQ_LINE 76u
#define KOVI_OCTOSPI1_DMA_REQUEST 40u
#define KOVI_OCTOSPI_FIFO_SIZE 32u

typedef struct {
    KoviReg32 CR; // 0x000
    KoviReg32 RESERVED0;
    KoviReg32 DCR1; // 0x008
    KoviReg32 DCR2; // 0x00C
    KoviReg32 DCR3; // 0x010
    KoviReg32 DCR4; // 0x014
    KoviReg32 RESERVED1[2];
    KoviReg32 SR;  // 0x020
    KoviReg32 FCR; // 0x024
    KoviReg32 RESERVED2[6];
    KoviReg32 DLR; // 0x040
    KoviReg32 RESERVED3;
    KoviReg32 AR; // 0x048
    KoviReg32 RESERVED4;
    KoviReg32 DR; // 0x050
    KoviReg32 RESERVED5[11];
    KoviReg32 PSMKR; // 0x080
    KoviReg32 RESERVED6;
    KoviReg32 PSMAR; // 0x088
    KoviReg32 RESERVED7;
    KoviReg32 PIR; // 0x090
    KoviReg32 RESERVED8[27];
    KoviReg32 CCR; // 0x100
    KoviReg32 RESERVED9;
    KoviReg32 TCR; // 0x108
    KoviReg32 RESERVED10;
    KoviReg32 IR; // 0x110
    KoviReg32 RESERVED11[3];
    KoviReg32 ABR; // 0x120
    KoviReg32 RESERVED12[3];
    KoviReg32 LPTR; // 0x130
} KoviOctospiRegisters;

typedef struct {
    KoviReg32 CR;   // 0x00
    KoviReg32 PCR1; // 0x04: port 1
    KoviReg32 PCR2; // 0x08: port 2
} KoviOctospimRegisters;

#define OCTOSPI_CR_EN (1u << 0)
#define OCTOSPI_CR_ABORT (1u << 1)
#define OCTOSPI_CR_DMAEN (1u << 2)
#define OCTOSPI_CR_TCEN (1u << 3)
#define OCTOSPI_CR_DQM (1u << 6)
#define OCTOSPI_CR_FSEL (1u << 7)
#define OCTOSPI_CR_FTHRES_Pos 8u
#define OCTOSPI_CR_FTHRES_Msk (0x1Fu << OCTOSPI_CR_FTHRES_Pos)
#define OCTOSPI_CR_TEIE (1u << 16)
#define OCTOSPI_CR_TCIE (1u << 17)
#define OCTOSPI_CR_FTIE (1u << 18)
#define OCTOSPI_CR_SMIE (1u << 19)
#define OCTOSPI_CR_TOIE (1u << 20)
#define OCTOSPI_CR_FMODE_Pos 28u
#define OCTOSPI_CR_FMODE_Msk (0x3u << OCTOSPI_CR_FMODE_Pos)
#define OCTOSPI_CR_FMODE_INDIRECT_WRITE (0x0u << OCTOSPI_CR_FMODE_Pos)

#define OCTOSPI_DCR1_DEVSIZE_Pos 16u
#define OCTOSPI_DCR1_DEVSIZE_Msk (0x1Fu << OCTOSPI_DCR1_DEVSIZE_Pos)
#define OCTOSPI_DCR2_PRESCALER_Pos 0u
#define OCTOSPI_DCR2_PRESCALER_Msk (0xFFu << OCTOSPI_DCR2_PRESCALER_Pos)

#define OCTOSPI_SR_TEF (1u << 0)
#define OCTOSPI_SR_TCF (1u << 1)
#define OCTOSPI_SR_FTF (1u << 2)
#define OCTOSPI_SR_SMF (1u << 3)
#define OCTOSPI_SR_TOF (1u << 4)
#define OCTOSPI_SR_BUSY (1u << 5)
#define OCTOSPI_SR_FLEVEL_Pos 8u
#define OCTOSPI_SR_FLEVEL_Msk (0x3Fu << OCTOSPI_SR_FLEVEL_Pos)
#define OCTOSPI_FCR_CTEF (1u << 0)
#define OCTOSPI_FCR_CTCF (1u << 1)

/// DLR all ones: the length is undefined, the write goes on while data comes.
#define OCTOSPI_DLR_UNDEFINED 0xFFFFFFFFu

// CCR: the mode fields give the lines of each phase (0 none, 1 single, 2 dual, 3 quad, 4 octal).
#define OCTOSPI_CCR_IMODE_Pos 0u
#define OCTOSPI_CCR_IMODE_Msk (0x7u << OCTOSPI_CCR_IMODE_Pos)
#define OCTOSPI_CCR_ADMODE_Pos 8u
#define OCTOSPI_CCR_ADMODE_Msk (0x7u << OCTOSPI_CCR_ADMODE_Pos)
#define OCTOSPI_CCR_ABMODE_Pos 16u
#define OCTOSPI_CCR_ABMODE_Msk (0x7u << OCTOSPI_CCR_ABMODE_Pos)
#define OCTOSPI_CCR_DMODE_Pos 24u
#define OCTOSPI_CCR_DMODE_Msk (0x7u << OCTOSPI_CCR_DMODE_Pos)
#define OCTOSPI_CCR_DMODE_DUAL (0x2u << OCTOSPI_CCR_DMODE_Pos)
#define OCTOSPI_CCR_DDTR (1u << 27)
#define OCTOSPI_TCR_DCYC_Msk 0x1Fu

#define OCTOSPIM_PCR_CLKEN (1u << 0)
#define OCTOSPIM_PCR_DQSEN (1u << 4)

#define OCTOSPI1 ((KoviOctospiRegisters*)kovi_register_block(KOVI_OCTOSPI1_BASE))
#define OCTOSPIM ((KoviOctospimRegisters*)kovi_register_block(KOVI_OCTOSPIM_BASE))
