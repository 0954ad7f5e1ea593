/*
 * Drives UCPD1 as a USB PD sink. pd_phy_init powers up both CC lines, programs the PHY timing and
 * the two GPDMA channels, then blocks until the first Type-C event. After that the caller reads
 * the line levels and picks the attached line. It then enables reception and the message
 * interrupts, arms the receive DMA with a buffer and sends frames through the transmit channel.
 * pd_phy_take_events serves the interrupt path: it reports each pending flag and clears it. Every
 * function works on the single UCPD1 instance and on the GPDMA1 channel numbers it is given, so
 * they all share that hardware state.
 */
#include "pd_phy.h"

#include <core/check.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/gpdma.h>
#include <hal/registers/pwr.h>
#include <hal/registers/ucpd.h>

namespace {

// Timing in the peripheral's units: the 16 MHz kernel clock halved, a half bit of 14 of those
// clocks (about 286 kbit/s), the inter-frame gap and the transition window of the PD PHY.
constexpr uint32_t prescaler_div2 = 1;
// half_bit_divider is one less than the 14 clocks named above, because that field counts from
// zero.
constexpr uint32_t transition_window = 9;
constexpr uint32_t inter_frame_gap = 14;
constexpr uint32_t half_bit_divider = 13;

// The four flags that pd_phy_message_irqs_enable masks or unmasks together; pd_phy_take_events
// clears each of them when it reports it.
constexpr uint32_t message_irqs =
    UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC;
constexpr uint32_t typec_events = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;

uint32_t cfg1_timing() {
    return prescaler_div2 << UCPD_CFG1_PSC_USBPDCLK_Pos |
           transition_window << UCPD_CFG1_TRANSWIN_Pos | inter_frame_gap << UCPD_CFG1_IFRGAP_Pos |
           half_bit_divider << UCPD_CFG1_HBITCLKDIV_Pos;
}

/// One byte each way between memory and UCPD1's data registers, on `request`.
void dma_channel_setup(uint32_t channel, bool to_peripheral) {
    // Only the fixed peripheral side and the increment direction are set here; the memory address
    // and byte count come later from pd_phy_rx_dma_arm or pd_phy_send_sop. Transmit walks its
    // source through the frame into TXDR on each request, and receive walks its destination while
    // reading RXDR.
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
    if (to_peripheral) {
        regs.CTR1 = GPDMA_CTR1_SINC;
        regs.CTR2 = KOVI_UCPD1_DMA_TX | GPDMA_CTR2_DREQ;
        regs.CDAR = reinterpret_cast<uintptr_t>(&UCPD1->TXDR);
    } else {
        regs.CTR1 = GPDMA_CTR1_DINC;
        regs.CTR2 = KOVI_UCPD1_DMA_RX;
        regs.CSAR = reinterpret_cast<uintptr_t>(&UCPD1->RXDR);
    }
}

// Extracts one bit field of a status word, e.g. the CC1 or CC2 voltage state.
uint8_t vstate(uint32_t sr, uint32_t mask, uint32_t position) {
    return static_cast<uint8_t>((sr & mask) >> position);
}

} // namespace

void pd_phy_init(uint32_t rx_dma_ch, uint32_t tx_dma_ch) {
    kovi_hal_gpio_init(&gpio_ucpd_cc1, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_init(&gpio_ucpd_cc2, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    kovi_hal_bus_enable(KoviHalBusUCPD1);

    KoviUcpdRegisters* ucpd = UCPD1;
    // CFG1 is cleared and then written whole, so no earlier field survives. Every CFG1 field,
    // ordered-set reception included, is set before UCPDEN further down.
    ucpd->CFG1 = 0;
    ucpd->CFG1 = cfg1_timing();
    ucpd->CR &= ~UCPD_CR_FRSRXEN;
    dma_channel_setup(rx_dma_ch, false);
    dma_channel_setup(tx_dma_ch, true);
    // Only Type-C events and received hard resets are unmasked here; message interrupts stay
    // masked until pd_phy_message_irqs_enable is called.
    ucpd->IMR = typec_events | UCPD_SR_RXHRSTDET;
    ucpd->CFG1 = (ucpd->CFG1 & ~UCPD_CFG1_RXORDSETEN_Msk) | UCPD_CFG1_RXORDSETEN_SOP |
                 UCPD_CFG1_RXORDSETEN_HRST;
    PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS;
    ucpd->CFG1 |= UCPD_CFG1_UCPDEN;
    // Both lines are enabled because the attached side is not yet known; pd_phy_select_line later
    // picks one for the PHY.
    ucpd->CR = (ucpd->CR & ~UCPD_CR_CCENABLE_Msk) | UCPD_CR_ANAMODE | UCPD_CR_CCENABLE_BOTH;
    ucpd->CFG1 |= UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;
    // Blocks until either line reports a Type-C event, then clears both flags so the next event
    // seen is a new change.
    while ((ucpd->SR & typec_events) == 0) {
    }
    ucpd->ICR = typec_events;
}

// Packs the two levels into one value, e.g. CC1 level 2 and CC2 level 1 give 2*4+1 = 9.
uint8_t pd_phy_cc_pair(void) {
    const uint32_t sr = UCPD1->SR;
    return static_cast<uint8_t>(
        vstate(sr, UCPD_SR_TYPEC_VSTATE_CC1_Msk, UCPD_SR_TYPEC_VSTATE_CC1_Pos) * 4 +
        vstate(sr, UCPD_SR_TYPEC_VSTATE_CC2_Msk, UCPD_SR_TYPEC_VSTATE_CC2_Pos)
    );
}

// The polled counterpart of typec_event in pd_phy_take_events: it reads both flags and clears them
// in one call.
bool pd_phy_take_typec_event(void) {
    const bool event = (UCPD1->SR & typec_events) != 0;
    UCPD1->ICR = typec_events;
    return event;
}

void pd_phy_typec_events_enable(bool enable) {
    if (enable) {
        UCPD1->IMR |= typec_events;
    } else {
        UCPD1->IMR &= ~typec_events;
    }
}

void pd_phy_select_line(uint8_t line) {
    // PHYCCSEL clear selects CC1 and set selects CC2; any other line number stops at the check.
    kovi_check(line == 1 || line == 2);
    if (line == 2) {
        UCPD1->CR |= UCPD_CR_PHYCCSEL;
    } else {
        UCPD1->CR &= ~UCPD_CR_PHYCCSEL;
    }
}

void pd_phy_rx_enable(bool enable) {
    if (enable) {
        UCPD1->CR |= UCPD_CR_PHYRXEN;
    } else {
        UCPD1->CR &= ~UCPD_CR_PHYRXEN;
    }
}

void pd_phy_message_irqs_enable(bool enable) {
    if (enable) {
        UCPD1->IMR |= message_irqs;
    } else {
        UCPD1->IMR &= ~message_irqs;
    }
}

void pd_phy_rx_dma_arm(uint32_t rx_dma_ch, uint8_t* buffer, size_t size) {
    // Each call restarts reception into buffer, with size as the byte count; the peripheral side
    // stays as dma_channel_setup left it.
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[rx_dma_ch];
    regs.CDAR = reinterpret_cast<uintptr_t>(buffer);
    regs.CBR1 = static_cast<uint32_t>(size);
    regs.CCR = GPDMA_CCR_EN;
}

void pd_phy_rx_dma_stop(uint32_t rx_dma_ch) {
    kovi_hal_dma_stop_gpdma_channel(rx_dma_ch);
}

void pd_phy_send_sop(uint32_t tx_dma_ch, const uint8_t* frame, size_t size) {
    // The channel is stopped first so its address and count can be rewritten even if an earlier
    // frame is still moving. It is enabled again before TXSEND, so bytes are ready when the PHY
    // asks for them.
    kovi_hal_dma_stop_gpdma_channel(tx_dma_ch);
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[tx_dma_ch];
    regs.CSAR = reinterpret_cast<uintptr_t>(frame);
    regs.CBR1 = static_cast<uint32_t>(size);
    regs.CCR = GPDMA_CCR_EN;
    KoviUcpdRegisters* ucpd = UCPD1;
    ucpd->TX_ORDSET = UCPD_ORDSET_SOP;
    ucpd->TX_PAYSZ = static_cast<uint32_t>(size);
    // TXMODE is cleared and TXSEND set in one write, after the ordered set and payload size are in
    // place.
    ucpd->CR = (ucpd->CR & ~UCPD_CR_TXMODE_Msk) | UCPD_CR_TXSEND;
}

void pd_phy_send_hard_reset(void) {
    UCPD1->CR |= UCPD_CR_TXHRST;
}

PdPhyEvents pd_phy_take_events(void) {
    KoviUcpdRegisters* ucpd = UCPD1;
    // Only unmasked flags are acted on. RXERR and RXOVR are added because they are needed when a
    // message end is handled, even if they are masked.
    const uint32_t sr = ucpd->SR & (ucpd->IMR | UCPD_SR_RXERR | UCPD_SR_RXOVR);
    PdPhyEvents events = {};
    if ((sr & typec_events) != 0) {
        ucpd->ICR = typec_events;
        events.typec_event = true;
    }
    if ((sr & UCPD_SR_RXORDDET) != 0) {
        events.ordered_set = true;
        events.ordered_set_type =
            static_cast<uint8_t>(ucpd->RX_ORDSET & UCPD_RX_ORDSET_RXORDSET_Msk);
        ucpd->ICR = UCPD_SR_RXORDDET;
    }
    if ((sr & UCPD_SR_RXMSGEND) != 0) {
        events.message_end = true;
        events.message_error = (sr & UCPD_SR_RXERR) != 0;
        // RXERR is only read, to mark the finished message as bad; an overrun is cleared together
        // with its message end.
        if ((sr & UCPD_SR_RXOVR) != 0) {
            ucpd->ICR = UCPD_SR_RXOVR;
        }
        ucpd->ICR = UCPD_SR_RXMSGEND;
    }
    if ((sr & UCPD_SR_RXHRSTDET) != 0) {
        events.hard_reset = true;
        ucpd->ICR = UCPD_SR_RXHRSTDET;
    }
    if ((sr & UCPD_SR_TXMSGSENT) != 0) {
        events.message_sent = true;
        ucpd->ICR = UCPD_SR_TXMSGSENT;
    }
    if ((sr & UCPD_SR_TXMSGDISC) != 0) {
        events.message_discarded = true;
        ucpd->ICR = UCPD_SR_TXMSGDISC;
    }
    return events;
}
