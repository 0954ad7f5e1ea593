#pragma once
// The USB Power Delivery message layer the sink needs: the message header, the power data objects
// of Source_Capabilities as the sink stores them, the request data objects it sends, which frames
// it acknowledges, and which stored capability a request takes. Pure code, no peripheral.

#include "power_usb_pd.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Control message types.
#define PD_CTRL_GOOD_CRC 1u
#define PD_CTRL_ACCEPT 3u
#define PD_CTRL_REJECT 4u
#define PD_CTRL_PS_RDY 6u
#define PD_CTRL_GET_SINK_CAP 8u
#define PD_CTRL_SOFT_RESET 13u
#define PD_CTRL_NOT_SUPPORTED 16u
// Data message types.
#define PD_DATA_SOURCE_CAPABILITIES 1u
#define PD_DATA_REQUEST 2u
#define PD_DATA_SINK_CAPABILITIES 4u

// Header `revision` values.
#define PD_REVISION_20 1u
#define PD_REVISION_30 2u

// Ordered set types as the receiver reports them.
#define PD_ORDERED_SET_SOP 0u

/// Sink capabilities: 5 V and 9 V fixed, 3 A each, USB communications capable.
#define PD_SINK_PDO_5V 0x0401912Cu
#define PD_SINK_PDO_9V 0x0402D12Cu

/// The 16-bit message header (`PdHeaderSop0`).
typedef struct {
    uint8_t msg_type;
    uint8_t data_role; // 1: DFP
    uint8_t revision;
    uint8_t power_role; // 1: Source
    uint8_t msg_id;
    uint8_t nb_objects;
    bool extended;
} PdHeaderSop0;

PdHeaderSop0 pd_header_decode(uint16_t raw);
uint16_t pd_header_encode(const PdHeaderSop0* header);

/// A header the sink sends: power role Sink, data role UFP, `revision`.
uint16_t pd_header_sink(uint8_t msg_type, uint8_t msg_id, uint8_t nb_objects, uint8_t revision);

/// Stores the fixed and programmable objects of `pdos` (`count` objects, position 1 first) into
/// `caps->cap` and `caps->cap_number`; other objects keep their position but get no entry, and
/// at most POWER_USB_PD_CAP_MAX entries are kept.
void pd_msg_parse_capabilities(PowerUsbPdCapability* caps, const uint32_t* pdos, size_t count);

/// Fixed request (`PdRequestFixed`) for `current_ma` from object position `pdo_id`.
uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma);
/// Programmable request (`PdRequestPPS`) for `voltage_mv` and `current_ma` from `pdo_id`.
uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma);

/// True when a frame with `header` is acknowledged with GoodCRC: from a Source DFP, a control
/// message of type 2..24 or a data message of type 1..12 or 15.
bool pd_is_ack_required(const PdHeaderSop0* header);

/// The stored capability a request for `voltage_mv` at no less than `current_ma` takes: the last
/// matching fixed one, else the last programmable one whose range holds the voltage; null when
/// none does.
const PowerUsbPdCap*
pd_select_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
