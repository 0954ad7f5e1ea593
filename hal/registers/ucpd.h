#pragma once
// USB Type-C and Power Delivery interface (UCPD1). The analog part presents Rd (sink) or Rp on
// the two CC lines and reports each line's voltage state; the PD PHY, on the line PHYCCSEL
// selects, sends and receives frames: an ordered set (TX_ORDSET, RX_ORDSET), the payload bytes
// through TXDR/RXDR (one byte each, TXIS/RXNE or the DMA requests) and the CRC, which the PHY
// adds and checks. A transmission starts with TXSEND or TXHRST and ends with TXMSGSENT,
// TXMSGDISC (a frame on the line first) or TXMSGABT; a reception ends with RXMSGEND, with RXERR
// when the CRC or the coding was wrong. SR flags are cleared through ICR.

#include "register.h"

#define KOVI_UCPD1_BASE 0x4000DC00u
#define KOVI_UCPD1_IRQ_LINE 106u
// GPDMA request inputs.
#define KOVI_UCPD1_DMA_TX 90u
#define KOVI_UCPD1_DMA_RX 91u

typedef struct {
    KoviReg32 CFG1;       // 0x00
    KoviReg32 CFG2;       // 0x04
    KoviReg32 CFG3;       // 0x08
    KoviReg32 CR;         // 0x0C
    KoviReg32 IMR;        // 0x10
    KoviReg32 SR;         // 0x14
    KoviReg32 ICR;        // 0x18
    KoviReg32 TX_ORDSET;  // 0x1C
    KoviReg32 TX_PAYSZ;   // 0x20
    KoviReg32 TXDR;       // 0x24
    KoviReg32 RX_ORDSET;  // 0x28
    KoviReg32 RX_PAYSZ;   // 0x2C
    KoviReg32 RXDR;       // 0x30
    KoviReg32 RX_ORDEXT1; // 0x34
    KoviReg32 RX_ORDEXT2; // 0x38
} KoviUcpdRegisters;

// CFG1 (written while UCPDEN is clear, except UCPDEN itself and the DMA enables)
#define UCPD_CFG1_HBITCLKDIV_Pos 0u
#define UCPD_CFG1_HBITCLKDIV_Msk (0x3Fu << UCPD_CFG1_HBITCLKDIV_Pos) // half-bit clock, less one
#define UCPD_CFG1_IFRGAP_Pos 6u
#define UCPD_CFG1_IFRGAP_Msk (0x1Fu << UCPD_CFG1_IFRGAP_Pos) // inter-frame gap, less one
#define UCPD_CFG1_TRANSWIN_Pos 11u
#define UCPD_CFG1_TRANSWIN_Msk (0x1Fu << UCPD_CFG1_TRANSWIN_Pos) // transition window, less one
#define UCPD_CFG1_PSC_USBPDCLK_Pos 17u
#define UCPD_CFG1_PSC_USBPDCLK_Msk (0x7u << UCPD_CFG1_PSC_USBPDCLK_Pos) // kernel clock / 2^n
#define UCPD_CFG1_RXORDSETEN_Pos 20u
#define UCPD_CFG1_RXORDSETEN_Msk (0x1FFu << UCPD_CFG1_RXORDSETEN_Pos)
#define UCPD_CFG1_RXORDSETEN_SOP (1u << UCPD_CFG1_RXORDSETEN_Pos)
#define UCPD_CFG1_RXORDSETEN_HRST (8u << UCPD_CFG1_RXORDSETEN_Pos)
#define UCPD_CFG1_TXDMAEN (1u << 29)
#define UCPD_CFG1_RXDMAEN (1u << 30)
#define UCPD_CFG1_UCPDEN (1u << 31)

// CR
#define UCPD_CR_TXMODE_Msk (0x3u << 0) // 0: a message, 1: cable reset, 2: BIST
#define UCPD_CR_TXSEND (1u << 2)
#define UCPD_CR_TXHRST (1u << 3)
#define UCPD_CR_RXMODE (1u << 4)
#define UCPD_CR_PHYRXEN (1u << 5)
#define UCPD_CR_PHYCCSEL (1u << 6) // 0: CC1, 1: CC2
#define UCPD_CR_ANASUBMODE_Msk (0x3u << 7)
#define UCPD_CR_ANAMODE (1u << 9) // 1: sink (Rd), 0: source (Rp)
#define UCPD_CR_CCENABLE_Pos 10u
#define UCPD_CR_CCENABLE_Msk (0x3u << UCPD_CR_CCENABLE_Pos)
#define UCPD_CR_CCENABLE_BOTH (0x3u << UCPD_CR_CCENABLE_Pos)
#define UCPD_CR_DBATTEN (1u << 15)
#define UCPD_CR_FRSRXEN (1u << 16)
#define UCPD_CR_FRSTX (1u << 17)
#define UCPD_CR_CC1TCDIS (1u << 20) // Type-C detector of CC1 off
#define UCPD_CR_CC2TCDIS (1u << 21)

// IMR, SR and ICR share the flag positions.
#define UCPD_SR_TXIS (1u << 0)
#define UCPD_SR_TXMSGDISC (1u << 1)
#define UCPD_SR_TXMSGSENT (1u << 2)
#define UCPD_SR_TXMSGABT (1u << 3)
#define UCPD_SR_HRSTDISC (1u << 4)
#define UCPD_SR_HRSTSENT (1u << 5)
#define UCPD_SR_TXUND (1u << 6)
#define UCPD_SR_RXNE (1u << 8)
#define UCPD_SR_RXORDDET (1u << 9)
#define UCPD_SR_RXHRSTDET (1u << 10)
#define UCPD_SR_RXOVR (1u << 11)
#define UCPD_SR_RXMSGEND (1u << 12)
#define UCPD_SR_RXERR (1u << 13) // status only, cleared with RXMSGEND
#define UCPD_SR_TYPECEVT1 (1u << 14)
#define UCPD_SR_TYPECEVT2 (1u << 15)
#define UCPD_SR_TYPEC_VSTATE_CC1_Pos 16u
#define UCPD_SR_TYPEC_VSTATE_CC1_Msk (0x3u << UCPD_SR_TYPEC_VSTATE_CC1_Pos)
#define UCPD_SR_TYPEC_VSTATE_CC2_Pos 18u
#define UCPD_SR_TYPEC_VSTATE_CC2_Msk (0x3u << UCPD_SR_TYPEC_VSTATE_CC2_Pos)
#define UCPD_SR_FRSEVT (1u << 20)
/// Flags ICR clears.
#define UCPD_ICR_ALL 0x0010DE7Eu

// RX_ORDSET
#define UCPD_RX_ORDSET_RXORDSET_Msk 0x7u // 0 SOP, 1 SOP', 2 SOP'', ...

// Ordered sets as TX_ORDSET takes them: four K-codes of five bits, first one lowest.
#define UCPD_ORDSET_SOP 0x8E318u
#define UCPD_ORDSET_HARD_RESET 0xC9CE7u

#define UCPD1 ((KoviUcpdRegisters*)kovi_register_block(KOVI_UCPD1_BASE))
