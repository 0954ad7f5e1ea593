/*
 * Plays a USB PD charger against the chip's UCPD model in virtual time. plug() shows Rp and
 * schedules Source_Capabilities. receive() decodes each frame from the sink, records it, and
 * schedules a GoodCRC that echoes its message ID. For a new ID it also schedules handle(), which
 * accepts a soft reset or judges a Request against the advertised PDOs. Every scheduled event ID
 * goes into events_, so plug(), a hard reset and the destructor can cancel whatever is pending.
 */
#include "usb_pd_source.h"

namespace sim {
namespace {

constexpr uint8_t kGoodCrc = 1;
constexpr uint8_t kAccept = 3;
constexpr uint8_t kReject = 4;
constexpr uint8_t kPsRdy = 6;
constexpr uint8_t kSoftReset = 13;
constexpr uint8_t kSourceCapabilities = 1;
constexpr uint8_t kRequest = 2;
constexpr uint32_t kSafeVbusMv = 5000;
/// From the end of a message to the GoodCRC that answers it, and on to the answer itself.
constexpr Nanoseconds kGoodCrcDelayNs = 30'000;
constexpr Nanoseconds kAnswerDelayNs = 2'000'000;
/// A source that saw or sent a hard reset restores VBUS and starts over after this.
constexpr Nanoseconds kHardResetRecoveryNs = 660'000'000;
constexpr Nanoseconds kHardResetAfterContractNs = 5'000'000;

// Takes `count` bits starting at bit `low`; count must stay below 32. For example, bits(0x1A00, 9,
// 3) is 13 & 7 = 5.
uint32_t bits(uint32_t word, unsigned low, unsigned count) {
    return (word >> low) & ((1u << count) - 1u);
}

} // namespace

UsbPdSource::UsbPdSource(
    Ucpd& port, UsbPdSourceOptions options, std::function<void(uint32_t)> set_vbus
)
    : port_(port), options_(std::move(options)), set_vbus_(std::move(set_vbus)) {
    port_.attach(this);
}

UsbPdSource::~UsbPdSource() {
    for (EventId id : events_) {
        cancel(id);
    }
    port_.attach(nullptr);
}

// Reports 0 while unplugged. Otherwise the Rp level shows on the configured line, or on both lines
// with rp_on_both_lines.
uint8_t UsbPdSource::cc_level(unsigned line) const {
    if (!plugged_) {
        return 0;
    }
    return line == options_.cc_line || options_.rp_on_both_lines ? options_.rp_level : 0;
}

// Both ways, pending events are dropped, message IDs restart and the port is told the CC lines
// changed. hard_resets_sent_ is kept, so the hard-reset count spans replugs.
void UsbPdSource::plug(bool plugged) {
    plugged_ = plugged;
    for (EventId id : events_) {
        cancel(id);
    }
    events_.clear();
    msg_id_ = 0;
    last_rx_id_ = -1;
    set_vbus(plugged ? kSafeVbusMv : 0);
    port_.cc_changed();
    if (plugged) {
        schedule_capabilities(options_.first_capabilities_ns);
    }
}

void UsbPdSource::set_vbus(uint32_t mv) {
    vbus_mv_ = mv;
    if (set_vbus_) {
        set_vbus_(mv);
    }
}

// Builds the PD header: type in bits 0-4, data role bit 5 set, revision in bits 6-7, power role
// bit 8 set (source), message ID in bits 9-11 and object count in bits 12-14. For example,
// Source_Capabilities with revision 2, ID 0 and one object gives 0x11A1.
uint16_t UsbPdSource::header(uint8_t type, unsigned objects) const {
    return static_cast<uint16_t>(
        type | 1u << 5 | (options_.revision & 3u) << 6 | 1u << 8 | (msg_id_ & 7u) << 9 |
        (objects & 7u) << 12
    );
}

// The header goes first, then each object, all low byte first. Nothing is sent while unplugged or
// silent.
void UsbPdSource::send(uint16_t header_word, const std::vector<uint32_t>& objects) {
    if (!plugged_ || options_.silent) {
        return;
    }
    PdFrame frame;
    frame.payload = {static_cast<uint8_t>(header_word), static_cast<uint8_t>(header_word >> 8)};
    for (uint32_t object : objects) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            frame.payload.push_back(static_cast<uint8_t>(object >> shift));
        }
    }
    port_.send_from_partner(frame, options_.cc_line);
}

// The message ID advances mod 8 even when send() dropped the message.
void UsbPdSource::send_control(uint8_t type) {
    send(header(type, 0), {});
    msg_id_ = (msg_id_ + 1) & 7u;
}

void UsbPdSource::send_data(uint8_t type, const std::vector<uint32_t>& objects) {
    send(header(type, static_cast<unsigned>(objects.size())), objects);
    msg_id_ = (msg_id_ + 1) & 7u;
}

void UsbPdSource::send_capabilities() {
    send_data(kSourceCapabilities, options_.pdos);
}

void UsbPdSource::schedule_capabilities(Nanoseconds delay) {
    events_.push_back(schedule_after(delay, [this] { send_capabilities(); }));
}

// Cancels pending answers, restarts message IDs, puts VBUS back to 5000 mV and offers capabilities
// again after 660 ms.
void UsbPdSource::hard_reset_state() {
    for (EventId id : events_) {
        cancel(id);
    }
    events_.clear();
    msg_id_ = 0;
    last_rx_id_ = -1;
    set_vbus(kSafeVbusMv);
    schedule_capabilities(kHardResetRecoveryNs);
}

void UsbPdSource::send_hard_reset() {
    if (!plugged_) {
        return;
    }
    PdFrame frame;
    frame.hard_reset = true;
    port_.send_from_partner(frame, options_.cc_line);
    hard_reset_state();
}

// Only frames on the line carrying Rp are heard.
void UsbPdSource::receive(const PdFrame& frame, unsigned line) {
    if (!plugged_ || line != options_.cc_line) {
        return;
    }
    // A hard reset is counted even when silent, but only a speaking source resets.
    if (frame.hard_reset) {
        hard_resets_heard_++;
        if (!options_.silent) {
            hard_reset_state();
        }
        return;
    }
    if (frame.payload.size() < 2) {
        return;
    }
    UsbPdHeard message;
    message.time = now();
    message.header = static_cast<uint16_t>(frame.payload[0] | frame.payload[1] << 8);
    // Objects are taken from the payload length, not the header's count; a tail shorter than 4
    // bytes is dropped.
    for (size_t offset = 2; offset + 4 <= frame.payload.size(); offset += 4) {
        message.objects.push_back(
            static_cast<uint32_t>(frame.payload[offset]) | frame.payload[offset + 1] << 8 |
            frame.payload[offset + 2] << 16 | static_cast<uint32_t>(frame.payload[offset + 3]) << 24
        );
    }
    if (message.type() == kGoodCrc && message.object_count() == 0) {
        goodcrc_heard_++;
        return;
    }
    heard_.push_back(message);
    if (options_.silent) {
        return;
    }
    // The GoodCRC echoes the received ID and goes through send() directly, so msg_id_ does not
    // advance for it.
    const uint8_t id = bits(message.header, 9, 3);
    if (!options_.no_goodcrc) {
        events_.push_back(schedule_after(kGoodCrcDelayNs, [this, id] {
            send(
                static_cast<uint16_t>(
                    kGoodCrc | 1u << 5 | (options_.revision & 3u) << 6 | 1u << 8 | id << 9
                ),
                {}
            );
        }));
    }
    // A repeated ID is acknowledged but not handled again. Under no_goodcrc nothing is answered,
    // so the sink will retry.
    if (static_cast<int>(id) == last_rx_id_ || options_.no_goodcrc) {
        return; // a repeat, or a message the sink will take as lost
    }
    last_rx_id_ = id;
    events_.push_back(schedule_after(kAnswerDelayNs, [this, message] { handle(message); }));
}

void UsbPdSource::handle(const UsbPdHeard& message) {
    if (message.object_count() == 0) {
        // The ID restarts before Accept, so Accept carries ID 0. Other control messages get no
        // answer.
        if (message.type() == kSoftReset) {
            msg_id_ = 0;
            send_control(kAccept);
        }
        return;
    }
    if (message.type() == kRequest && !message.objects.empty()) {
        handle_request(message.objects[0]);
    }
}

void UsbPdSource::handle_request(uint32_t object) {
    const unsigned position = bits(object, 28, 4);
    // The object position counts from 1, so 0 or anything past the list is rejected.
    if (position == 0 || position > options_.pdos.size()) {
        send_control(kReject);
        return;
    }
    const uint32_t pdo = options_.pdos[position - 1];
    uint32_t voltage = 0;
    bool fits = false;
    // A fixed PDO stores voltage in 50 mV units in bits 10-19, and its maximum current in bits
    // 0-9. Both current fields of the request must be within that maximum; for example, a voltage
    // field of 100 gives 5000 mV.
    if (bits(pdo, 30, 2) == 0) {
        voltage = bits(pdo, 10, 10) * 50;
        fits = bits(object, 0, 10) <= bits(pdo, 0, 10) && bits(object, 10, 10) <= bits(pdo, 0, 10);
    } else if (bits(pdo, 30, 2) == 3 && bits(pdo, 28, 2) == 0) {
        // For a programmable PDO (type 3, subtype 0), the request asks for a voltage in 20 mV
        // units; a field of 450 is 9000 mV. It must lie in the PDO's range, given in 100 mV units,
        // and its current in bits 0-6 must be within the PDO's. Any other PDO kind leaves fits
        // false and is rejected.
        voltage = bits(object, 9, 12) * 20;
        fits = voltage >= bits(pdo, 8, 8) * 100 && voltage <= bits(pdo, 17, 8) * 100 &&
               bits(object, 0, 7) <= bits(pdo, 0, 7);
    }
    if (!fits) {
        send_control(kReject);
        return;
    }
    send_control(kAccept);
    // After transition_ns, VBUS takes the agreed voltage and PS_RDY follows. The first
    // hard_resets_after_contract contracts are each followed, 5 ms later, by a hard reset from the
    // source.
    events_.push_back(schedule_after(options_.transition_ns, [this, voltage] {
        set_vbus(voltage);
        send_control(kPsRdy);
        if (hard_resets_sent_ < options_.hard_resets_after_contract) {
            hard_resets_sent_++;
            events_.push_back(schedule_after(kHardResetAfterContractNs, [this] {
                send_hard_reset();
            }));
        }
    }));
}

} // namespace sim
