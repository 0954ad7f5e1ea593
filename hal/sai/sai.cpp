/*
 * Configures SAI1 block A as a 16-bit master transmitter with I2S framing, along with its pins,
 * the amplifier and a GPDMA channel, and relays the channel's interrupts. kovi_hal_sai_init
 * selects PLL1 P as the kernel clock, enables the bus, sets up the pins and amplifier and stops
 * the block. It then derives the master-clock divider from the kernel clock, writes the block and
 * channel registers, and only then allows DMA requests. The block is left disabled and the channel
 * is not started. kovi_hal_sai_isr, installed with the record as its context, turns the
 * half-transfer and transfer-complete flags into calls of the record's callback.
 */
#include "sai.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/gpdma.h>
#include <hal/registers/rcc.h>
#include <hal/registers/sai_controller.h>
#include <hal/registers/system_core_clock.h>

namespace {

constexpr const char* tag = "KoviHalSAI";

constexpr uint32_t sample_rate_hz = 44100;
/// The master clock of 44.1 kHz frames: 256 master clocks a frame.
constexpr uint64_t master_clock_hz = 256ull * sample_rate_hz; // 11289600

/// Two 16-bit slots in a frame of 32 bit clocks, the frame sync active for 16 of them.
constexpr uint32_t frame_bits = 32;
constexpr uint32_t frame_sync_bits = 16;
constexpr uint32_t slots = 2;
// Every slot-enable bit is set, but NBSLOT configures two slots, so only slots 0 and 1 are used.
constexpr uint32_t all_slots = 0xFFFFu;

// Any of these flags in the channel status stops the system from the interrupt.
constexpr uint32_t dma_error_flags =
    GPDMA_FLAG_DTEF | GPDMA_FLAG_ULEF | GPDMA_FLAG_USEF | GPDMA_FLAG_TOF;

void init_pins() {
    const GpioPin* const pins[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};
    for (const GpioPin* pin : pins) {
        kovi_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1
        );
    }
}

void log_divider(uint32_t kernel_hz, uint32_t mckdiv) {
    // The block divides by one when MCKDIV is 0.
    const uint32_t divider = mckdiv == 0 ? 1 : mckdiv;
    // At a 160 MHz kernel clock with MCKDIV 14, this is 160000000 / (14 × 256) ≈ 44643 Hz, an
    // error of about +1.23%.
    const double real_hz = static_cast<double>(kernel_hz) / (divider * 256.0);
    KOVI_LOG_I(tag, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)real_hz);
    KOVI_LOG_I(tag, "error: %.2f%%", (real_hz - sample_rate_hz) * 100.0 / sample_rate_hz);
}

void configure_block_a(uint32_t mckdiv) {
    KoviSaiBlockRegisters& a = SAI1->A;
    // Sets master transmit, 16-bit data, mono, the clock strobing edge and the divider; the block
    // stays disabled because SAIEN is not set.
    a.CR1 = SAI_CR1_MODE_MASTER_TX | SAI_CR1_DS_16BIT | SAI_CR1_MONO | SAI_CR1_CKSTR |
            (mckdiv << SAI_CR1_MCKDIV_Pos);
    // FRL and FSALL take lengths minus one: 31 for a 32-clock frame and 15 for 16 sync clocks.
    // FSDEF and FSOFF make the frame sync mark the channel and start one bit before the first data
    // bit, as in I2S.
    a.FRCR = ((frame_bits - 1) << SAI_FRCR_FRL_Pos) |
             ((frame_sync_bits - 1) << SAI_FRCR_FSALL_Pos) | SAI_FRCR_FSDEF | SAI_FRCR_FSOFF;
    a.SLOTR = SAI_SLOTR_SLOTSZ_16BIT | ((slots - 1) << SAI_SLOTR_NBSLOT_Pos) |
              (all_slots << SAI_SLOTR_SLOTEN_Pos);
    // Turns off the PDM interface, which shares SAI1.
    SAI1->PDMCR = 0;
}

void init_dma(KoviHalSai* sai) {
    // If no GPDMA channel is free, the system stops.
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&sai->dma_channel));
    KoviGpdmaChannelRegisters& channel = GPDMA1->C[sai->dma_channel];
    // REQSEL routes block A's request to the channel, and DREQ makes it a destination request
    // because the SAI receives memory-to-peripheral data.
    channel.CTR2 = (KOVI_SAI1_A_DMA << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    // Enables the half, complete and error interrupts but not the channel itself; the owner starts
    // it after pointing it at a buffer.
    channel.CCR = GPDMA_CCR_TCIE | GPDMA_CCR_HTIE | GPDMA_CCR_DTEIE | GPDMA_CCR_ULEIE |
                  GPDMA_CCR_USEIE | GPDMA_CCR_TOIE;
    kovi_hal_interrupt_set_isr_ex(
        kovi_hal_dma_get_gpdma_interrupt_id(sai->dma_channel),
        KoviHalInterruptPriorityNormal,
        kovi_hal_sai_isr,
        sai
    );
}

// A record without a callback drops the events silently.
void notify(KoviHalSai* sai, uint8_t half) {
    if (sai->callback != nullptr) {
        sai->callback(half, sai->callback_context, sai);
    }
}

} // namespace

KoviHalSai kovi_hal_sai;

uint32_t kovi_hal_sai_get_mckdiv(uint32_t kernel_hz) {
    // At 160 MHz, tenths = 10 × 160000000 / 11289600 = 141, so mckdiv = 14 + 0 = 14. A kernel
    // clock giving 149 tenths would round up to 15.
    const uint64_t tenths = 10ull * kernel_hz / master_clock_hz;
    const uint64_t mckdiv = tenths / 10 + (tenths % 10 == 9 ? 1 : 0);
    kovi_check(mckdiv <= SAI_CR1_MCKDIV_MAX);
    return static_cast<uint32_t>(mckdiv);
}

bool kovi_hal_sai_disable(void) {
    KoviSaiBlockRegisters& a = SAI1->A;
    // The block can finish its current frame before SAIEN reads clear, so the bit is polled rather
    // than assumed to clear.
    a.CR1 &= ~SAI_CR1_SAIEN;
    // At a 160 MHz core clock, for example, this is 22857 × 4 = 91428 polls.
    const uint32_t polls = (SystemCoreClock / 7000) * 4;
    for (uint32_t i = 0; i < polls; ++i) {
        if ((a.CR1 & SAI_CR1_SAIEN) == 0) {
            return true;
        }
    }
    KOVI_LOG_E(tag, "kovi_hal_sai_disable failed");
    return false;
}

bool kovi_hal_sai_init(void) {
    KoviHalSai* sai = &kovi_hal_sai;
    // The kernel clock source is chosen before the bus clock is enabled.
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL_Msk) | RCC_CCIPR2_SAI1SEL_PLL1P;
    kovi_hal_bus_enable(KoviHalBusSAI1);
    init_pins();
    sai->ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai->ns4168);
    // The block registers are written only while the block is disabled, so init ends here if the
    // block does not stop.
    if (!kovi_hal_sai_disable()) {
        return false;
    }
    const uint32_t kernel_hz = kovi_hal_clock_get_freq(KoviHalClockHwSAI1);
    sai->mckdiv = kovi_hal_sai_get_mckdiv(kernel_hz);
    log_divider(kernel_hz, sai->mckdiv);
    configure_block_a(sai->mckdiv);
    init_dma(sai);
    // DMA requests are allowed only after the channel behind them is fully set up.
    SAI1->A.CR1 |= SAI_CR1_DMAEN;
    KOVI_LOG_I(tag, "kovi_hal_sai_init done");
    return true;
}

void kovi_hal_sai_isr(void* context) {
    KoviHalSai* sai = static_cast<KoviHalSai*>(context);
    KoviGpdmaChannelRegisters& channel = GPDMA1->C[sai->dma_channel];
    // CSR is read once, so a half and a complete event pending together are both handled in one
    // entry.
    const uint32_t flags = channel.CSR;
    if ((flags & dma_error_flags) != 0) {
        kovi_crash("SAI DMA error");
    }
    // Both pending: the first half went out before the whole buffer did.
    if ((flags & GPDMA_FLAG_HTF) != 0) {
        // Each flag is cleared before its callback runs, so an event that arrives during the
        // callback raises a new interrupt.
        channel.CFCR = GPDMA_FLAG_HTF;
        notify(sai, 0);
    }
    if ((flags & GPDMA_FLAG_TCF) != 0) {
        channel.CFCR = GPDMA_FLAG_TCF;
        notify(sai, 1);
    }
}
