/*
 * Models the UCPD port as register handlers plus scheduled events. Register writes change the
 * configuration and start work: enabling the port or changing a detector setting restarts the
 * Type-C debounce, and TXSEND opens a collection of TXDR bytes that, once TX_PAYSZ bytes are in,
 * becomes a frame whose end event sets TXMSGSENT and hands it to the partner. A partner frame
 * arrives after its line time and then feeds RXDR one byte per byte time. SR is built on each read
 * from the stored flags and live state, and update_outputs re-derives the interrupt and both DMA
 * requests after each change.
 */
#include "ucpd_model.h"

#include <cstddef>

namespace sim {
namespace {

// Offsets handled by the switches in read32 and write32; any other offset falls through to
// BlockModel.
constexpr size_t kCfg1 = offsetof(KoviUcpdRegisters, CFG1);
constexpr size_t kCr = offsetof(KoviUcpdRegisters, CR);
constexpr size_t kImr = offsetof(KoviUcpdRegisters, IMR);
constexpr size_t kSr = offsetof(KoviUcpdRegisters, SR);
constexpr size_t kIcr = offsetof(KoviUcpdRegisters, ICR);
constexpr size_t kTxPaysz = offsetof(KoviUcpdRegisters, TX_PAYSZ);
constexpr size_t kTxdr = offsetof(KoviUcpdRegisters, TXDR);
constexpr size_t kRxOrdset = offsetof(KoviUcpdRegisters, RX_ORDSET);
constexpr size_t kRxPaysz = offsetof(KoviUcpdRegisters, RX_PAYSZ);
constexpr size_t kRxdr = offsetof(KoviUcpdRegisters, RXDR);

// pd_frame_time_ns and pd_line_bits both use these counts, so the bit list always matches the
// time: a 2-byte payload gives 64 + 20 + (2 + 4) x 10 + 5 = 149 bits either way.
constexpr uint32_t kPreambleBits = 64;
constexpr uint32_t kOrderedSetBits = 20;
constexpr uint32_t kCrcBytes = 4;
constexpr uint32_t kBitsPerByte = 10; // two 4b5b symbols
constexpr uint32_t kEopBits = 5;
/// The chip takes a received byte off the line every this many bit times.
constexpr uint32_t kRxByteBits = kBitsPerByte;

// Indexed by line index (0 for CC1, 1 for CC2), so each line raises its own event flag.
constexpr uint32_t kTypecEvent[2] = {UCPD_SR_TYPECEVT1, UCPD_SR_TYPECEVT2};

// Masks before shifting, so the mask is given in place, not shifted down.
uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

// 5-bit symbols as they are sent, lowest bit first.
constexpr uint8_t kData4b5b[16] = {
    0x1E,
    0x09,
    0x14,
    0x15,
    0x0A,
    0x0B,
    0x0E,
    0x0F,
    0x12,
    0x13,
    0x16,
    0x17,
    0x1A,
    0x1B,
    0x1C,
    0x1D,
};
constexpr uint8_t kSync1 = 0x18;
constexpr uint8_t kSync2 = 0x11;
constexpr uint8_t kSync3 = 0x06;
constexpr uint8_t kRst1 = 0x07;
constexpr uint8_t kRst2 = 0x19;
constexpr uint8_t kEop = 0x0D;

/// Ordered sets by RX_ORDSET type: SOP, SOP', SOP''.
constexpr uint8_t kOrderedSets[3][4] = {
    {kSync1, kSync1, kSync1, kSync2},
    {kSync1, kSync1, kSync3, kSync3},
    {kSync1, kSync3, kSync1, kSync3},
};
constexpr uint8_t kHardResetSet[4] = {kRst1, kRst1, kRst1, kRst2};

// Five bits, lowest first, matching the order the table's symbols are sent in.
void push_symbol(std::vector<bool>& bits, uint8_t symbol) {
    for (unsigned bit = 0; bit < 5; bit++) {
        bits.push_back(((symbol >> bit) & 1u) != 0);
    }
}

// Low nibble first, then high nibble, so each byte becomes 10 line bits.
void push_byte(std::vector<bool>& bits, uint8_t byte) {
    push_symbol(bits, kData4b5b[byte & 0xFu]);
    push_symbol(bits, kData4b5b[byte >> 4]);
}

/// The CRC-32 of IEEE 802.3 (reflected, initial and final inversion) the PD PHY appends.
uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only on a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

} // namespace

// Multiplies before dividing so no precision is lost, then truncates. An empty payload at 300
// kbit/s is 84 + 40 + 5 = 129 bits, giving 430000 ns; a hard reset is 84 bits, giving 280000 ns.
Nanoseconds pd_frame_time_ns(const PdFrame& frame, uint32_t bit_rate_hz) {
    uint64_t bits = kPreambleBits + kOrderedSetBits;
    if (!frame.hard_reset) {
        bits += (frame.payload.size() + kCrcBytes) * kBitsPerByte + kEopBits;
    }
    return bits * 1'000'000'000ull / bit_rate_hz;
}

std::vector<bool> pd_line_bits(const PdFrame& frame) {
    std::vector<bool> bits;
    for (uint32_t index = 0; index < kPreambleBits; index++) {
        // The preamble alternates, starting with 0.
        bits.push_back((index & 1u) != 0);
    }
    const uint8_t* ordered_set =
        frame.hard_reset ? kHardResetSet : kOrderedSets[frame.ordered_set_type % 3];
    for (unsigned index = 0; index < 4; index++) {
        push_symbol(bits, ordered_set[index]);
    }
    if (frame.hard_reset) {
        return bits;
    }
    for (uint8_t byte : frame.payload) {
        push_byte(bits, byte);
    }
    uint32_t crc = crc32(frame.payload);
    if (!frame.crc_ok) {
        crc = ~crc; // what a disturbed line delivers
    }
    // The CRC goes out lowest byte first.
    for (unsigned shift = 0; shift < 32; shift += 8) {
        push_byte(bits, static_cast<uint8_t>(crc >> shift));
    }
    push_symbol(bits, kEop);
    return bits;
}

Ucpd::Ucpd(DmaRequestLines& dma)
    : BlockModel(KOVI_UCPD1_BASE), irq_(KOVI_UCPD1_IRQ_LINE), dma_tx_(dma, KOVI_UCPD1_DMA_TX),
      dma_rx_(dma, KOVI_UCPD1_DMA_RX) {
    // Runs the full reset, so registers, state and the driven outputs all start in the reset
    // state.
    reset(ResetKind::power_on);
}

Ucpd::~Ucpd() {
    // Pending callbacks capture this, so they are cancelled before the model goes away.
    cancel(typec_event_);
    cancel(rx_event_);
    cancel(tx_event_);
}

void Ucpd::reset(ResetKind) {
    cancel(typec_event_);
    cancel(rx_event_);
    cancel(tx_event_);
    // Ids are zeroed after cancelling so later cancels and checks see no pending event.
    typec_event_ = rx_event_ = tx_event_ = 0;
    cfg1_ = cr_ = imr_ = flags_ = 0;
    vstate_[0] = vstate_[1] = 0;
    vstate_reported_[0] = vstate_reported_[1] = false;
    rx_fifo_.clear();
    rx_pending_.clear();
    tx_collecting_ = false;
    tx_bytes_.clear();
    clear_registers();
    update_outputs();
}

uint32_t Ucpd::bit_rate_hz() const {
    const uint32_t prescaler =
        1u << field(cfg1_, UCPD_CFG1_PSC_USBPDCLK_Msk, UCPD_CFG1_PSC_USBPDCLK_Pos);
    const uint32_t half_bit = field(cfg1_, UCPD_CFG1_HBITCLKDIV_Msk, UCPD_CFG1_HBITCLKDIV_Pos) + 1;
    // With PSC 0 and HBITCLKDIV 26: 16000000 / 1 / 27 / 2 = 296296 Hz.
    return kKernelHz / prescaler / half_bit / 2;
}

bool Ucpd::enabled() const {
    return (cfg1_ & UCPD_CFG1_UCPDEN) != 0;
}

uint8_t Ucpd::line_level(unsigned line) const {
    // CCENABLE value 1 selects CC1 and 2 selects CC2. The level is 0 unless the port is on, in
    // sink analog mode, with the line's detector enabled, not disabled, and a partner attached.
    const uint32_t detector = (line == 1 ? 1u : 2u) << UCPD_CR_CCENABLE_Pos;
    const uint32_t disabled = line == 1 ? UCPD_CR_CC1TCDIS : UCPD_CR_CC2TCDIS;
    if (!enabled() || (cr_ & UCPD_CR_ANAMODE) == 0 || (cr_ & detector) == 0 ||
        (cr_ & disabled) != 0 || partner_ == nullptr) {
        return 0;
    }
    return partner_->cc_level(line) & 3u;
}

uint32_t Ucpd::status() const {
    // RXNE and TXIS come from live state, not flags_, so ICR cannot clear them; they drop only
    // when the FIFO empties or collection ends.
    uint32_t sr = flags_;
    sr |= static_cast<uint32_t>(vstate_[0]) << UCPD_SR_TYPEC_VSTATE_CC1_Pos;
    sr |= static_cast<uint32_t>(vstate_[1]) << UCPD_SR_TYPEC_VSTATE_CC2_Pos;
    if (!rx_fifo_.empty()) {
        sr |= UCPD_SR_RXNE;
    }
    if (tx_collecting_) {
        sr |= UCPD_SR_TXIS;
    }
    return sr;
}

uint32_t Ucpd::read32(size_t offset) {
    switch (offset) {
    case kCfg1:
        return cfg1_;
    case kCr:
        return cr_;
    case kImr:
        return imr_;
    case kSr:
        return status();
    case kRxdr: {
        // Reading an empty FIFO repeats the last byte read. Popping a byte may drop RXNE and the
        // receive DMA request, hence update_outputs.
        if (rx_fifo_.empty()) {
            return block().RXDR.stored;
        }
        const uint8_t byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        block().RXDR.stored = byte;
        update_outputs();
        return byte;
    }
    default:
        return BlockModel::read32(offset);
    }
}

void Ucpd::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCfg1:
        write_cfg1(value);
        break;
    case kCr:
        write_cr(value);
        break;
    case kImr:
        imr_ = value;
        break;
    case kIcr:
        // Writing a 1 clears that flag; acknowledging RXMSGEND also clears RXERR.
        flags_ &= ~(value & UCPD_ICR_ALL);
        if ((value & UCPD_SR_RXMSGEND) != 0) {
            flags_ &= ~UCPD_SR_RXERR;
        }
        break;
    case kSr:
    case kRxOrdset:
    case kRxPaysz:
    case kRxdr:
        break; // read-only
    case kTxdr:
        // Only the low byte is taken. It returns early because write_narrow already updates the
        // outputs.
        write_narrow(offset, value, 1);
        return;
    default:
        BlockModel::write32(offset, value);
        break;
    }
    update_outputs();
}

void Ucpd::write_narrow(size_t offset, uint32_t value, size_t bytes) {
    if (offset != kTxdr) {
        RegisterModel::write_narrow(offset, value, bytes);
        return;
    }
    // Each write adds one byte while collecting, and the frame goes out when the TX_PAYSZ count is
    // reached. A write outside collection only sets TXUND.
    if (tx_collecting_) {
        tx_bytes_.push_back(static_cast<uint8_t>(value));
        if (tx_bytes_.size() >= tx_size_) {
            transmit_collected();
        }
    } else {
        flags_ |= UCPD_SR_TXUND;
    }
    update_outputs();
}

void Ucpd::write_cfg1(uint32_t value) {
    const bool was_enabled = enabled();
    // Only the enable and the DMA enables change while the peripheral is on.
    constexpr uint32_t kLive = UCPD_CFG1_UCPDEN | UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;
    // While on, writes change only the kLive bits; all other fields keep their values. Turning the
    // port off runs a full reset, which clears cfg1_ as well.
    cfg1_ = was_enabled ? (cfg1_ & ~kLive) | (value & kLive) : value;
    if (was_enabled && !enabled()) {
        reset(ResetKind::system);
        return;
    }
    if (!was_enabled && enabled()) {
        schedule_typec_check();
    }
}

void Ucpd::write_cr(uint32_t value) {
    const uint32_t previous = cr_;
    // TXSEND and TXHRST act as commands and are never stored, so CR never reads them back and each
    // write with one set starts a new send.
    cr_ = value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
    // While off, CR is only stored; the check scheduled on enabling picks up its detector
    // settings.
    if (!enabled()) {
        return;
    }
    if (((previous ^ cr_) &
         (UCPD_CR_CCENABLE_Msk | UCPD_CR_ANAMODE | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS)) != 0) {
        schedule_typec_check();
    }
    // If a write sets both TXHRST and TXSEND, the hard reset wins. It ignores line_busy_until_ and
    // cancels any pending end of a frame, so that frame's TXMSGSENT never comes.
    if ((value & UCPD_CR_TXHRST) != 0) {
        PdFrame frame;
        frame.hard_reset = true;
        const unsigned line = (cr_ & UCPD_CR_PHYCCSEL) != 0 ? 2 : 1;
        draw(frame, line, bit_rate_hz());
        cancel(tx_event_);
        tx_event_ = schedule_after(pd_frame_time_ns(frame, bit_rate_hz()), [this, frame, line] {
            tx_event_ = 0;
            flags_ |= UCPD_SR_HRSTSENT;
            update_outputs();
            if (partner_ != nullptr) {
                partner_->receive(frame, line);
            }
        });
    } else if ((value & UCPD_CR_TXSEND) != 0) {
        start_transmit();
    }
}

void Ucpd::attach(UcpdPartner* partner) {
    // Passing null unplugs the partner; cc_changed then re-reads the levels through the debounce.
    partner_ = partner;
    cc_changed();
}

void Ucpd::cc_changed() {
    if (enabled()) {
        schedule_typec_check();
    }
}

void Ucpd::schedule_typec_check() {
    // Each call restarts the debounce, so a state is reported only after 120 us with no further
    // change.
    cancel(typec_event_);
    typec_event_ = schedule_after(kTypecDebounceNs, [this] {
        typec_event_ = 0;
        typec_check();
    });
}

void Ucpd::typec_check() {
    for (unsigned index = 0; index < 2; index++) {
        const uint32_t detector = (index + 1) << UCPD_CR_CCENABLE_Pos;
        const uint8_t level = line_level(index + 1);
        // A line's first check with its detector on reports even a level equal to the stored 0;
        // later checks report only changes.
        const bool first_report = !vstate_reported_[index] && (cr_ & detector) != 0;
        if (level != vstate_[index] || first_report) {
            vstate_[index] = level;
            vstate_reported_[index] = true;
            flags_ |= kTypecEvent[index];
        }
    }
    update_outputs();
}

void Ucpd::send_from_partner(const PdFrame& frame, unsigned line) {
    // The partner sends at the nominal 300 kbit/s.
    constexpr uint32_t kPartnerBitRate = 300'000;
    const Nanoseconds duration = pd_frame_time_ns(frame, kPartnerBitRate);
    draw(frame, line, kPartnerBitRate);
    // Marks the line busy, so a TXSEND before the end sets TXMSGDISC. Enable, PHYRXEN and PHYCCSEL
    // are checked when the frame ends, not now.
    line_busy_until_ = now() + duration;
    schedule_after(duration, [this, frame, line] { frame_received(frame, line); });
}

void Ucpd::frame_received(const PdFrame& frame, unsigned line) {
    const unsigned selected = (cr_ & UCPD_CR_PHYCCSEL) != 0 ? 2 : 1;
    if (!enabled() || (cr_ & UCPD_CR_PHYRXEN) == 0 || line != selected) {
        return;
    }
    // RXORDSETEN holds one bit per ordered-set type (bit 0 SOP, bit 1 SOP', bit 2 SOP'') and bit 3
    // for the hard reset.
    const uint32_t wanted = field(cfg1_, UCPD_CFG1_RXORDSETEN_Msk, UCPD_CFG1_RXORDSETEN_Pos);
    if (frame.hard_reset) {
        if ((wanted & 8u) != 0) {
            flags_ |= UCPD_SR_RXHRSTDET;
            update_outputs();
        }
        return;
    }
    if ((wanted & (1u << frame.ordered_set_type)) == 0) {
        return;
    }
    // The frame is heard as it ends; its bytes reach RXDR one per byte time from here, so the
    // firmware's DMA is paced as on the line.
    block().RX_ORDSET.stored = frame.ordered_set_type;
    block().RX_PAYSZ.stored = static_cast<uint32_t>(frame.payload.size());
    flags_ |= UCPD_SR_RXORDDET;
    rx_pending_ = frame.payload;
    rx_next_ = 0;
    rx_crc_ok_ = frame.crc_ok;
    update_outputs();
    // Bytes are paced at the chip's own bit rate, not the partner's.
    rx_byte_time();
}

void Ucpd::rx_byte_time() {
    // At 296296 Hz one byte takes 10 x 1e9 / 296296 = 33750 ns. The FIFO holds one byte: a byte
    // still unread when the next arrives, or when the frame ends, is dropped and sets RXOVR.
    // RXMSGEND comes one byte time after the last byte.
    const Nanoseconds byte_ns = kRxByteBits * 1'000'000'000ull / bit_rate_hz();
    rx_event_ = schedule_after(byte_ns, [this] {
        rx_event_ = 0;
        if (rx_next_ < rx_pending_.size()) {
            if (!rx_fifo_.empty()) {
                flags_ |= UCPD_SR_RXOVR;
                rx_fifo_.clear();
            }
            rx_fifo_.push_back(rx_pending_[rx_next_++]);
            update_outputs();
            rx_byte_time();
            return;
        }
        if (!rx_fifo_.empty()) {
            flags_ |= UCPD_SR_RXOVR;
            rx_fifo_.clear();
        }
        flags_ |= UCPD_SR_RXMSGEND | (rx_crc_ok_ ? 0u : UCPD_SR_RXERR);
        update_outputs();
    });
}

void Ucpd::start_transmit() {
    if (now() < line_busy_until_) {
        flags_ |= UCPD_SR_TXMSGDISC;
        update_outputs();
        return;
    }
    // Only the low 10 bits of TX_PAYSZ count. A size of 0 sends an empty payload at once, with no
    // TXDR writes.
    tx_size_ = block().TX_PAYSZ.stored & 0x3FFu;
    tx_bytes_.clear();
    tx_collecting_ = true;
    if (tx_size_ == 0) {
        transmit_collected();
    }
    update_outputs();
}

void Ucpd::transmit_collected() {
    tx_collecting_ = false;
    PdFrame frame;
    // Sends SOP with the default good CRC, and keeps the line busy, so a TXSEND during its own
    // frame is discarded too.
    frame.ordered_set_type = 0;
    frame.payload = tx_bytes_;
    const unsigned line = (cr_ & UCPD_CR_PHYCCSEL) != 0 ? 2 : 1;
    const Nanoseconds duration = pd_frame_time_ns(frame, bit_rate_hz());
    draw(frame, line, bit_rate_hz());
    line_busy_until_ = now() + duration;
    // Only the latest frame's end sets TXMSGSENT.
    cancel(tx_event_);
    tx_event_ = schedule_after(duration, [this, frame, line] {
        tx_event_ = 0;
        flags_ |= UCPD_SR_TXMSGSENT;
        update_outputs();
        if (partner_ != nullptr) {
            partner_->receive(frame, line);
        }
    });
}

void Ucpd::record(WaveformRecorder& recorder) {
    cc_wave_[0] = recorder.signal("ucpd", "cc1", false);
    cc_wave_[1] = recorder.signal("ucpd", "cc2", false);
}

void Ucpd::draw(const PdFrame& frame, unsigned line, uint32_t bit_rate_hz) {
    const WaveSignal& wave = cc_wave_[line == 2 ? 1 : 0];
    if (!wave.recording()) {
        return;
    }
    // Biphase mark code: a transition at every bit's start and one more in the middle of a 1.
    const Picoseconds unit = 1'000'000'000'000ull / bit_rate_hz;
    Picoseconds at = now_ps();
    bool level = false;
    for (bool bit : pd_line_bits(frame)) {
        level = !level;
        wave.set(at, level);
        if (bit) {
            level = !level;
            wave.set(at + unit / 2, level);
        }
        at += unit;
    }
    // The last bit ends with a transition; a line left high is brought low one unit later.
    level = !level;
    wave.set(at, level);
    if (level) {
        wave.set(at + unit, false);
    }
}

void Ucpd::update_outputs() {
    // The VSTATE fields are levels, not event flags, so they are kept out of the interrupt test.
    irq_.set(
        (status() & imr_ & ~(UCPD_SR_TYPEC_VSTATE_CC1_Msk | UCPD_SR_TYPEC_VSTATE_CC2_Msk)) != 0
    );
    dma_tx_.set(tx_collecting_ && (cfg1_ & UCPD_CFG1_TXDMAEN) != 0);
    dma_rx_.set(!rx_fifo_.empty() && (cfg1_ & UCPD_CFG1_RXDMAEN) != 0);
}

} // namespace sim
