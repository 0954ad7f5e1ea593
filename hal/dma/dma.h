#pragma once
// DMA: the controllers' clocks and the allocation of GPDMA1 channels to drivers. Channels 0 to
// 11 are handed out, the highest free one first; 12 to 15 (the two-dimensional ones) never are.

#include <stdbool.h>
#include <stdint.h>

#include <hal/interrupt/interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVI_HAL_GPDMA_CHANNEL_COUNT 16u
/// Channels below this are allocatable.
#define KOVI_HAL_GPDMA_ALLOCATABLE_CHANNELS 12u

typedef struct {
    bool allocated;
    KoviHalInterruptId interrupt_id;
} KoviHalGpdmaChannel;

extern KoviHalGpdmaChannel kovi_hal_gpdma_channel[KOVI_HAL_GPDMA_CHANNEL_COUNT];

/// Switches on both DMA controllers (GPDMA1 and LPDMA1).
void kovi_hal_dma_init_early(void);
/// Switches both off again; every channel must be free.
void kovi_hal_dma_deinit_early(void);

/// Takes the highest free channel from 11 down to 0: marks it, records its interrupt id,
/// removes any handler installed for it, resets its registers and stores its number in
/// `gpdma_channel`. False when all twelve are taken.
bool kovi_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel);
/// Gives `gpdma_channel` back: unmarks it, resets its registers and removes its handler.
void kovi_hal_dma_free_gpdma_channel(uint32_t gpdma_channel);
/// Stops an allocated channel: a transfer still running is suspended first, then the channel is
/// reset and its flags cleared. Its addresses and transfer settings stay, so setting the count
/// and EN starts it again.
void kovi_hal_dma_stop_gpdma_channel(uint32_t gpdma_channel);
/// The interrupt id of an allocated channel, for kovi_hal_interrupt_set_isr_ex. A channel above
/// 15 stops the system with "Invalid GPDMA channel", one not allocated with "GPDMA channel is not
/// allocated".
KoviHalInterruptId kovi_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel);

#ifdef __cplusplus
}
#endif
