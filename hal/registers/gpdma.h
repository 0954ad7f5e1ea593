#pragma once
// General-purpose DMA controller (GPDMA1): sixteen channels, each moving data between memory
// and peripherals by bursts of single data items, driven by a peripheral's request line (or by
// software for memory-to-memory), with half-transfer, transfer-complete and error flags and a
// linked list of nodes in memory that reprogram the channel at the end of each block.
// Channels 12 to 15 also have the two-dimensional addressing registers (CTR3, CBR2).

#include "register.h"

#define KOVI_GPDMA1_BASE 0x40020000u
#define KOVI_GPDMA_CHANNEL_COUNT 16u

#ifdef KOVI_TARGET_DEVICE
/// One word of a linked-list node in memory.
typedef uint32_t KoviGpdmaLinkWord;
#else
/// One word of a linked-list node in memory: on the host it holds a host pointer.
typedef uintptr_t KoviGpdmaLinkWord;
#endif

typedef struct {
    KoviRegAddr CLBAR;       // 0x00: linked-list base address (the high half of every node's)
    KoviReg32 RESERVED0[2];  // 0x04, 0x08
    KoviReg32 CFCR;          // 0x0C: flag clear (write 1)
    KoviReg32 CSR;           // 0x10: status
    KoviReg32 CCR;           // 0x14: control
    KoviReg32 RESERVED1[10]; // 0x18..0x3C
    KoviReg32 CTR1;          // 0x40: transfer register 1 (data widths, increments, bursts)
    KoviReg32 CTR2;          // 0x44: transfer register 2 (request, trigger, event mode)
    KoviReg32 CBR1;          // 0x48: block register 1 (bytes in a block)
    KoviRegAddr CSAR;        // 0x4C: source address
    KoviRegAddr CDAR;        // 0x50: destination address
    KoviReg32 CTR3;          // 0x54: channels 12-15 only
    KoviReg32 CBR2;          // 0x58: channels 12-15 only
    KoviReg32 RESERVED2[8];  // 0x5C..0x78
    KoviReg32 CLLR;          // 0x7C: linked-list address and what the next node updates
} KoviGpdmaChannelRegisters;

typedef struct {
    KoviReg32 SECCFGR;                                     // 0x00
    KoviReg32 PRIVCFGR;                                    // 0x04
    KoviReg32 RCFGLOCKR;                                   // 0x08
    KoviReg32 MISR;                                        // 0x0C: a channel's interrupt is pending
    KoviReg32 SMISR;                                       // 0x10
    KoviReg32 RESERVED0[15];                               // 0x14..0x4C
    KoviGpdmaChannelRegisters C[KOVI_GPDMA_CHANNEL_COUNT]; // 0x50 + 0x80 * channel
} KoviGpdmaRegisters;

// CSR and CFCR share the flag positions; CSR also has IDLEF and the FIFO level.
#define GPDMA_CSR_IDLEF (1u << 0)
#define GPDMA_FLAG_TCF (1u << 8)   // transfer complete
#define GPDMA_FLAG_HTF (1u << 9)   // half transfer
#define GPDMA_FLAG_DTEF (1u << 10) // data transfer error (a bus error on either side)
#define GPDMA_FLAG_ULEF (1u << 11) // update link transfer error (a bus error reading a node)
#define GPDMA_FLAG_USEF (1u << 12) // user setting error
#define GPDMA_FLAG_SUSPF (1u << 13)
#define GPDMA_FLAG_TOF (1u << 14) // trigger overrun
#define GPDMA_FLAG_ALL 0x7F00u
#define GPDMA_CSR_FIFOL_Pos 16u
#define GPDMA_CSR_FIFOL_Msk (0xFFu << GPDMA_CSR_FIFOL_Pos)

// CCR: the interrupt enables sit at their flag's position.
#define GPDMA_CCR_EN (1u << 0)
#define GPDMA_CCR_RESET (1u << 1)
#define GPDMA_CCR_SUSP (1u << 2)
#define GPDMA_CCR_TCIE GPDMA_FLAG_TCF
#define GPDMA_CCR_HTIE GPDMA_FLAG_HTF
#define GPDMA_CCR_DTEIE GPDMA_FLAG_DTEF
#define GPDMA_CCR_ULEIE GPDMA_FLAG_ULEF
#define GPDMA_CCR_USEIE GPDMA_FLAG_USEF
#define GPDMA_CCR_SUSPIE GPDMA_FLAG_SUSPF
#define GPDMA_CCR_TOIE GPDMA_FLAG_TOF
#define GPDMA_CCR_LSM (1u << 16) // link step mode: stop after the block of each node
#define GPDMA_CCR_LAP (1u << 17) // allocated port for the linked-list fetch
#define GPDMA_CCR_PRIO_Pos 22u
#define GPDMA_CCR_PRIO_Msk (0x3u << GPDMA_CCR_PRIO_Pos)

// CTR1: data widths are log2 of the bytes (0: byte, 1: half-word, 2: word); bursts are their
// length in items minus one.
#define GPDMA_CTR1_SDW_LOG2_Pos 0u
#define GPDMA_CTR1_SDW_LOG2_Msk (0x3u << GPDMA_CTR1_SDW_LOG2_Pos)
#define GPDMA_CTR1_SINC (1u << 3)
#define GPDMA_CTR1_SBL_1_Pos 4u
#define GPDMA_CTR1_SBL_1_Msk (0x3Fu << GPDMA_CTR1_SBL_1_Pos)
#define GPDMA_CTR1_PAM_Pos 11u
#define GPDMA_CTR1_PAM_Msk (0x3u << GPDMA_CTR1_PAM_Pos)
#define GPDMA_CTR1_SBX (1u << 13)
#define GPDMA_CTR1_SAP (1u << 14)
#define GPDMA_CTR1_SSEC (1u << 15)
#define GPDMA_CTR1_DDW_LOG2_Pos 16u
#define GPDMA_CTR1_DDW_LOG2_Msk (0x3u << GPDMA_CTR1_DDW_LOG2_Pos)
#define GPDMA_CTR1_DINC (1u << 19)
#define GPDMA_CTR1_DBL_1_Pos 20u
#define GPDMA_CTR1_DBL_1_Msk (0x3Fu << GPDMA_CTR1_DBL_1_Pos)
#define GPDMA_CTR1_DBX (1u << 26)
#define GPDMA_CTR1_DHX (1u << 27)
#define GPDMA_CTR1_DAP (1u << 30)
#define GPDMA_CTR1_DSEC (1u << 31)

// CTR2
#define GPDMA_CTR2_REQSEL_Pos 0u
#define GPDMA_CTR2_REQSEL_Msk (0x7Fu << GPDMA_CTR2_REQSEL_Pos)
#define GPDMA_CTR2_SWREQ (1u << 9)
#define GPDMA_CTR2_DREQ (1u << 10) // the request comes from the destination peripheral
#define GPDMA_CTR2_BREQ (1u << 11) // block-level request
#define GPDMA_CTR2_TRIGM_Pos 14u
#define GPDMA_CTR2_TRIGM_Msk (0x3u << GPDMA_CTR2_TRIGM_Pos)
#define GPDMA_CTR2_TRIGSEL_Pos 16u
#define GPDMA_CTR2_TRIGSEL_Msk (0x3Fu << GPDMA_CTR2_TRIGSEL_Pos)
#define GPDMA_CTR2_TRIGPOL_Pos 24u
#define GPDMA_CTR2_TRIGPOL_Msk (0x3u << GPDMA_CTR2_TRIGPOL_Pos)
#define GPDMA_CTR2_TCEM_Pos 30u
#define GPDMA_CTR2_TCEM_Msk (0x3u << GPDMA_CTR2_TCEM_Pos)

// CBR1
#define GPDMA_CBR1_BNDT_Pos 0u
#define GPDMA_CBR1_BNDT_Msk (0xFFFFu << GPDMA_CBR1_BNDT_Pos)
#define GPDMA_CBR1_BRC_Pos 16u
#define GPDMA_CBR1_BRC_Msk (0x7FFu << GPDMA_CBR1_BRC_Pos)
#define GPDMA_CBR1_SDEC (1u << 28)
#define GPDMA_CBR1_DDEC (1u << 29)
#define GPDMA_CBR1_BRSDEC (1u << 30)
#define GPDMA_CBR1_BRDDEC (1u << 31)

// CLLR: the low address of the next node (word aligned) and which registers it updates, in
// node order: CTR1, CTR2, CBR1, CSAR, CDAR, (CTR3, CBR2,) CLLR.
#define GPDMA_CLLR_LA_Msk 0xFFFCu
#define GPDMA_CLLR_ULL (1u << 16)
#define GPDMA_CLLR_UDA (1u << 27)
#define GPDMA_CLLR_USA (1u << 28)
#define GPDMA_CLLR_UB1 (1u << 29)
#define GPDMA_CLLR_UT2 (1u << 30)
#define GPDMA_CLLR_UT1 (1u << 31)
#define GPDMA_CLBAR_LBA_Msk (~(uintptr_t)0xFFFFu)

#define GPDMA1 ((KoviGpdmaRegisters*)kovi_register_block(KOVI_GPDMA1_BASE))
