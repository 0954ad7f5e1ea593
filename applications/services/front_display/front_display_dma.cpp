/*
 * Busy-waits on a GPDMA channel's idle flag to stop it or to wait for its end.
 */
#include "front_display_dma.h"

void front_display_dma_stop(uint32_t channel) {
    KoviGpdmaChannelRegisters* dma = front_display_dma_regs(channel);
    if ((dma->CSR & GPDMA_CSR_IDLEF) == 0) {
        dma->CCR = dma->CCR | GPDMA_CCR_SUSP;
        while ((dma->CSR & GPDMA_CSR_IDLEF) == 0) {
        }
    }
    dma->CCR = (dma->CCR & ~(GPDMA_CCR_SUSP | GPDMA_CCR_EN)) | GPDMA_CCR_RESET;
    // Clears the suspend flag left by the suspend above, so it does not carry into the next
    // transfer.
    dma->CFCR = GPDMA_FLAG_SUSPF;
}

void front_display_dma_wait_end(uint32_t channel) {
    KoviGpdmaChannelRegisters* dma = front_display_dma_regs(channel);
    while ((dma->CSR & GPDMA_CSR_IDLEF) == 0) {
    }
    dma->CFCR = GPDMA_FLAG_TCF;
}
