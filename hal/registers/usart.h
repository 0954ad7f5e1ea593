#pragma once
// USART/UART blocks (USART1-3, UART4-5, USART6): one register layout for all six. A character
// is written to TDR and read from RDR; with FIFOEN both go through eight-character FIFOs whose
// thresholds raise TXFT/RXFT. The line rate is the kernel clock over PRESC over BRR, sampled 16
// times a bit (8 with OVER8). Flags in ISR are cleared through ICR; RQR requests FIFO flushes
// and a new auto-baud detection.

#include "register.h"

#define KOVI_USART1_BASE 0x40013800u
#define KOVI_USART2_BASE 0x40004400u
#define KOVI_USART3_BASE 0x40004800u
#define KOVI_UART4_BASE 0x40004C00u
#define KOVI_UART5_BASE 0x40005000u
#define KOVI_USART6_BASE 0x40006400u

#define KOVI_USART1_IRQ_LINE 61u
#define KOVI_USART2_IRQ_LINE 62u
#define KOVI_USART3_IRQ_LINE 63u
#define KOVI_UART4_IRQ_LINE 64u
#define KOVI_UART5_IRQ_LINE 65u
#define KOVI_USART6_IRQ_LINE 126u

// GPDMA request inputs (receive, transmit), from the reference manual's GPDMA1 request table;
// USART6 came with the later parts of the family and sits near the end of it.
#define KOVI_USART1_DMA_RX 24u
#define KOVI_USART1_DMA_TX 25u
#define KOVI_USART2_DMA_RX 26u
#define KOVI_USART2_DMA_TX 27u
#define KOVI_USART3_DMA_RX 28u
#define KOVI_USART3_DMA_TX 29u
#define KOVI_UART4_DMA_RX 30u
#define KOVI_UART4_DMA_TX 31u
#define KOVI_UART5_DMA_RX 32u
#define KOVI_UART5_DMA_TX 33u
#define KOVI_USART6_DMA_RX 121u
#define KOVI_USART6_DMA_TX 122u

/// Characters each FIFO holds.
#define KOVI_USART_FIFO_DEPTH 8u

typedef struct {
    KoviReg32 CR1;   // 0x00
    KoviReg32 CR2;   // 0x04
    KoviReg32 CR3;   // 0x08
    KoviReg32 BRR;   // 0x0C
    KoviReg32 GTPR;  // 0x10
    KoviReg32 RTOR;  // 0x14
    KoviReg32 RQR;   // 0x18
    KoviReg32 ISR;   // 0x1C
    KoviReg32 ICR;   // 0x20
    KoviReg32 RDR;   // 0x24
    KoviReg32 TDR;   // 0x28
    KoviReg32 PRESC; // 0x2C
} KoviUsartRegisters;

// CR1
#define USART_CR1_UE (1u << 0)
#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_IDLEIE (1u << 4)
#define USART_CR1_RXFNEIE (1u << 5) // also the overrun interrupt
#define USART_CR1_TCIE (1u << 6)
#define USART_CR1_TXFNFIE (1u << 7)
#define USART_CR1_PEIE (1u << 8)
#define USART_CR1_PS (1u << 9) // odd parity
#define USART_CR1_PCE (1u << 10)
#define USART_CR1_M0 (1u << 12)
#define USART_CR1_OVER8 (1u << 15)
#define USART_CR1_M1 (1u << 28)
#define USART_CR1_FIFOEN (1u << 29)
#define USART_CR1_TXFEIE (1u << 30)
#define USART_CR1_RXFFIE (1u << 31)
// Word length M1:M0 (parity included): 00 eight bits, 01 nine, 10 seven.
#define USART_CR1_M_Msk (USART_CR1_M1 | USART_CR1_M0)
#define USART_CR1_M_7BIT USART_CR1_M1
#define USART_CR1_M_8BIT 0u
#define USART_CR1_M_9BIT USART_CR1_M0

// CR2
#define USART_CR2_STOP_Pos 12u
#define USART_CR2_STOP_Msk (0x3u << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_1 (0x0u << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_0_5 (0x1u << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_2 (0x2u << USART_CR2_STOP_Pos)
#define USART_CR2_STOP_1_5 (0x3u << USART_CR2_STOP_Pos)
#define USART_CR2_ABREN (1u << 20)
#define USART_CR2_ABRMODE_Pos 21u
#define USART_CR2_ABRMODE_Msk (0x3u << USART_CR2_ABRMODE_Pos)
#define USART_CR2_ABRMODE_START_BIT (0x0u << USART_CR2_ABRMODE_Pos)
#define USART_CR2_ABRMODE_FALLING_EDGE (0x1u << USART_CR2_ABRMODE_Pos)
#define USART_CR2_ABRMODE_0X7F (0x2u << USART_CR2_ABRMODE_Pos)
#define USART_CR2_ABRMODE_0X55 (0x3u << USART_CR2_ABRMODE_Pos)

// CR3
#define USART_CR3_EIE (1u << 0) // framing, noise and overrun interrupt
#define USART_CR3_DMAR (1u << 6)
#define USART_CR3_DMAT (1u << 7)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)
#define USART_CR3_ONEBIT (1u << 11) // one sample a bit: no noise detection
#define USART_CR3_OVRDIS (1u << 12)
#define USART_CR3_TXFTIE (1u << 23)
#define USART_CR3_RXFTCFG_Pos 25u
#define USART_CR3_RXFTCFG_Msk (0x7u << USART_CR3_RXFTCFG_Pos)
#define USART_CR3_RXFTIE (1u << 28)
#define USART_CR3_TXFTCFG_Pos 29u
#define USART_CR3_TXFTCFG_Msk (0x7u << USART_CR3_TXFTCFG_Pos)
// FIFO threshold settings: 0 one eighth, 1 a quarter, 2 half, 3 three quarters, 4 seven eighths,
// 5 full.
#define USART_FIFO_THRESHOLD_1_8 0u
#define USART_FIFO_THRESHOLD_FULL 5u

// RQR
#define USART_RQR_ABRRQ (1u << 0)
#define USART_RQR_RXFRQ (1u << 3)
#define USART_RQR_TXFRQ (1u << 4)

// ISR
#define USART_ISR_PE (1u << 0)
#define USART_ISR_FE (1u << 1)
#define USART_ISR_NE (1u << 2)
#define USART_ISR_ORE (1u << 3)
#define USART_ISR_RXFNE (1u << 5)
#define USART_ISR_TC (1u << 6)
#define USART_ISR_TXFNF (1u << 7)
#define USART_ISR_ABRE (1u << 14)
#define USART_ISR_ABRF (1u << 15)
#define USART_ISR_BUSY (1u << 16)
#define USART_ISR_TEACK (1u << 21)
#define USART_ISR_REACK (1u << 22)
#define USART_ISR_TXFE (1u << 23)
#define USART_ISR_RXFF (1u << 24)
#define USART_ISR_RXFT (1u << 26)
#define USART_ISR_TXFT (1u << 27)

// ICR
#define USART_ICR_PECF (1u << 0)
#define USART_ICR_FECF (1u << 1)
#define USART_ICR_NECF (1u << 2)
#define USART_ICR_ORECF (1u << 3)
#define USART_ICR_TXFECF (1u << 5)
#define USART_ICR_TCCF (1u << 6)

// PRESC: 0 to 11 divide the kernel clock by 1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256.
#define USART_PRESC_PRESCALER_Msk 0xFu
#define USART_PRESC_COUNT 12u

/// The kernel clock divider a PRESC value selects; values above 11 divide by 256, as on the chip.
static inline uint32_t kovi_usart_prescaler_divider(uint32_t presc) {
    static const uint16_t dividers[USART_PRESC_COUNT] = {
        1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    presc &= USART_PRESC_PRESCALER_Msk;
    return presc < USART_PRESC_COUNT ? dividers[presc] : 256u;
}

#define USART1 ((KoviUsartRegisters*)kovi_register_block(KOVI_USART1_BASE))
#define USART2 ((KoviUsartRegisters*)kovi_register_block(KOVI_USART2_BASE))
#define USART3 ((KoviUsartRegisters*)kovi_register_block(KOVI_USART3_BASE))
#define UART4 ((KoviUsartRegisters*)kovi_register_block(KOVI_UART4_BASE))
#define UART5 ((KoviUsartRegisters*)kovi_register_block(KOVI_UART5_BASE))
#define USART6 ((KoviUsartRegisters*)kovi_register_block(KOVI_USART6_BASE))
