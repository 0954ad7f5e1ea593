#pragma once
// The sink's use of UCPD1 and its two GPDMA channels: Type-C detection on both CC lines as a
// sink (Rd), the PD PHY on the attached line, frames in and out through DMA, hard resets.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Brings the peripheral up as a sink on both lines with the DMA channels for either direction,
/// and waits for its first Type-C event.
void pd_phy_init(uint32_t rx_dma_ch, uint32_t tx_dma_ch);

/// Levels of both lines as CC1 level × 4 + CC2 level.
uint8_t pd_phy_cc_pair(void);
/// Clears the Type-C event flags; true when either was set.
bool pd_phy_take_typec_event(void);
/// Masks or unmasks the Type-C event interrupts.
void pd_phy_typec_events_enable(bool enable);

/// Line 1 or 2 for the PHY.
void pd_phy_select_line(uint8_t line);
void pd_phy_rx_enable(bool enable);
/// Interrupts for ordered set detected, message received, message sent and message discarded.
void pd_phy_message_irqs_enable(bool enable);

void pd_phy_rx_dma_arm(uint32_t rx_dma_ch, uint8_t* buffer, size_t size);
void pd_phy_rx_dma_stop(uint32_t rx_dma_ch);

/// Sends `size` bytes of `frame` after the SOP ordered set.
void pd_phy_send_sop(uint32_t tx_dma_ch, const uint8_t* frame, size_t size);
void pd_phy_send_hard_reset(void);

/// What the interrupt found, each flag cleared as it is taken.
typedef struct {
    bool typec_event;
    bool ordered_set;
    uint8_t ordered_set_type;
    bool message_end;
    bool message_error;
    bool hard_reset;
    bool message_sent;
    bool message_discarded;
} PdPhyEvents;

PdPhyEvents pd_phy_take_events(void);

#ifdef __cplusplus
}
#endif
