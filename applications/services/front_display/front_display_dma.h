#pragma once
// The GPDMA1 channel handling both front display channels share: stopping a channel cleanly
// (suspended first when it is moving data, as the controller requires before a reset).

#include <stdint.h>

#include <hal/registers/gpdma.h>

static inline KoviGpdmaChannelRegisters* front_display_dma_regs(uint32_t channel) {
    return &GPDMA1->C[channel];
}

/// Suspends `channel` if it runs, waits until it is idle and resets it; its settings stay.
void front_display_dma_stop(uint32_t channel);
/// Waits until `channel` is idle and clears its transfer-complete flag.
void front_display_dma_wait_end(uint32_t channel);
