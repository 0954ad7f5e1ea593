#pragma once
// Serial peripheral interface blocks (SPI1-3, one layout). A master session runs between SPE
// with CSTART and the end of transfer: frames written to TXDR go through the transmit FIFO and
// out at the kernel clock over the MBR divider. TXP says the FIFO has room for a packet (FTHLV + 1
// frames); with TSIZE 0 the session is endless and TXC says the FIFO is empty and the last frame
// is out; with TSIZE n EOT and TXTF follow the n-th frame. IFCR clears the end flags. A frame of
// 8 bits is written as one byte (kovi_register_write8): a word store would pack four frames.

#include "register.h"

#define KOVI_SPI1_BASE 0x40013000u
#define KOVI_SPI1_IRQ_LINE 59u
// GPDMA request inputs.
#define KOVI_SPI1_DMA_RX 6u
#define KOVI_SPI1_DMA_TX 7u
#define KOVI_SPI2_BASE 0x40003800u
#define KOVI_SPI2_IRQ_LINE 60u
#define KOVI_SPI2_DMA_TX 9u

/// Frames of up to 8 bits the transmit FIFO of SPI1 and SPI2 holds.
#define KOVI_SPI_FIFO_DEPTH 16u

typedef struct {
    KoviReg32 CR1;    // 0x00
    KoviReg32 CR2;    // 0x04
    KoviReg32 CFG1;   // 0x08
    KoviReg32 CFG2;   // 0x0C
    KoviReg32 IER;    // 0x10
    KoviReg32 SR;     // 0x14
    KoviReg32 IFCR;   // 0x18
    KoviReg32 AUTOCR; // 0x1C
    KoviReg32 TXDR;   // 0x20
    KoviReg32 RESERVED1[3];
    KoviReg32 RXDR; // 0x30
    KoviReg32 RESERVED2[3];
    KoviReg32 CRCPOLY; // 0x40
    KoviReg32 TXCRC;   // 0x44
    KoviReg32 RXCRC;   // 0x48
    KoviReg32 UDRDR;   // 0x4C
} KoviSpiRegisters;

// CR1
#define SPI_CR1_SPE (1u << 0)
#define SPI_CR1_MASRX (1u << 8)
#define SPI_CR1_CSTART (1u << 9)
#define SPI_CR1_CSUSP (1u << 10)
#define SPI_CR1_HDDIR (1u << 11)
#define SPI_CR1_SSI (1u << 12)
#define SPI_CR1_IOLOCK (1u << 16)

// CR2
#define SPI_CR2_TSIZE_Msk 0xFFFFu

// CFG1
#define SPI_CFG1_DSIZE_Pos 0u
#define SPI_CFG1_DSIZE_Msk (0x1Fu << SPI_CFG1_DSIZE_Pos) // bits a frame, less one
#define SPI_CFG1_FTHLV_Pos 5u
#define SPI_CFG1_FTHLV_Msk (0xFu << SPI_CFG1_FTHLV_Pos) // frames a packet, less one
#define SPI_CFG1_RXDMAEN (1u << 14)
#define SPI_CFG1_TXDMAEN (1u << 15)
#define SPI_CFG1_CRCSIZE_Pos 16u
#define SPI_CFG1_CRCSIZE_Msk (0x1Fu << SPI_CFG1_CRCSIZE_Pos)
#define SPI_CFG1_CRCEN (1u << 22)
#define SPI_CFG1_MBR_Pos 28u
#define SPI_CFG1_MBR_Msk (0x7u << SPI_CFG1_MBR_Pos) // kernel clock over 2 << MBR
#define SPI_CFG1_BPASS (1u << 31)

// CFG2
#define SPI_CFG2_COMM_Pos 17u
#define SPI_CFG2_COMM_Msk (0x3u << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM_FULL_DUPLEX (0x0u << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM_TRANSMIT (0x1u << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM_RECEIVE (0x2u << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_COMM_HALF_DUPLEX (0x3u << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_SP_Msk (0x7u << 19) // 0: Motorola
#define SPI_CFG2_MASTER (1u << 22)
#define SPI_CFG2_LSBFRST (1u << 23)
#define SPI_CFG2_CPHA (1u << 24)
#define SPI_CFG2_CPOL (1u << 25)
#define SPI_CFG2_SSM (1u << 26)
#define SPI_CFG2_SSOE (1u << 29)

// IER, SR and IFCR share the flag positions.
#define SPI_SR_RXP (1u << 0)
#define SPI_SR_TXP (1u << 1)
#define SPI_SR_DXP (1u << 2)
#define SPI_SR_EOT (1u << 3)
#define SPI_SR_TXTF (1u << 4)
#define SPI_SR_UDR (1u << 5)
#define SPI_SR_OVR (1u << 6)
#define SPI_SR_CRCE (1u << 7)
#define SPI_SR_TIFRE (1u << 8)
#define SPI_SR_MODF (1u << 9)
#define SPI_SR_SUSP (1u << 11)
#define SPI_SR_TXC (1u << 12)
#define SPI_SR_CTSIZE_Pos 16u
/// The flags IFCR clears.
#define SPI_IFCR_ALL                                                                               \
    (SPI_SR_EOT | SPI_SR_TXTF | SPI_SR_UDR | SPI_SR_OVR | SPI_SR_CRCE | SPI_SR_TIFRE |             \
     SPI_SR_MODF | SPI_SR_SUSP)

#define SPI1 ((KoviSpiRegisters*)kovi_register_block(KOVI_SPI1_BASE))
#define SPI2 ((KoviSpiRegisters*)kovi_register_block(KOVI_SPI2_BASE))
