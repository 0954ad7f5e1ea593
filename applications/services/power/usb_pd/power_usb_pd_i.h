#pragma once
// The sink's object. The interrupt handler touches only the peripheral, `cc_irq_last`,
// `rx_irq_ord_set`, `rx_msg`, `tx_buf` (for GoodCRC) and `src_rev_id`; everything else belongs to
// the thread of the event loop the queue is subscribed to.

#include "power_usb_pd.h"

#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/timer.h"

struct PowerUsbPd {
    KoviMessageQueue* message_queue;
    KoviTimer* cc_poll_timer;
    KoviTimer* pps_keep_alive_timer;
    KoviSemaphore* tx_idle_sem;
    KoviMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_DATA_SIZE];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
};

/// Messages the queue holds.
#define POWER_USB_PD_QUEUE_SIZE 16u
/// CC detection is re-armed this often (ms).
#define POWER_USB_PD_CC_POLL_MS 500u
/// A programmable contract is requested again this often (ms).
#define POWER_USB_PD_PPS_KEEP_ALIVE_MS 10000u
