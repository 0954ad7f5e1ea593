/*
 * Hands out GPDMA1 channels from the shared table kovi_hal_gpdma_channel inside a critical
 * section, so concurrent callers cannot take the same slot. Allocating marks a slot, records its
 * interrupt id, removes any handler left on that interrupt and resets the channel's registers.
 * Freeing clears the mark, resets the channel and removes the handler. The early set-up only
 * switches on the clocks of both DMA controllers, and undoing it requires every channel to be
 * freed first.
 */
#include "dma.h"

#include <core/check.h>
#include <core/critical.h>
#include <hal/bus/bus_clock.h>
#include <hal/registers/gpdma.h>

KoviHalGpdmaChannel kovi_hal_gpdma_channel[KOVI_HAL_GPDMA_CHANNEL_COUNT] = {};

namespace {

KoviHalInterruptId interrupt_id(uint32_t channel) {
    // Channel interrupt ids are taken to be consecutive from channel 0's, so channel 3 maps to
    // KoviHalInterruptIdGPDMA1Channel0 + 3.
    return static_cast<KoviHalInterruptId>(KoviHalInterruptIdGPDMA1Channel0 + channel);
}

/// The channel stopped with its flags cleared. A channel still transferring is suspended first:
/// the reset acts only on a channel at rest.
void stop_channel(uint32_t channel) {
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
    if ((regs.CCR & GPDMA_CCR_EN) != 0) {
        regs.CCR |= GPDMA_CCR_SUSP;
        // Waits until the channel has either dropped its enable bit on its own or raised the
        // suspended flag.
        while ((regs.CCR & GPDMA_CCR_EN) != 0 && (regs.CSR & GPDMA_FLAG_SUSPF) == 0) {
        }
    }
    regs.CCR = GPDMA_CCR_RESET;
    regs.CCR = 0;
    regs.CFCR = GPDMA_FLAG_ALL;
}

/// The channel stopped and every transfer register zero.
void reset_channel(uint32_t channel) {
    stop_channel(channel);
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
    regs.CTR1 = 0;
    regs.CTR2 = 0;
    regs.CBR1 = 0;
    regs.CSAR = static_cast<uintptr_t>(0);
    regs.CDAR = static_cast<uintptr_t>(0);
    regs.CLLR = 0;
    regs.CLBAR = static_cast<uintptr_t>(0);
}

void remove_handler(uint32_t channel) {
    if (kovi_hal_interrupt_isr[interrupt_id(channel)].isr != nullptr) {
        kovi_hal_interrupt_set_isr_ex(
            interrupt_id(channel), KoviHalInterruptPriorityNormal, nullptr, nullptr
        );
    }
}

} // namespace

void kovi_hal_dma_init_early(void) {
    kovi_hal_bus_enable(KoviHalBusGPDMA1);
    kovi_hal_bus_enable(KoviHalBusLPDMA1);
}

void kovi_hal_dma_deinit_early(void) {
    for (const KoviHalGpdmaChannel& channel : kovi_hal_gpdma_channel) {
        kovi_check(!channel.allocated);
    }
    kovi_hal_bus_disable(KoviHalBusLPDMA1);
    kovi_hal_bus_disable(KoviHalBusGPDMA1);
}

bool kovi_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    kovi_check(gpdma_channel != nullptr);
    kovi::CriticalSection critical;
    // Tests and then decrements, so with four allocatable channels the body sees 3, 2, 1, 0 and
    // stops without wrapping; the highest free channel is taken first.
    for (uint32_t channel = KOVI_HAL_GPDMA_ALLOCATABLE_CHANNELS; channel-- > 0;) {
        KoviHalGpdmaChannel& slot = kovi_hal_gpdma_channel[channel];
        if (slot.allocated) {
            continue;
        }
        slot.allocated = true;
        slot.interrupt_id = interrupt_id(channel);
        remove_handler(channel);
        reset_channel(channel);
        *gpdma_channel = channel;
        return true;
    }
    return false;
}

void kovi_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    kovi_check(gpdma_channel < KOVI_HAL_GPDMA_ALLOCATABLE_CHANNELS);
    kovi::CriticalSection critical;
    KoviHalGpdmaChannel& slot = kovi_hal_gpdma_channel[gpdma_channel];
    kovi_check(slot.allocated);
    slot.allocated = false;
    reset_channel(gpdma_channel);
    remove_handler(gpdma_channel);
}

void kovi_hal_dma_stop_gpdma_channel(uint32_t gpdma_channel) {
    kovi_check(gpdma_channel < KOVI_HAL_GPDMA_ALLOCATABLE_CHANNELS);
    kovi_check(kovi_hal_gpdma_channel[gpdma_channel].allocated);
    stop_channel(gpdma_channel);
}

KoviHalInterruptId kovi_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    // Accepts any channel below the full table size, not only the allocatable ones, and stops the
    // system instead of returning an error.
    if (gpdma_channel >= KOVI_HAL_GPDMA_CHANNEL_COUNT) {
        kovi_crash("Invalid GPDMA channel");
    }
    const KoviHalGpdmaChannel& slot = kovi_hal_gpdma_channel[gpdma_channel];
    if (!slot.allocated) {
        kovi_crash("GPDMA channel is not allocated");
    }
    return slot.interrupt_id;
}
