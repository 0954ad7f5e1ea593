#pragma once
// A USB Power Delivery source at the other end of the Type-C cable (a charger): Rp on one CC
// line, Source_Capabilities from a list of power data objects, GoodCRC, Accept or Reject of a
// request, the new voltage and PS_RDY after the transition time, soft and hard reset, revision
// 2.0 or 3.0 headers. Misbehaviours are data: no GoodCRC, hard resets of its own, silence.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "ucpd_model.h"

namespace sim {

struct UsbPdSourceOptions {
    unsigned cc_line = 1; // where the plug puts Rp: 1 or 2
    uint8_t rp_level = 3; // 1 default USB, 2 1.5 A, 3 3.0 A
    uint8_t revision = 2; // header revision: 1 (2.0) or 2 (3.0)
    std::vector<uint32_t> pdos = {0x0001912Cu};
    /// Both CC lines show Rp (a faulty cable or plug): the sink must take no line.
    bool rp_on_both_lines = false;
    /// Never acknowledges the sink's messages.
    bool no_goodcrc = false;
    /// Never sends anything (capabilities included).
    bool silent = false;
    /// Sends a hard reset this long after each PS_RDY, this many times in all.
    unsigned hard_resets_after_contract = 0;
    Nanoseconds first_capabilities_ns = 150'000'000;
    Nanoseconds transition_ns = 30'000'000;
};

/// A message the source heard from the sink.
struct UsbPdHeard {
    Nanoseconds time;
    uint16_t header;
    std::vector<uint32_t> objects;
    uint8_t type() const { return header & 0x1Fu; }
    unsigned object_count() const { return (header >> 12) & 7u; }
};

class UsbPdSource : public UcpdPartner {
  public:
    /// `set_vbus` is told every voltage the source puts on VBUS (0 when detached).
    UsbPdSource(Ucpd& port, UsbPdSourceOptions options, std::function<void(uint32_t)> set_vbus);
    ~UsbPdSource() override;

    uint8_t cc_level(unsigned line) const override;
    void receive(const PdFrame& frame, unsigned line) override;

    /// Plugs the cable in (capabilities follow) or pulls it out.
    void plug(bool plugged);
    /// Sends a control message of `type` (Soft_Reset 13, Get_Sink_Cap 8, ...).
    void send_control(uint8_t type);
    /// Sends a data message.
    void send_data(uint8_t type, const std::vector<uint32_t>& objects);
    void send_hard_reset();

    /// Everything the sink sent except GoodCRC, in order.
    const std::vector<UsbPdHeard>& heard() const { return heard_; }
    /// GoodCRCs the sink sent.
    unsigned goodcrc_heard() const { return goodcrc_heard_; }
    /// Hard resets the sink sent.
    unsigned hard_resets_heard() const { return hard_resets_heard_; }
    uint32_t vbus_mv() const { return vbus_mv_; }

  private:
    void send(uint16_t header, const std::vector<uint32_t>& objects);
    uint16_t header(uint8_t type, unsigned objects) const;
    void send_capabilities();
    void schedule_capabilities(Nanoseconds delay);
    void handle(const UsbPdHeard& message);
    void handle_request(uint32_t object);
    void set_vbus(uint32_t mv);
    void hard_reset_state();

    Ucpd& port_;
    UsbPdSourceOptions options_;
    std::function<void(uint32_t)> set_vbus_;
    bool plugged_ = false;
    uint8_t msg_id_ = 0;
    int last_rx_id_ = -1;
    uint32_t vbus_mv_ = 0;
    unsigned hard_resets_sent_ = 0;
    std::vector<UsbPdHeard> heard_;
    unsigned goodcrc_heard_ = 0;
    unsigned hard_resets_heard_ = 0;
    std::vector<EventId> events_;
};

} // namespace sim
