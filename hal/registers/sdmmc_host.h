#pragma once
// SD/MMC host interface SDMMC1: power and clock control, the command path (argument, command
// with its response type, the response registers), the data path (time-out, length, block size
// and direction, counter), status flags with their clear and interrupt-mask registers, the
// internal DMA and the data FIFO.

#include "register.h"

#define KOVI_SDMMC1_BASE 0x420C8000u
#define KOVI_SDMMC1_IRQ_LINE 78u

typedef struct {
    KoviReg32 POWER;    // 0x00
    KoviReg32 CLKCR;    // 0x04
    KoviReg32 ARGR;     // 0x08
    KoviReg32 CMDR;     // 0x0C
    KoviReg32 RESPCMDR; // 0x10
    KoviReg32 RESP1R;   // 0x14: short response, or bits 127..96 of a long one
    KoviReg32 RESP2R;   // 0x18
    KoviReg32 RESP3R;   // 0x1C
    KoviReg32 RESP4R;   // 0x20
    KoviReg32 DTIMER;   // 0x24: data time-out in card bus clock periods
    KoviReg32 DLENR;    // 0x28
    KoviReg32 DCTRL;    // 0x2C
    KoviReg32 DCNTR;    // 0x30
    KoviReg32 STAR;     // 0x34
    KoviReg32 ICR;      // 0x38
    KoviReg32 MASKR;    // 0x3C
    KoviReg32 ACKTIMER; // 0x40
    KoviReg32 RESERVED0[3];
    KoviReg32 IDMACTRLR;   // 0x50
    KoviReg32 IDMABSIZER;  // 0x54
    KoviRegAddr IDMABASER; // 0x58
    KoviReg32 RESERVED1[9];
    KoviReg32 FIFOR; // 0x80: one word in or out of the FIFO per access
} KoviSdmmcRegisters;

#define SDMMC_POWER_PWRCTRL_Msk (3u << 0)
#define SDMMC_POWER_PWRCTRL_OFF (0u << 0)
#define SDMMC_POWER_PWRCTRL_CYCLE (2u << 0)
#define SDMMC_POWER_PWRCTRL_ON (3u << 0)

#define SDMMC_CLKCR_CLKDIV_Msk (0x3FFu << 0) // bus clock = kernel / (2 × CLKDIV); 0: kernel
#define SDMMC_CLKCR_PWRSAV (1u << 12)        // clock only while the bus is in use
#define SDMMC_CLKCR_WIDBUS_Msk (3u << 14)
#define SDMMC_CLKCR_WIDBUS_1 (0u << 14)
#define SDMMC_CLKCR_WIDBUS_4 (1u << 14)
#define SDMMC_CLKCR_WIDBUS_8 (2u << 14)
#define SDMMC_CLKCR_NEGEDGE (1u << 16)
#define SDMMC_CLKCR_HWFC_EN (1u << 17) // hardware flow control: the clock waits for the FIFO
#define SDMMC_CLKCR_DDR (1u << 18)
#define SDMMC_CLKCR_BUSSPEED (1u << 19)

#define SDMMC_CMDR_CMDINDEX_Msk (0x3Fu << 0)
#define SDMMC_CMDR_CMDTRANS (1u << 6) // the command starts the data transfer set up before it
#define SDMMC_CMDR_CMDSTOP (1u << 7)  // the command stops a data transfer
#define SDMMC_CMDR_WAITRESP_Msk (3u << 8)
#define SDMMC_CMDR_WAITRESP_NONE (0u << 8)
#define SDMMC_CMDR_WAITRESP_SHORT (1u << 8)       // with CRC check
#define SDMMC_CMDR_WAITRESP_SHORT_NOCRC (2u << 8) // R3
#define SDMMC_CMDR_WAITRESP_LONG (3u << 8)        // R2
#define SDMMC_CMDR_CPSMEN (1u << 12)

#define SDMMC_DCTRL_DTEN (1u << 0)
#define SDMMC_DCTRL_DTDIR (1u << 1) // 1: from card to host
#define SDMMC_DCTRL_DTMODE_Msk (3u << 2)
#define SDMMC_DCTRL_DBLOCKSIZE_Pos 4u
#define SDMMC_DCTRL_DBLOCKSIZE_Msk (0xFu << 4) // blocks of 2^DBLOCKSIZE bytes
#define SDMMC_DCTRL_FIFORST (1u << 13)

#define SDMMC_DLENR_DATALENGTH_Msk 0x01FFFFFFu

// Status flags; the static ones (up to DABORT, BUSYD0END, IDMATE and IDMABTC) stay set until
// written 1 in ICR, the others follow the host's state. MASKR enables the same bits as
// interrupts.
#define SDMMC_STA_CCRCFAIL (1u << 0)
#define SDMMC_STA_DCRCFAIL (1u << 1)
#define SDMMC_STA_CTIMEOUT (1u << 2)
#define SDMMC_STA_DTIMEOUT (1u << 3)
#define SDMMC_STA_TXUNDERR (1u << 4)
#define SDMMC_STA_RXOVERR (1u << 5)
#define SDMMC_STA_CMDREND (1u << 6)
#define SDMMC_STA_CMDSENT (1u << 7)
#define SDMMC_STA_DATAEND (1u << 8)
#define SDMMC_STA_DHOLD (1u << 9)
#define SDMMC_STA_DBCKEND (1u << 10)
#define SDMMC_STA_DABORT (1u << 11)
#define SDMMC_STA_DPSMACT (1u << 12)
#define SDMMC_STA_CPSMACT (1u << 13)
#define SDMMC_STA_TXFIFOHE (1u << 14)
#define SDMMC_STA_RXFIFOHF (1u << 15)
#define SDMMC_STA_TXFIFOF (1u << 16)
#define SDMMC_STA_RXFIFOF (1u << 17)
#define SDMMC_STA_TXFIFOE (1u << 18)
#define SDMMC_STA_RXFIFOE (1u << 19)
#define SDMMC_STA_BUSYD0 (1u << 20)
#define SDMMC_STA_BUSYD0END (1u << 21)
#define SDMMC_STA_IDMATE (1u << 27)
#define SDMMC_STA_IDMABTC (1u << 28)

#define SDMMC_ICR_STATIC_FLAGS                                                                     \
    (SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT |           \
     SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |              \
     SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |                  \
     SDMMC_STA_BUSYD0END | SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC)
#define SDMMC_STA_DATA_FLAGS                                                                       \
    (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR |            \
     SDMMC_STA_DATAEND | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT | SDMMC_STA_IDMATE)

#define SDMMC_IDMACTRLR_IDMAEN (1u << 0)

#define SDMMC1 ((KoviSdmmcRegisters*)kovi_register_block(KOVI_SDMMC1_BASE))
