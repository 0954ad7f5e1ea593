#pragma once
// I2C controllers (I2C1 ... I2C6 share one layout). As a master: CR2 holds the slave address,
// the direction and the number of bytes (NBYTES, up to 255, RELOAD for longer transfers), START
// and STOP request the conditions, AUTOEND sends the STOP after the last byte. ISR reports TXIS
// (write the next byte to TXDR), RXNE (a byte in RXDR), TC/TCR (the bytes are done, without
// AUTOEND or with RELOAD), NACKF, STOPF and BUSY; ICR clears the latched flags. TIMINGR sets the
// SCL low and high periods in steps of the prescaled kernel clock.

#include "register.h"

#define KOVI_I2C1_BASE 0x40005400u

#define KOVI_I2C1_EV_IRQ_LINE 55u
#define KOVI_I2C1_ER_IRQ_LINE 56u

typedef struct {
    KoviReg32 CR1;      // 0x00
    KoviReg32 CR2;      // 0x04
    KoviReg32 OAR1;     // 0x08
    KoviReg32 OAR2;     // 0x0C
    KoviReg32 TIMINGR;  // 0x10
    KoviReg32 TIMEOUTR; // 0x14
    KoviReg32 ISR;      // 0x18
    KoviReg32 ICR;      // 0x1C
    KoviReg32 PECR;     // 0x20
    KoviReg32 RXDR;     // 0x24
    KoviReg32 TXDR;     // 0x28
    KoviReg32 AUTOCR;   // 0x2C
} KoviI2cRegisters;

#define I2C_CR1_PE (1u << 0)
#define I2C_CR1_ANFOFF (1u << 12)
#define I2C_CR1_NOSTRETCH (1u << 17)

#define I2C_CR2_SADD_Pos 0u
#define I2C_CR2_SADD_Msk (0x3FFu << I2C_CR2_SADD_Pos)
#define I2C_CR2_RD_WRN (1u << 10)
#define I2C_CR2_ADD10 (1u << 11)
#define I2C_CR2_HEAD10R (1u << 12)
#define I2C_CR2_START (1u << 13)
#define I2C_CR2_STOP (1u << 14)
#define I2C_CR2_NACK (1u << 15)
#define I2C_CR2_NBYTES_Pos 16u
#define I2C_CR2_NBYTES_Msk (0xFFu << I2C_CR2_NBYTES_Pos)
#define I2C_CR2_RELOAD (1u << 24)
#define I2C_CR2_AUTOEND (1u << 25)

#define I2C_OAR1_OA1EN (1u << 15)
#define I2C_OAR2_OA2EN (1u << 15)

#define I2C_TIMINGR_SCLL_Pos 0u
#define I2C_TIMINGR_SCLH_Pos 8u
#define I2C_TIMINGR_SDADEL_Pos 16u
#define I2C_TIMINGR_SCLDEL_Pos 20u
#define I2C_TIMINGR_PRESC_Pos 28u

#define I2C_ISR_TXE (1u << 0)
#define I2C_ISR_TXIS (1u << 1)
#define I2C_ISR_RXNE (1u << 2)
#define I2C_ISR_NACKF (1u << 4)
#define I2C_ISR_STOPF (1u << 5)
#define I2C_ISR_TC (1u << 6)
#define I2C_ISR_TCR (1u << 7)
#define I2C_ISR_BERR (1u << 8)
#define I2C_ISR_ARLO (1u << 9)
#define I2C_ISR_BUSY (1u << 15)

#define I2C_ICR_NACKCF (1u << 4)
#define I2C_ICR_STOPCF (1u << 5)
#define I2C_ICR_BERRCF (1u << 8)
#define I2C_ICR_ARLOCF (1u << 9)

#define I2C1 ((KoviI2cRegisters*)kovi_register_block(KOVI_I2C1_BASE))
