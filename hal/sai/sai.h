#pragma once
// The audio interface: SAI1 block A as an I2S master transmitter (16-bit mono at about
// 44.1 kHz from the 160 MHz PLL1 P clock) fed by a GPDMA channel, with the NS4168 amplifier on
// its enable pin. Init leaves the block stopped with its DMA requests enabled; the owner of the
// record points the channel at its buffer, starts the block and hears the half and complete
// events of the channel through `callback`.

#include <lib/drivers/ns4168/ns4168.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviHalSai KoviHalSai;

/// `half`: 0 when the first half of the buffer has been sent, 1 when all of it has.
typedef void (*KoviHalSaiCallback)(uint8_t half, void* context, KoviHalSai* sai);

struct KoviHalSai {
    KoviHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t mckdiv;
    NS4168* ns4168;
};

extern KoviHalSai kovi_hal_sai;

/// The master-clock divider that brings a 44.1 kHz frame rate (256 master clocks a frame)
/// closest from `kernel_hz`, rounding up only when the tenths are 9. A divider above 63, which
/// the block cannot take, stops the system.
uint32_t kovi_hal_sai_get_mckdiv(uint32_t kernel_hz);

/// Sets up block A, the pins, the amplifier (held off) and the DMA channel; false, with
/// "kovi_hal_sai_disable failed" logged, when the block does not stop.
bool kovi_hal_sai_init(void);
/// Clears block A's enable and waits until it reads back clear; false after
/// (SystemCoreClock / 7000) x 4 polls.
bool kovi_hal_sai_disable(void);
/// The DMA channel's interrupt: the half and complete events to `callback`; a DMA error of any
/// kind stops the system. `context` is the record.
void kovi_hal_sai_isr(void* context);

#ifdef __cplusplus
}
#endif
