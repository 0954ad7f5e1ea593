#pragma once
// Reset and clock control (RCC): the oscillators, PLL1, the system clock switch and the bus
// prescalers, the peripheral clock enables and resets, the kernel clock selections, the
// backup-domain clocks (LSE) and the clock-security interrupts.

#include "register.h"

#define KOVI_RCC_BASE 0x46020C00u
#define KOVI_RCC_IRQ_LINE 9u

typedef struct {
    KoviReg32 CR;            // 0x00
    KoviReg32 RESERVED0;     // 0x04
    KoviReg32 ICSCR1;        // 0x08
    KoviReg32 ICSCR2;        // 0x0C
    KoviReg32 ICSCR3;        // 0x10
    KoviReg32 CRRCR;         // 0x14
    KoviReg32 RESERVED1;     // 0x18
    KoviReg32 CFGR1;         // 0x1C
    KoviReg32 CFGR2;         // 0x20
    KoviReg32 CFGR3;         // 0x24
    KoviReg32 PLL1CFGR;      // 0x28
    KoviReg32 PLL2CFGR;      // 0x2C
    KoviReg32 PLL3CFGR;      // 0x30
    KoviReg32 PLL1DIVR;      // 0x34
    KoviReg32 PLL1FRACR;     // 0x38
    KoviReg32 PLL2DIVR;      // 0x3C
    KoviReg32 PLL2FRACR;     // 0x40
    KoviReg32 PLL3DIVR;      // 0x44
    KoviReg32 PLL3FRACR;     // 0x48
    KoviReg32 RESERVED2;     // 0x4C
    KoviReg32 CIER;          // 0x50
    KoviReg32 CIFR;          // 0x54
    KoviReg32 CICR;          // 0x58
    KoviReg32 RESERVED3;     // 0x5C
    KoviReg32 AHB1RSTR;      // 0x60
    KoviReg32 AHB2RSTR1;     // 0x64
    KoviReg32 AHB2RSTR2;     // 0x68
    KoviReg32 AHB3RSTR;      // 0x6C
    KoviReg32 RESERVED4;     // 0x70
    KoviReg32 APB1RSTR1;     // 0x74
    KoviReg32 APB1RSTR2;     // 0x78
    KoviReg32 APB2RSTR;      // 0x7C
    KoviReg32 APB3RSTR;      // 0x80
    KoviReg32 RESERVED5;     // 0x84
    KoviReg32 AHB1ENR;       // 0x88
    KoviReg32 AHB2ENR1;      // 0x8C
    KoviReg32 AHB2ENR2;      // 0x90
    KoviReg32 AHB3ENR;       // 0x94
    KoviReg32 RESERVED6;     // 0x98
    KoviReg32 APB1ENR1;      // 0x9C
    KoviReg32 APB1ENR2;      // 0xA0
    KoviReg32 APB2ENR;       // 0xA4
    KoviReg32 APB3ENR;       // 0xA8
    KoviReg32 RESERVED7[13]; // 0xAC..0xDC: sleep and stop clock enables, not modelled
    KoviReg32 CCIPR1;        // 0xE0
    KoviReg32 CCIPR2;        // 0xE4
    KoviReg32 CCIPR3;        // 0xE8
    KoviReg32 RESERVED8;     // 0xEC
    KoviReg32 BDCR;          // 0xF0
    KoviReg32 CSR;           // 0xF4
} KoviRccRegisters;

// CR
#define RCC_CR_MSISON (1u << 0)
#define RCC_CR_MSISRDY (1u << 2)
#define RCC_CR_MSIKON (1u << 4)
#define RCC_CR_MSIKRDY (1u << 5)
#define RCC_CR_HSION (1u << 8)
#define RCC_CR_HSIRDY (1u << 10)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_HSEBYP (1u << 18)
#define RCC_CR_CSSON (1u << 19)
#define RCC_CR_PLL1ON (1u << 24)
#define RCC_CR_PLL1RDY (1u << 25)

// ICSCR1: the MSI ranges (0 = 48 MHz ... 4 = 4 MHz ... 15 = 100 kHz) and where they come from.
#define RCC_ICSCR1_MSIRGSEL (1u << 23)
#define RCC_ICSCR1_MSIKRANGE_Pos 24u
#define RCC_ICSCR1_MSIKRANGE_Msk (0xFu << RCC_ICSCR1_MSIKRANGE_Pos)
#define RCC_ICSCR1_MSISRANGE_Pos 28u
#define RCC_ICSCR1_MSISRANGE_Msk (0xFu << RCC_ICSCR1_MSISRANGE_Pos)

// ICSCR2: MSI trims, one per group of ranges.
#define RCC_ICSCR2_MSITRIM0_Pos 15u
#define RCC_ICSCR2_MSITRIM0_Msk (0x1Fu << RCC_ICSCR2_MSITRIM0_Pos)

// CFGR1: system clock switch.
#define RCC_CFGR1_SW_Pos 0u
#define RCC_CFGR1_SW_Msk (0x3u << RCC_CFGR1_SW_Pos)
#define RCC_CFGR1_SWS_Pos 2u
#define RCC_CFGR1_SWS_Msk (0x3u << RCC_CFGR1_SWS_Pos)
#define RCC_CFGR1_STOPWUCK (1u << 4)
#define RCC_SYSCLK_MSIS 0u
#define RCC_SYSCLK_HSI16 1u
#define RCC_SYSCLK_HSE 2u
#define RCC_SYSCLK_PLL1R 3u

// CFGR2 / CFGR3: AHB prescaler (0xxx: 1, 1000: 2, 1001: 4 ... 1111: 512) and APB prescalers
// (0xx: 1, 100: 2, 101: 4, 110: 8, 111: 16).
#define RCC_CFGR2_HPRE_Pos 0u
#define RCC_CFGR2_HPRE_Msk (0xFu << RCC_CFGR2_HPRE_Pos)
#define RCC_CFGR2_HPRE_DIV2 (0x8u << RCC_CFGR2_HPRE_Pos)
#define RCC_CFGR2_PPRE1_Pos 4u
#define RCC_CFGR2_PPRE1_Msk (0x7u << RCC_CFGR2_PPRE1_Pos)
#define RCC_CFGR2_PPRE2_Pos 8u
#define RCC_CFGR2_PPRE2_Msk (0x7u << RCC_CFGR2_PPRE2_Pos)
#define RCC_CFGR3_PPRE3_Pos 4u
#define RCC_CFGR3_PPRE3_Msk (0x7u << RCC_CFGR3_PPRE3_Pos)

// PLL1CFGR
#define RCC_PLL1CFGR_PLL1SRC_Pos 0u
#define RCC_PLL1CFGR_PLL1SRC_Msk (0x3u << RCC_PLL1CFGR_PLL1SRC_Pos)
#define RCC_PLL1CFGR_PLL1SRC_HSE (0x3u << RCC_PLL1CFGR_PLL1SRC_Pos)
#define RCC_PLL1CFGR_PLL1RGE_Pos 2u
#define RCC_PLL1CFGR_PLL1RGE_Msk (0x3u << RCC_PLL1CFGR_PLL1RGE_Pos)
#define RCC_PLL1CFGR_PLL1RGE_8_16MHZ (0x3u << RCC_PLL1CFGR_PLL1RGE_Pos)
#define RCC_PLL1CFGR_PLL1FRACEN (1u << 4)
#define RCC_PLL1CFGR_PLL1M_Pos 8u
#define RCC_PLL1CFGR_PLL1M_Msk (0xFu << RCC_PLL1CFGR_PLL1M_Pos)
#define RCC_PLL1CFGR_PLL1PEN (1u << 16)
#define RCC_PLL1CFGR_PLL1QEN (1u << 17)
#define RCC_PLL1CFGR_PLL1REN (1u << 18)
#define RCC_PLLSRC_NONE 0u
#define RCC_PLLSRC_MSIS 1u
#define RCC_PLLSRC_HSI16 2u
#define RCC_PLLSRC_HSE 3u

// PLL1DIVR: each field holds its factor minus one.
#define RCC_PLL1DIVR_PLL1N_Pos 0u
#define RCC_PLL1DIVR_PLL1N_Msk (0x1FFu << RCC_PLL1DIVR_PLL1N_Pos)
#define RCC_PLL1DIVR_PLL1P_Pos 9u
#define RCC_PLL1DIVR_PLL1P_Msk (0x7Fu << RCC_PLL1DIVR_PLL1P_Pos)
#define RCC_PLL1DIVR_PLL1Q_Pos 16u
#define RCC_PLL1DIVR_PLL1Q_Msk (0x7Fu << RCC_PLL1DIVR_PLL1Q_Pos)
#define RCC_PLL1DIVR_PLL1R_Pos 24u
#define RCC_PLL1DIVR_PLL1R_Msk (0x7Fu << RCC_PLL1DIVR_PLL1R_Pos)

// CIER / CIFR / CICR: ready interrupts share bit positions; CSSF is the HSE clock-security flag
// (its interrupt is the non-maskable one).
#define RCC_CI_LSIRDY (1u << 0)
#define RCC_CI_LSERDY (1u << 1)
#define RCC_CI_MSISRDY (1u << 2)
#define RCC_CI_HSIRDY (1u << 3)
#define RCC_CI_HSERDY (1u << 4)
#define RCC_CI_PLL1RDY (1u << 6)
#define RCC_CI_MSIKRDY (1u << 11)
#define RCC_CIFR_CSSF (1u << 10)
#define RCC_CICR_CSSC (1u << 10)

// Peripheral clock enables used by this system.
#define RCC_AHB2ENR1_OTGEN (1u << 14)
#define RCC_AHB2ENR1_OTGHSPHYEN (1u << 15)
#define RCC_AHB3ENR_PWREN (1u << 2)
#define RCC_APB3ENR_SYSCFGEN (1u << 1)
#define RCC_APB3ENR_RTCAPBEN (1u << 21)
// Peripheral resets used by this system.
#define RCC_APB3RSTR_SYSCFGRST (1u << 1)

// CCIPR1 / CCIPR2: kernel clock selections.
#define RCC_CCIPR1_ICLKSEL_Pos 26u
#define RCC_CCIPR1_ICLKSEL_Msk (0x3u << RCC_CCIPR1_ICLKSEL_Pos)
// SysTick's external reference: HCLK / 8 (0, out of reset), LSI (1) or LSE (2).
#define RCC_CCIPR1_SYSTICKSEL_Pos 22u
#define RCC_CCIPR1_SYSTICKSEL_Msk (0x3u << RCC_CCIPR1_SYSTICKSEL_Pos)
#define RCC_CCIPR2_SAI1SEL_Pos 5u
#define RCC_CCIPR2_SAI1SEL_Msk (0x7u << RCC_CCIPR2_SAI1SEL_Pos)
// USART kernel clocks, two bits each (0: its bus clock, 1: SYSCLK, 2: HSI16, 3: LSE): USART1 to
// UART5 in CCIPR1 from bit 0 in port order, USART6 in CCIPR2.
#define RCC_CCIPR1_USART1SEL_Pos 0u
#define RCC_CCIPR1_USART2SEL_Pos 2u
#define RCC_CCIPR1_USART3SEL_Pos 4u
#define RCC_CCIPR1_UART4SEL_Pos 6u
#define RCC_CCIPR1_UART5SEL_Pos 8u
#define RCC_CCIPR2_USART6SEL_Pos 16u
// SPI1's kernel clock: PCLK2 (reset), SYSCLK, HSI16 or MSIK.
#define RCC_CCIPR1_SPI2SEL_Pos 16u
#define RCC_CCIPR1_SPI2SEL_Msk (0x3u << RCC_CCIPR1_SPI2SEL_Pos)
#define RCC_CCIPR1_SPI1SEL_Pos 20u
#define RCC_CCIPR1_SPI1SEL_Msk (0x3u << RCC_CCIPR1_SPI1SEL_Pos)
#define RCC_USARTSEL_Msk 0x3u
#define RCC_USARTSEL_PCLK 0u
#define RCC_USARTSEL_SYSCLK 1u
#define RCC_USARTSEL_HSI16 2u
#define RCC_USARTSEL_LSE 3u
// I2C1's kernel clock (0: PCLK1, 1: SYSCLK, 2: HSI16, 3: MSIK).
#define RCC_CCIPR1_I2C1SEL_Pos 10u
#define RCC_CCIPR1_I2C1SEL_Msk (0x3u << RCC_CCIPR1_I2C1SEL_Pos)
#define RCC_I2CSEL_PCLK 0u
#define RCC_I2CSEL_SYSCLK 1u
#define RCC_I2CSEL_HSI16 2u
#define RCC_CCIPR2_SAI1SEL_PLL1P (0x2u << RCC_CCIPR2_SAI1SEL_Pos)
#define RCC_CCIPR2_OCTOSPISEL_Pos 20u
#define RCC_CCIPR2_OCTOSPISEL_Msk (0x3u << RCC_CCIPR2_OCTOSPISEL_Pos)
#define RCC_CCIPR2_SDMMCSEL (1u << 14) // 0: the 48 MHz clock ICLK, 1: PLL1 P
// The USB high-speed PHY's clock: HSE (0), PLL1 P (1), HSE / 2 (2) or PLL1 P / 2 (3).
#define RCC_CCIPR2_OTGHSSEL_Pos 30u
#define RCC_CCIPR2_OTGHSSEL_Msk (0x3u << RCC_CCIPR2_OTGHSSEL_Pos)
#define RCC_CCIPR2_OTGHSSEL_HSE (0x0u << RCC_CCIPR2_OTGHSSEL_Pos)
#define RCC_CCIPR2_OTGHSSEL_PLL1P (0x1u << RCC_CCIPR2_OTGHSSEL_Pos)
#define RCC_CCIPR2_OTGHSSEL_HSE_DIV2 (0x2u << RCC_CCIPR2_OTGHSSEL_Pos)
#define RCC_CCIPR2_OTGHSSEL_PLL1P_DIV2 (0x3u << RCC_CCIPR2_OTGHSSEL_Pos)

// BDCR: backup domain; written only while the power controller's DBP bit is set.
#define RCC_BDCR_LSEON (1u << 0)
#define RCC_BDCR_LSERDY (1u << 1)
#define RCC_BDCR_LSEBYP (1u << 2)
#define RCC_BDCR_LSEDRV_Pos 3u
#define RCC_BDCR_LSEDRV_Msk (0x3u << RCC_BDCR_LSEDRV_Pos)
#define RCC_BDCR_LSECSSON (1u << 5)
#define RCC_BDCR_LSECSSD (1u << 6)
#define RCC_BDCR_LSESYSEN (1u << 7)
#define RCC_BDCR_LSESYSRDY (1u << 11)
#define RCC_BDCR_RTCSEL_Pos 8u
#define RCC_BDCR_RTCSEL_Msk (0x3u << RCC_BDCR_RTCSEL_Pos)
#define RCC_BDCR_RTCSEL_LSE (0x1u << RCC_BDCR_RTCSEL_Pos)
#define RCC_BDCR_RTCEN (1u << 15)
#define RCC_BDCR_BDRST (1u << 16)

// CSR: the MSIS range used while ICSCR1.MSIRGSEL is clear.
#define RCC_CSR_MSISSRANGE_Pos 12u
#define RCC_CSR_MSISSRANGE_Msk (0xFu << RCC_CSR_MSISSRANGE_Pos)

#define RCC ((KoviRccRegisters*)kovi_register_block(KOVI_RCC_BASE))
