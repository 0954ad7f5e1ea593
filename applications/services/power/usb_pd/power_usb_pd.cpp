/*
 * Runs a USB Power Delivery sink in which the peripheral interrupt and two timers only post
 * PdMessage events to one queue, and power_usb_pd_msg_handler, on the event loop thread, takes
 * them one at a time to drive line detection, capability parsing, requests and hard-reset
 * handling. Of the public calls, start and request also only post; get_capabilities copies the
 * record under cap_mutex, which guards `caps` between the loop thread and outside readers. Each
 * outgoing frame first takes tx_idle_sem, which the interrupt releases once the peripheral reports
 * the frame sent or discarded. The Start event must be handled first: pd_start sets up DMA, the
 * interrupt and the poll timer that all later events come from.
 */
#include "power_usb_pd.h"

#include "pd_phy.h"
#include "pd_protocol.h"
#include "power_usb_pd_i.h"
#include "power_usb_pd_report.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/dma/dma.h>
#include <hal/interrupt/interrupt.h>

#include <stdlib.h>
#include <string.h>

#define TAG "UsbPD"

// The queue is allocated with sizeof(PdMessage) elements: a 4-byte event id plus a union of 33
// bytes (ordered-set byte and 32-byte frame) padded to 36. The assertion keeps that element size
// from changing unnoticed.
static_assert(sizeof(PdMessage) == 40, "the queue carries 40-byte messages");

namespace {

constexpr uint32_t default_voltage_mv = 5000;
// Hard resets received since the last line change or fall-back; the third one in that span makes
// the sink stop exchanging messages and keep only the Type-C current.
constexpr uint8_t fallback_hard_resets = 3;
// Frame length is header_size plus object_size per data object, e.g. 2 + 7 * 4 = 30 bytes for
// seven objects, within PD_MESSAGE_DATA_SIZE.
constexpr size_t header_size = 2;
constexpr size_t object_size = 4;

// --- Helpers
// --------------------------------------------------------------------------------------

void post_from_thread(PowerUsbPd* pd, const PdMessage& message) {
    // Thread callers block until the queue has room; a failed put stops at the check.
    kovi_check(pd != nullptr);
    kovi_check(
        kovi_message_queue_put(pd->message_queue, &message, KoviWaitForever) == KoviStatusOk
    );
}

bool post_from_isr(PowerUsbPd* pd, const PdMessage& message) {
    // An interrupt cannot block, so the timeout is 0; with the queue full the message is dropped
    // and false is returned.
    return kovi_message_queue_put(pd->message_queue, &message, 0) == KoviStatusOk;
}

// A current of 0 later makes pd_send_request take the chosen capability's maximum current.
PdMessage request_message(uint32_t voltage_mv, uint32_t current_ma) {
    PdMessage message = {};
    message.event = PdEventIdRequest;
    message.request_power.voltage_mv = voltage_mv;
    message.request_power.current_ma = current_ma;
    return message;
}

uint16_t read_u16(const uint8_t* bytes) {
    // Little-endian: byte 0 is the low byte.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t read_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void write_u16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

void write_u32(uint8_t* bytes, uint32_t value) {
    // Little-endian, low byte first: 0x12345678 is written as 78 56 34 12.
    for (size_t index = 0; index < object_size; index++) {
        bytes[index] = static_cast<uint8_t>(value >> (8 * index));
    }
}

/// Type-C current a level advertises (mA).
uint32_t typec_current(uint8_t level) {
    // No level and the USB default level both map to 500 mA.
    switch (level) {
    case PdCClineLevel1500ma:
        return 1500;
    case PdCClineLevel3000ma:
        return 3000;
    default:
        return 500;
    }
}

void report(uint32_t voltage_mv, uint32_t current_ma) {
    // The record is opened and closed around each report, so nothing is held between reports.
    Power* power = static_cast<Power*>(kovi_record_open("power"));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    kovi_record_close("power");
}

/// The capability record after a line change or a fall-back: no capabilities, none accepted,
/// and the Type-C current of `line`; reported to the power service at 5 V.
void reset_capabilities(PowerUsbPd* pd, uint8_t line, uint32_t current_ma) {
    // The lock covers only the record fields; the report runs after release so the power service
    // is never called with cap_mutex held.
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = current_ma;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    kovi_mutex_release(pd->cap_mutex);
    report(default_voltage_mv, current_ma);
}

void reset_request(PowerUsbPd* pd) {
    // Back to 5 V with no current, the values a later PS_RDY would report if no new request is
    // made.
    pd->req_voltage = default_voltage_mv;
    pd->req_current = 0;
}

// --- Transmission
// ---------------------------------------------------------------------------------

/// Sends the frame in `tx_buf` (header and `nb_objects` objects) with the SOP ordered set.
void transmit(PowerUsbPd* pd, uint8_t nb_objects) {
    // One request object gives 2 + 4 = 6 bytes; a control message, with no objects, gives 2.
    pd->tx_len = static_cast<uint8_t>(header_size + nb_objects * object_size);
    pd->tx_ord_set = PD_ORDERED_SET_SOP;
    pd_phy_send_sop(pd->tx_dma_ch, pd->tx_buf, pd->tx_len);
}

void pd_send_message(PowerUsbPd* pd, uint8_t msg_type, const uint32_t* objects, uint8_t count) {
    // Blocks until the previous frame is sent or discarded. tx_msg_id moves on only when the
    // source's GoodCRC arrives, so a frame sent before that reuses the same id.
    kovi_semaphore_acquire(pd->tx_idle_sem, KoviWaitForever);
    write_u16(pd->tx_buf, pd_header_sink(msg_type, pd->tx_msg_id, count, pd->src_rev_id));
    for (uint8_t index = 0; index < count; index++) {
        write_u32(pd->tx_buf + header_size + index * object_size, objects[index]);
    }
    transmit(pd, count);
}

void pd_send_ctrl(PowerUsbPd* pd, uint8_t msg_type) {
    pd_send_message(pd, msg_type, nullptr, 0);
}

void pd_send_not_supported(PowerUsbPd* pd) {
    // Sources with revision 3.0 get Not_Supported; any other revision gets Reject.
    pd_send_ctrl(pd, pd->src_rev_id == PD_REVISION_30 ? PD_CTRL_NOT_SUPPORTED : PD_CTRL_REJECT);
}

void pd_send_sink_capabilities(PowerUsbPd* pd) {
    const uint32_t pdos[] = {PD_SINK_PDO_5V, PD_SINK_PDO_9V};
    pd_send_message(pd, PD_DATA_SINK_CAPABILITIES, pdos, 2);
}

/// From the interrupt: the transmitter is taken if free and the frame goes out either way, since
/// the source waits for the acknowledge only a short while.
void pd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    // Timeout 0: if the transmitter is still held, the semaphore is not taken, yet the frame is
    // written and sent regardless.
    kovi_semaphore_acquire(pd->tx_idle_sem, 0);
    write_u16(pd->tx_buf, pd_header_sink(PD_CTRL_GOOD_CRC, msg_id, 0, pd->src_rev_id));
    transmit(pd, 0);
}

// --- Requests
// -------------------------------------------------------------------------------------

bool pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    // The returned capability points into `caps`, so the values needed afterwards are copied out
    // before the mutex is released.
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    const PowerUsbPdCap* cap = pd_select_capability(&pd->caps, voltage_mv, current_ma);
    if (cap == nullptr) {
        kovi_mutex_release(pd->cap_mutex);
        return false;
    }
    // For example, a request for 9000 mV with current 0 takes the matching capability's
    // current_max, such as 3000 mA.
    const uint32_t current = current_ma != 0 ? current_ma : cap->current_max;
    const bool is_fixed = cap->is_fixed;
    pd->req_voltage = voltage_mv;
    pd->req_current = current;
    pd->req_cap_id = cap->pdo_id;
    kovi_mutex_release(pd->cap_mutex);

    uint32_t object = 0;
    // A fixed contract needs no repeats, so the keep-alive timer is stopped. A programmable one
    // restarts the one-shot timer, whose event calls pd_send_request again and restarts it,
    // repeating every POWER_USB_PD_PPS_KEEP_ALIVE_MS.
    if (is_fixed) {
        KOVI_LOG_D(TAG, "Request fixed cap %u", pd->req_cap_id);
        kovi_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        object = pd_request_fixed(pd->req_cap_id, current);
    } else {
        KOVI_LOG_D(TAG, "Request PPS cap %u", pd->req_cap_id);
        kovi_check(
            kovi_timer_start(pd->pps_keep_alive_timer, POWER_USB_PD_PPS_KEEP_ALIVE_MS) ==
            KoviStatusOk
        );
        object = pd_request_pps(pd->req_cap_id, voltage_mv, current);
    }
    pd_send_message(pd, PD_DATA_REQUEST, &object, 1);
    return true;
}

void pd_pps_keep_alive(PowerUsbPd* pd) {
    // Marks the repeated request so that the PS_RDY answering it is not reported to the power
    // service again; that PS_RDY clears the flag.
    pd->pps_keep_alive = true;
    pd_send_request(pd, pd->req_voltage, pd->req_current);
}

// --- Line changes, hard resets, fall-back
// ---------------------------------------------------------

void pd_message_path_off(PowerUsbPd* pd) {
    // Receiving, its DMA and the message interrupts are all turned off; only a line change turns
    // them back on.
    pd_phy_rx_enable(false);
    pd_phy_rx_dma_stop(pd->rx_dma_ch);
    pd_phy_message_irqs_enable(false);
}

void pd_rx_arm(PowerUsbPd* pd) {
    // The running transfer is stopped before re-arming so that two transfers never target the same
    // buffer.
    pd_phy_rx_dma_stop(pd->rx_dma_ch);
    pd_phy_rx_dma_arm(pd->rx_dma_ch, pd->rx_msg.rx_done.data, PD_MESSAGE_DATA_SIZE);
}

void pd_cc_line_change(PowerUsbPd* pd) {
    // Starts at the 500 mA of no level, kept when no line is attached.
    uint32_t current_ma = typec_current(PdCClineLevelNC);
    if (pd->cc_line != 0) {
        pd_phy_select_line(pd->cc_line);
        // A new attachment starts message ids at 0 and assumes revision 3.0 until the interrupt
        // reads a source header's revision.
        pd->tx_msg_id = 0;
        pd->src_rev_id = PD_REVISION_30;
        pd_rx_arm(pd);
        pd_phy_message_irqs_enable(true);
        current_ma = typec_current(pd->cc_line_level);
    } else {
        pd_message_path_off(pd);
    }
    // In both branches the record is cleared and 5 V with the Type-C current is reported.
    reset_capabilities(pd, pd->cc_line, current_ma);
}

/// The attached line from both levels: the one line that shows a level, none otherwise.
void cc_line_from_levels(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    *line = 0;
    *level = PdCClineLevelNC;
    if (cc1 != PdCClineLevelNC && cc2 == PdCClineLevelNC) {
        *line = 1;
        *level = cc1;
    } else if (cc2 != PdCClineLevelNC && cc1 == PdCClineLevelNC) {
        *line = 2;
        *level = cc2;
    }
}

void pd_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0;
    uint8_t level = 0;
    cc_line_from_levels(cc1, cc2, &line, &level);
    // Only a change of line is handled; a new level on the same line returns here without change.
    if (line == pd->cc_line) {
        return;
    }
    pd->cc_line = line;
    pd->cc_line_level = level;
    KOVI_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    // Hard resets are counted per attachment, so a new line starts from zero.
    pd->hrst_count = 0;
    reset_request(pd);
    pd_cc_line_change(pd);
    // pd_cc_line_change arms DMA and interrupts but does not turn receiving on; that happens here,
    // as in pd_start.
    if (line != 0) {
        pd_phy_rx_enable(true);
    }
}

void pd_fallback(PowerUsbPd* pd) {
    pd_message_path_off(pd);
    // The line stays attached while messages stay off until the next line change; the power
    // service gets 5 V at the Type-C current.
    reset_capabilities(pd, pd->cc_line, typec_current(pd->cc_line_level));
}

void pd_hard_reset_received(PowerUsbPd* pd) {
    reset_request(pd);
    pd->pps_keep_alive = false;
    kovi_timer_stop(pd->pps_keep_alive_timer);
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    // Only the accepted capability is cleared; the offered capabilities are kept for the next
    // request.
    pd->caps.cap_id_current = 0;
    kovi_mutex_release(pd->cap_mutex);
    KOVI_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    // For example, a third hard reset makes the count 3, which resets it to 0 and falls back.
    if (pd->hrst_count >= fallback_hard_resets) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        KOVI_LOG_W(TAG, "Fallback to passive mode");
    }
}

// --- Received messages
// ----------------------------------------------------------------------------

void pd_msg_source_capabilities(PowerUsbPd* pd, const uint8_t* frame, uint8_t nb_objects) {
    // Up to seven objects, as many as the record's POWER_USB_PD_CAP_MAX entries.
    uint32_t pdos[7] = {};
    for (uint8_t index = 0; index < nb_objects; index++) {
        pdos[index] = read_u32(frame + header_size + index * object_size);
    }
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    pd_msg_parse_capabilities(&pd->caps, pdos, nb_objects);
    kovi_mutex_release(pd->cap_mutex);
    // Each new set of capabilities is answered with a request for 5 V at that capability's maximum
    // current.
    const PdMessage request = request_message(default_voltage_mv, 0);
    // The request waits behind whatever is queued; with the queue full it is made at once.
    if (kovi_message_queue_put(pd->message_queue, &request, 0) != KoviStatusOk) {
        pd_send_request(pd, default_voltage_mv, 0);
    }
}

void pd_msg_control(PowerUsbPd* pd, uint8_t msg_type) {
    switch (msg_type) {
    case PD_CTRL_GOOD_CRC:
        // Message ids are kept mod 8: after 7 the next id is 0.
        pd->tx_msg_id = (pd->tx_msg_id + 1) % 8;
        break;
    case PD_CTRL_ACCEPT:
        kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
        // The capability of the last request becomes the accepted one.
        pd->caps.cap_id_current = pd->req_cap_id;
        kovi_mutex_release(pd->cap_mutex);
        break;
    case PD_CTRL_PS_RDY:
        // A PS_RDY that answers a keep-alive repeat only clears the flag; any other reports the
        // requested voltage and current.
        if (pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            report(pd->req_voltage, pd->req_current);
        }
        break;
    case PD_CTRL_GET_SINK_CAP:
        pd_send_sink_capabilities(pd);
        break;
    default:
        pd_send_not_supported(pd);
        KOVI_LOG_W(TAG, "Unsupported control msg %u", msg_type);
        break;
    }
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* frame) {
    const PdHeaderSop0 header = pd_header_decode(read_u16(frame));
    // Only frames whose header shows power role 1 and data role 1 are handled; any other is
    // ignored without a reply.
    if (header.power_role != 1 || header.data_role != 1) {
        return;
    }
    if (header.extended) {
        pd_send_not_supported(pd);
        KOVI_LOG_W(TAG, "Unsupported ext msg %u", header.msg_type);
    } else if (header.nb_objects == 0) {
        pd_msg_control(pd, header.msg_type);
    } else if (header.msg_type == PD_DATA_SOURCE_CAPABILITIES) {
        pd_msg_source_capabilities(pd, frame, header.nb_objects);
    } else {
        pd_send_not_supported(pd);
        KOVI_LOG_W(TAG, "Unsupported data msg %u", header.msg_type);
    }
}

void pd_rx_done(PowerUsbPd* pd, const PdMessage& message) {
    // Frames queued before a detach are dropped once the line is gone.
    if (pd->cc_line == 0) {
        return;
    }
    if (message.rx_done.ord_set_type != PD_ORDERED_SET_SOP) {
        KOVI_LOG_W(TAG, "Unknown Ordered Set type %u", message.rx_done.ord_set_type);
        return;
    }
    pd_msg_parse_sop0(pd, message.rx_done.data);
}

// --- Start
// ----------------------------------------------------------------------------------------

void pd_irq(void* context);

void pd_start(PowerUsbPd* pd) {
    // A second Start stops at this check.
    kovi_check(!pd->started);
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    pd_phy_init(pd->rx_dma_ch, pd->tx_dma_ch);
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdUCPD1, KoviHalInterruptPriorityHighest, pd_irq, pd
    );

    // The interrupt reports a pair only when it differs from the last one, so it starts from
    // the pair taken here: otherwise the first detach (back to no level at all) would go unseen.
    const uint8_t pair = pd_phy_cc_pair();
    pd->cc_irq_last = pair;
    cc_line_from_levels(pair >> 2, pair & 3u, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if (pd->cc_line != 0) {
        // If a line is already attached at start, a hard reset is sent before receiving is turned
        // on.
        pd_phy_send_hard_reset();
        pd_phy_rx_enable(true);
    }

    // Type-C events stay off until the poll timer's CCPoll event enables them, and the interrupt
    // turns them off again at each event, so line changes are seen at most once per poll period.
    pd_phy_typec_events_enable(false);
    kovi_check(kovi_timer_start(pd->cc_poll_timer, POWER_USB_PD_CC_POLL_MS) == KoviStatusOk);
    reset_request(pd);
    pd->started = true;
}

// --- Interrupt and timers
// -------------------------------------------------------------------------

void pd_irq_message_end(PowerUsbPd* pd, bool error) {
    // DMA is stopped before its buffer is read and armed again at the end, whatever the outcome.
    pd_phy_rx_dma_stop(pd->rx_dma_ch);
    if (error) {
        PdMessage message = {};
        message.event = PdEventIdRxError;
        post_from_isr(pd, message);
    } else {
        // The frame was received by DMA into rx_msg.rx_done.data, so only the event and the
        // ordered set are added before posting.
        pd->rx_msg.event = PdEventIdRxDone;
        pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
        const PdHeaderSop0 header = pd_header_decode(read_u16(pd->rx_msg.rx_done.data));
        const bool from_source = header.power_role == 1 && header.data_role == 1;
        if (from_source) {
            // The source's revision is taken here so that later headers and the Not_Supported or
            // Reject choice follow it.
            pd->src_rev_id = header.revision;
        }
        // A frame dropped because the queue is full is not acknowledged; GoodCRC goes only for
        // posted SOP frames that need one.
        if (post_from_isr(pd, pd->rx_msg) && pd->rx_irq_ord_set == PD_ORDERED_SET_SOP &&
            pd_is_ack_required(&header)) {
            pd_send_goodcrc(pd, header.msg_id);
        }
    }
    pd_phy_rx_dma_arm(pd->rx_dma_ch, pd->rx_msg.rx_done.data, PD_MESSAGE_DATA_SIZE);
}

void pd_irq(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    const PdPhyEvents events = pd_phy_take_events();
    if (events.typec_event) {
        pd_phy_typec_events_enable(false);
        const uint8_t pair = pd_phy_cc_pair();
        // Only a pair that differs from the last one reported is posted.
        if (pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage message = {};
            message.event = PdEventIdCCState;
            message.cc_state.cc1 = pair >> 2;
            message.cc_state.cc2 = pair & 3u;
            post_from_isr(pd, message);
        }
    }
    if (events.ordered_set) {
        // The ordered set comes in an earlier event than message end, so it is kept for
        // pd_irq_message_end.
        pd->rx_irq_ord_set = events.ordered_set_type;
    }
    if (events.message_end) {
        pd_irq_message_end(pd, events.message_error);
    }
    if (events.hard_reset) {
        PdMessage message = {};
        message.event = PdEventIdHrst;
        post_from_isr(pd, message);
    }
    if (events.message_sent || events.message_discarded) {
        // A sent or discarded frame frees the transmitter for the next pd_send_message.
        kovi_semaphore_release(pd->tx_idle_sem);
    }
}

void pd_timer_post(PowerUsbPd* pd, PdEventId event) {
    PdMessage message = {};
    message.event = event;
    // The timer task must not block; a full queue has work pending that the next period repeats.
    kovi_message_queue_put(pd->message_queue, &message, 0);
}

void pd_cc_poll_timer_callback(void* context) {
    pd_timer_post(static_cast<PowerUsbPd*>(context), PdEventIdCCPoll);
}

void pd_pps_keep_alive_timer_callback(void* context) {
    pd_timer_post(static_cast<PowerUsbPd*>(context), PdEventIdPpsKeepAlive);
}

} // namespace

// --- Interface
// ------------------------------------------------------------------------------------

PowerUsbPd* power_usb_pd_alloc(KoviMessageQueue** pd_queue) {
    kovi_check(pd_queue != nullptr);
    // calloc leaves every other field 0: no line, message id 0, no hard resets and no keep-alive.
    auto* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = kovi_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = kovi_timer_alloc(pd_cc_poll_timer_callback, KoviTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer =
        kovi_timer_alloc(pd_pps_keep_alive_timer_callback, KoviTimerTypeOnce, pd);
    // Maximum and initial count 1: the transmitter starts idle and at most one frame is in flight.
    pd->tx_idle_sem = kovi_semaphore_alloc(1, 1);
    pd->cap_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    PdMessage message = {};
    message.event = PdEventIdStart;
    // pd_start then runs on the event loop thread, not on the caller's.
    post_from_thread(pd, message);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    post_from_thread(pd, request_message(voltage_mv, current_ma));
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    kovi_check(pd != nullptr && caps != nullptr);
    kovi_mutex_acquire(pd->cap_mutex, KoviWaitForever);
    *caps = pd->caps;
    kovi_mutex_release(pd->cap_mutex);
}

void power_usb_pd_msg_handler(KoviEventLoopObject* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    kovi_check(pd != nullptr && object == pd->message_queue);
    PdMessage message;
    // The loop calls this once per message available, so the get must succeed at once.
    kovi_check(kovi_message_queue_get(pd->message_queue, &message, 0) == KoviStatusOk);
    switch (message.event) {
    case PdEventIdCCState:
        pd_cc_state(pd, message.cc_state.cc1, message.cc_state.cc2);
        break;
    case PdEventIdRxDone:
        pd_rx_done(pd, message);
        break;
    case PdEventIdRxError:
        KOVI_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd_hard_reset_received(pd);
        break;
    case PdEventIdCCPoll:
        // Type-C events are enabled only here; the interrupt disables them again after each one.
        pd_phy_typec_events_enable(true);
        break;
    case PdEventIdStart:
        pd_start(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, message.request_power.voltage_mv, message.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        pd_pps_keep_alive(pd);
        break;
    default:
        // An unknown event id stops at the check.
        kovi_check(false);
    }
}
