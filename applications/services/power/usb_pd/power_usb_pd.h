#pragma once
// USB Power Delivery sink on UCPD1 (power role Sink, data role UFP). The power service creates it,
// subscribes its queue to the service's event loop with power_usb_pd_msg_handler and starts it
// once the charger charges; from then on every contract and every plain Type-C current is
// reported to the record "power" with power_on_usb_pd_update.

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/message_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Capabilities kept from one Source_Capabilities message.
#define POWER_USB_PD_CAP_MAX 7u

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA, never above 3000
    uint8_t pdo_id;       // object position in the source's message, from 1
    bool is_fixed;        // fixed supply; otherwise programmable
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current; // mA, the Type-C current of the attached line
    uint8_t cap_number;            // entries of `cap` in use
    uint8_t cc_line;               // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;        // object position of the accepted capability, 0 none
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef enum {
    PdEventIdCCState = 0,      ///< interrupt: the CC pair changed
    PdEventIdRxDone = 1,       ///< interrupt: a frame was received
    PdEventIdRxError = 2,      ///< interrupt: a frame ended with a receive error
    PdEventIdHrst = 3,         ///< interrupt: a hard reset was received
    PdEventIdCCPoll = 4,       ///< poll timer: re-arm CC detection
    PdEventIdStart = 5,        ///< power_usb_pd_start
    PdEventIdRequest = 6,      ///< power_usb_pd_request_power, or capabilities received
    PdEventIdPpsKeepAlive = 7, ///< keep-alive timer: repeat the PPS request
} PdEventId;

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

/// Largest frame the sink receives or sends: header and seven data objects.
#define PD_MESSAGE_DATA_SIZE 32u

/// One entry of the sink's queue (40 bytes).
typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_DATA_SIZE]; // the frame, header first
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

typedef struct PowerUsbPd PowerUsbPd;

/// Creates the sink, its queue (16 messages), timers, transmit semaphore and capability mutex,
/// and writes the queue to `*pd_queue` for the owner's event loop.
PowerUsbPd* power_usb_pd_alloc(KoviMessageQueue** pd_queue);

/// Asks the sink to start; done once.
void power_usb_pd_start(PowerUsbPd* pd);

/// Asks for a contract at `voltage_mv`; `current_ma` 0 takes the capability's maximum current.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);

/// Copies the capabilities the source offered and the state of the contract into `caps`.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);

/// The sink's work: subscribed to the owner's event loop for input on the sink's queue, with
/// the sink as context.
void power_usb_pd_msg_handler(KoviEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
