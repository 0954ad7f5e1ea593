/*
 * Models one USART instance as a register block on the bus. Each register access goes through
 * read32 or write32, which first check the bus clock, then update the control registers, flags and
 * FIFOs, and then recompute the interrupt and DMA request lines in update_outputs. Transmission is
 * event driven: a TDR write or an enable calls start_next_frame, which hands one character to the
 * tx line and schedules on_frame_sent at that frame's end, and that callback chains the next
 * character. Received characters arrive through uart_receive, may first be measured for auto-baud,
 * and are then sampled at this USART's own format into the receive FIFO. ISR is never stored
 * whole; status() combines the sticky flags_ with the live FIFO levels on each read.
 */
#include "usart_model.h"

#include <cctype>
#include <cstddef>

#include "line_timing.h"

namespace sim {
namespace {

// Byte offsets of each register in the block; read32 and write32 switch on these offsets, not on
// addresses.
constexpr size_t kCr1 = offsetof(KoviUsartRegisters, CR1);
constexpr size_t kCr2 = offsetof(KoviUsartRegisters, CR2);
constexpr size_t kCr3 = offsetof(KoviUsartRegisters, CR3);
constexpr size_t kBrr = offsetof(KoviUsartRegisters, BRR);
constexpr size_t kGtpr = offsetof(KoviUsartRegisters, GTPR);
constexpr size_t kRtor = offsetof(KoviUsartRegisters, RTOR);
constexpr size_t kRqr = offsetof(KoviUsartRegisters, RQR);
constexpr size_t kIsr = offsetof(KoviUsartRegisters, ISR);
constexpr size_t kIcr = offsetof(KoviUsartRegisters, ICR);
constexpr size_t kRdr = offsetof(KoviUsartRegisters, RDR);
constexpr size_t kTdr = offsetof(KoviUsartRegisters, TDR);
constexpr size_t kPresc = offsetof(KoviUsartRegisters, PRESC);

/// CR1 bits that hold while UE is set.
constexpr uint32_t kCr1FixedWhileEnabled =
    USART_CR1_M_Msk | USART_CR1_PCE | USART_CR1_PS | USART_CR1_OVER8 | USART_CR1_FIFOEN;
// ICR values are masked with this and applied straight to flags_, so each clear bit must sit at
// the same position as the ISR flag it clears.
constexpr uint32_t kClearableFlags =
    USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF | USART_ICR_TCCF;
/// The transmitter and receiver acknowledge their enable after this many kernel clock cycles.
constexpr uint64_t kAcknowledgeCycles = 3;

/// Characters (receive) or free places (transmit) a threshold setting stands for.
uint32_t threshold_level(uint32_t setting) {
    // Settings 0 to 5 index this table, for example setting 2 stands for 4; any setting of 6 or
    // more stands for the whole FIFO depth.
    static constexpr uint32_t kLevels[] = {1, 2, 4, 6, 7, 8};
    return setting < 6 ? kLevels[setting] : KOVI_USART_FIFO_DEPTH;
}

} // namespace

// The BlockModel base maps the block at wiring.base before the body runs, and the body ends with
// update_outputs so the IRQ and DMA lines match the reset flags (TC only).
Usart::Usart(
    const UsartWiring& wiring,
    const ClockController& rcc,
    KernelClock kernel_hz,
    UsartPins pins,
    UartLine& tx,
    UartLine& rx,
    DmaRequestLines& dma
)
    : BlockModel(wiring.base), name_(wiring.name), rcc_(rcc),
      clock_enable_register_(wiring.clock_enable_register),
      clock_enable_bit_(wiring.clock_enable_bit), kernel_hz_(std::move(kernel_hz)),
      pins_(std::move(pins)), tx_(tx), rx_(rx), irq_(wiring.irq_line), dma_rx_(dma, wiring.dma_rx),
      dma_tx_(dma, wiring.dma_tx) {
    // The rx line calls uart_receive on this object from now on; the destructor disconnects it
    // again.
    rx_.connect(this);
    update_outputs();
}

// The scheduled lambdas capture this, so both pending events are cancelled before the object goes
// away.
Usart::~Usart() {
    rx_.connect(nullptr);
    cancel(frame_sent_);
    cancel(acknowledge_);
}

// Events are cancelled before their ids are zeroed. A frame already handed to the tx line is not
// taken back; only the model's view of it is dropped.
void Usart::reset(ResetKind) {
    cancel(frame_sent_);
    cancel(acknowledge_);
    frame_sent_ = acknowledge_ = 0;
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = 0;
    flags_ = USART_ISR_TC;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    update_outputs();
}

// Capacity is the FIFO depth in FIFO mode, else a single-character buffer; both FIFOs, ISR and TDR
// writes use it.
uint32_t Usart::fifo_capacity() const {
    return (cr1_ & USART_CR1_FIFOEN) != 0 ? KOVI_USART_FIFO_DEPTH : 1u;
}

// Example with a prescaler divider of 1 and a 48 MHz kernel clock: BRR 417 at 16 samples a bit
// gives (48000000 + 208) / 417 = 115108 baud.
uint32_t Usart::baud() const {
    uint64_t divider = brr_ & 0xFFFFu;
    uint64_t samples_clock = kernel_hz_() / kovi_usart_prescaler_divider(presc_);
    if ((cr1_ & USART_CR1_OVER8) != 0) {
        // 8 samples a bit: BRR[2:0] holds USARTDIV[3:1]; the rate is 2 x clock / USARTDIV.
        divider = (divider & 0xFFF0u) | ((divider & 0x7u) << 1);
        samples_clock *= 2;
    }
    // A zero rate makes start_next_frame leave characters in the FIFO and makes uart_receive drop
    // incoming characters.
    if (divider < 16) {
        return 0;
    }
    // Adding half the divider rounds to the nearest baud instead of truncating.
    return static_cast<uint32_t>((samples_clock + divider / 2) / divider);
}

// The same format drives the tx line and the sampling of received characters.
UartFormat Usart::uart_format() const {
    UartFormat format;
    format.baud = baud();
    const uint32_t word = cr1_ & USART_CR1_M_Msk;
    // The word length counts the parity bit, so a 9-bit word with PCE carries 8 data bits plus
    // parity.
    const uint8_t word_bits = word == USART_CR1_M_7BIT ? 7 : word == USART_CR1_M_9BIT ? 9 : 8;
    const bool parity = (cr1_ & USART_CR1_PCE) != 0;
    format.data_bits = static_cast<uint8_t>(word_bits - (parity ? 1 : 0));
    format.parity = !parity                      ? UartParity::none
                    : (cr1_ & USART_CR1_PS) != 0 ? UartParity::odd
                                                 : UartParity::even;
    const uint32_t stop = cr2_ & USART_CR2_STOP_Msk;
    // Only the 2 and 1.5 settings give two stop bits; every other STOP value, 0.5 included, gives
    // one.
    format.stop_bits = stop == USART_CR2_STOP_2 || stop == USART_CR2_STOP_1_5 ? 2 : 1;
    return format;
}

// Built on each read and on each update_outputs; free places and waiting characters come from the
// deque sizes against the present capacity.
uint32_t Usart::status() const {
    const uint32_t capacity = fifo_capacity();
    const uint32_t free_places = capacity - static_cast<uint32_t>(tx_fifo_.size());
    const uint32_t waiting = static_cast<uint32_t>(rx_fifo_.size());
    uint32_t isr = flags_;
    isr |= free_places > 0 ? USART_ISR_TXFNF : 0;
    isr |= tx_fifo_.empty() ? USART_ISR_TXFE : 0;
    isr |= waiting > 0 ? USART_ISR_RXFNE : 0;
    // Without FIFO mode the capacity is 1, so one waiting character sets RXFNE and RXFF together.
    isr |= waiting == capacity ? USART_ISR_RXFF : 0;
    // Threshold flags exist only in FIFO mode; without it TXFT and RXFT never appear.
    if ((cr1_ & USART_CR1_FIFOEN) != 0) {
        const uint32_t cr3 = cr3_;
        const uint32_t tx_threshold =
            threshold_level((cr3 & USART_CR3_TXFTCFG_Msk) >> USART_CR3_TXFTCFG_Pos);
        const uint32_t rx_threshold =
            threshold_level((cr3 & USART_CR3_RXFTCFG_Msk) >> USART_CR3_RXFTCFG_Pos);
        // Example: TXFTCFG 2 gives a level of 4, so TXFT holds while at least 4 places are free.
        isr |= free_places >= tx_threshold ? USART_ISR_TXFT : 0;
        isr |= waiting >= rx_threshold ? USART_ISR_RXFT : 0;
    }
    isr |= shifting_ ? USART_ISR_BUSY : 0;
    return isr;
}

// The fault text carries the upper-cased name and the decimal offset, for example "USART2: write
// to offset 40 while its bus clock is off".
void Usart::check_clock(size_t offset, bool write) const {
    if (!rcc_.peripheral_clock_enabled(clock_enable_register_, clock_enable_bit_)) {
        std::string upper = name_;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        end_run(
            Outcome::fault,
            1,
            upper + ": " + (write ? "write to" : "read of") + " offset " + std::to_string(offset) +
                " while its bus clock is off"
        );
    }
}

// The clock check comes first, so a read with the clock off faults before any side effect such as
// popping RDR.
uint32_t Usart::read32(size_t offset) {
    check_clock(offset, false);
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kCr3:
        return cr3_;
    case kBrr:
        return brr_;
    case kGtpr:
        return gtpr_;
    case kRtor:
        return rtor_;
    case kIsr:
        // ISR is composed, not stored.
        return status();
    case kRdr:
        return read_rdr();
    case kPresc:
        return presc_;
    default:
        return 0; // RQR, ICR and TDR read as zero
    }
}

// enabled_now is sampled before the switch, so BRR and PRESC follow the UE state from before this
// write.
void Usart::write32(size_t offset, uint32_t value) {
    check_clock(offset, true);
    const bool enabled_now = (cr1_ & USART_CR1_UE) != 0;
    switch (offset) {
    case kCr1:
        write_cr1(value);
        break;
    case kCr2:
        write_cr2(value);
        break;
    case kCr3:
        cr3_ = value;
        break;
    case kBrr:
        // While UE is set the write is dropped and BRR keeps its value; otherwise only the low 16
        // bits are kept.
        brr_ = enabled_now ? brr_ : value & 0xFFFFu;
        break;
    case kGtpr:
        gtpr_ = value & 0xFFFFu;
        break;
    case kRtor:
        rtor_ = value;
        break;
    case kRqr:
        // Flushing the transmit FIFO leaves the character already in the shift register on the
        // line.
        if ((value & USART_RQR_TXFRQ) != 0) {
            tx_fifo_.clear();
        }
        if ((value & USART_RQR_RXFRQ) != 0) {
            rx_fifo_.clear();
        }
        // Clearing ABRF re-arms auto-baud, because uart_receive measures only while ABRF is clear.
        if ((value & USART_RQR_ABRRQ) != 0) {
            flags_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
        }
        break;
    case kIcr:
        flags_ &= ~(value & kClearableFlags);
        break;
    case kTdr:
        // A write to a full FIFO is dropped without a flag. Nine bits are kept, TC drops, and the
        // frame starts at once only if the shifter is idle and TE and UE are set; otherwise it
        // waits in the FIFO.
        if (tx_fifo_.size() < fifo_capacity()) {
            tx_fifo_.push_back(static_cast<uint16_t>(value & 0x1FFu));
            flags_ &= ~USART_ISR_TC;
            start_next_frame(wire::now_ps());
        }
        break;
    case kPresc:
        presc_ = enabled_now ? presc_ : value & USART_PRESC_PRESCALER_Msk;
        break;
    default:
        break;
    }
    update_outputs();
}

// While UE was already set, the word length, parity, oversampling and FIFO mode bits keep their
// old values whatever is written.
void Usart::write_cr1(uint32_t value) {
    const uint32_t before = cr1_;
    if ((before & USART_CR1_UE) != 0) {
        value = (value & ~kCr1FixedWhileEnabled) | (before & kCr1FixedWhileEnabled);
    }
    cr1_ = value;
    // The FIFOs are flushed and flags reset only on a 1-to-0 change of UE, not on every write with
    // UE clear.
    if ((value & USART_CR1_UE) == 0) {
        if ((before & USART_CR1_UE) != 0) {
            disable();
        }
        return;
    }
    // The acknowledge flags drop at once when their enable goes, but they rise only after the
    // delay in acknowledge_later.
    if (!enabled(USART_CR1_TE)) {
        flags_ &= ~USART_ISR_TEACK;
    }
    if (!enabled(USART_CR1_RE)) {
        flags_ &= ~USART_ISR_REACK;
    }
    // Only bits rising in this write restart the delay. Example: CR1 going from 0 to UE|TE
    // schedules TEACK three kernel clock cycles later; rewriting the same value schedules nothing.
    const uint32_t newly = value & ~before;
    if ((newly & (USART_CR1_UE | USART_CR1_TE | USART_CR1_RE)) != 0) {
        acknowledge_later();
    }
    // Characters written to TDR before TE was enabled start here.
    start_next_frame(wire::now_ps());
}

// While UE is set, STOP keeps its old value, and ABRMODE does too if ABREN was already set before
// this write.
void Usart::write_cr2(uint32_t value) {
    const bool enabled_now = (cr1_ & USART_CR1_UE) != 0;
    uint32_t fixed = enabled_now ? USART_CR2_STOP_Msk : 0;
    if (enabled_now && (cr2_ & USART_CR2_ABREN) != 0) {
        fixed |= USART_CR2_ABRMODE_Msk;
    }
    cr2_ = (value & ~fixed) | (cr2_ & fixed);
}

// A new enable cancels any earlier pending acknowledge. The callback checks the enables when it
// fires, so a TE cleared in the meantime gets no TEACK.
void Usart::acknowledge_later() {
    cancel(acknowledge_);
    const Picoseconds delay = wire::periods(kAcknowledgeCycles, kernel_hz_());
    acknowledge_ = wire::schedule_at_ps(wire::now_ps() + delay, [this] {
        acknowledge_ = 0;
        flags_ |= enabled(USART_CR1_TE) ? USART_ISR_TEACK : 0;
        flags_ |= enabled(USART_CR1_RE) ? USART_ISR_REACK : 0;
        update_outputs();
    });
}

void Usart::disable() {
    cancel(acknowledge_);
    acknowledge_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    // A frame still shifting is not cut off: TC stays clear, and on_frame_sent sets it when the
    // frame ends, since the FIFO is then empty.
    flags_ = shifting_ ? 0 : USART_ISR_TC;
}

// Only one frame is on the line at a time; shifting_ keeps this until on_frame_sent clears it.
void Usart::start_next_frame(Picoseconds start) {
    if (shifting_ || tx_fifo_.empty() || !enabled(USART_CR1_TE)) {
        return;
    }
    const UartFormat format = uart_format();
    if (format.baud == 0) {
        return; // no line rate: the characters wait in the FIFO
    }
    // The line format is set only when it differs from the present one.
    if (!(tx_.format() == format)) {
        tx_.set_format(format);
    }
    const uint16_t data = tx_fifo_.front();
    tx_fifo_.pop_front();
    // Pin routing is sampled once per frame at its start.
    tx_.set_driven(pins_.tx_routed());
    tx_.send_from(start, data);
    shifting_ = true;
    // frame_end_ is taken from the line after send_from, so it covers start, data, parity and stop
    // bits at the programmed rate.
    frame_end_ = tx_.idle_at();
    frame_sent_ = wire::schedule_at_ps(frame_end_, [this] { on_frame_sent(); });
}

// Runs at frame_end_. It must clear shifting_ before calling start_next_frame, or the next
// character would never leave.
void Usart::on_frame_sent() {
    frame_sent_ = 0;
    shifting_ = false;
    // The next frame starts at frame_end_, so consecutive frames follow each other without a gap.
    start_next_frame(frame_end_);
    // TC is set only when no frame could be started and the FIFO is empty, which also covers a
    // zero rate or a cleared TE.
    if (!shifting_ && tx_fifo_.empty()) {
        flags_ |= USART_ISR_TC;
    }
    update_outputs();
}

void Usart::uart_receive(const UartCharacter& character) {
    // Characters are dropped silently while RE or UE is off or the pin is not routed: no ORE,
    // nothing stored.
    if (!enabled(USART_CR1_RE) || !pins_.rx_routed()) {
        return;
    }
    // The measurement runs only on the first character after ABREN or an ABRQ request. A failed
    // one discards the character; a successful one writes BRR and then samples the same character
    // at the new rate.
    if ((cr2_ & USART_CR2_ABREN) != 0 && (flags_ & USART_ISR_ABRF) == 0) {
        const bool detected = detect_baud(character);
        flags_ |= USART_ISR_ABRF | (detected ? 0 : USART_ISR_ABRE);
        if (!detected) {
            update_outputs();
            return;
        }
    }
    const UartFormat format = uart_format();
    if (format.baud != 0) {
        const UartReading reading = read_character(format, character);
        if (reading.started) {
            store_received(reading);
        }
    }
    update_outputs();
}

// levels holds the frame's line level bit by bit, index 0 being the start bit. falling_edge_after
// returns the first high-to-low index past from, or 0 when none exists, which then fails the
// measurement.
bool Usart::detect_baud(const UartCharacter& character) {
    const std::vector<bool> levels = frame_levels(character.data, character.format);
    const auto falling_edge_after = [&](size_t from) {
        for (size_t bit = from + 1; bit < levels.size(); ++bit) {
            if (levels[bit - 1] && !levels[bit]) {
                return bit;
            }
        }
        return size_t{0};
    };
    // The measured stretch, in the transmitter's bits, and the bits the mode takes it for.
    size_t measured = 0;
    uint32_t nominal = 0;
    switch (cr2_ & USART_CR2_ABRMODE_Msk) {
    case USART_CR2_ABRMODE_START_BIT:
        while (measured < levels.size() && !levels[measured]) {
            ++measured;
        }
        nominal = 1;
        break;
    case USART_CR2_ABRMODE_FALLING_EDGE:
        // For a 0x55 character the levels run 0, 1, 0, so the falling edge is at index 2, two
        // bits, matching nominal 2.
        measured = falling_edge_after(0);
        nominal = 2;
        break;
    case USART_CR2_ABRMODE_0X7F:
        // For 0x7F, indices 1 to 7 are high and bit 7 is low at index 8, so the edge lands at 8.
        measured = falling_edge_after(0);
        nominal = 8;
        break;
    default: // 0x55: every bit boundary up to bit 7 is an edge
        for (size_t bit = 1; bit <= 8; ++bit) {
            if (bit >= levels.size() || levels[bit] == levels[bit - 1]) {
                return false;
            }
        }
        measured = 8;
        nominal = 8;
        break;
    }
    if (measured == 0) {
        return false;
    }
    // Kernel clock cycles (after the prescaler) over the measured stretch.
    const uint64_t clock = kernel_hz_() / kovi_usart_prescaler_divider(presc_);
    // Example: 48 MHz after the prescaler, sender at 115200, 0x7F mode: cycles = 8 × 48000000 /
    // 115200 = 3333, divider = 3333 / 8 = 416, written to BRR.
    const uint64_t cycles = measured * clock / character.format.baud;
    const bool over8 = (cr1_ & USART_CR1_OVER8) != 0;
    const uint64_t divider = (over8 ? 2 * cycles : cycles) / nominal;
    // The range check applies to the divider after doubling for OVER8.
    if (divider < 16 || divider > 0xFFFF) {
        return false;
    }
    // OVER8 encoding is the reverse of baud(): divider 0x34C is stored as 0x340 | (0xC >> 1) =
    // 0x346, which baud() decodes back to 0x34C.
    brr_ = static_cast<uint32_t>(over8 ? (divider & 0xFFF0u) | ((divider & 0xFu) >> 1) : divider);
    return true;
}

void Usart::store_received(const UartReading& reading) {
    // On overflow the new character is lost and the FIFO is unchanged; error flags are set only
    // for stored characters.
    if (rx_fifo_.size() >= fifo_capacity()) {
        if ((cr3_ & USART_CR3_OVRDIS) == 0) {
            flags_ |= USART_ISR_ORE;
        }
        return;
    }
    rx_fifo_.push_back(reading.data);
    flags_ |= reading.framing_error ? USART_ISR_FE : 0;
    flags_ |= reading.parity_error ? USART_ISR_PE : 0;
    flags_ |= reading.noise && (cr3_ & USART_CR3_ONEBIT) == 0 ? USART_ISR_NE : 0;
}

// An empty FIFO reads as 0 without flags. update_outputs runs here as well, so RXFNE-driven IRQ
// and DMA requests drop as soon as the last character is taken.
uint16_t Usart::read_rdr() {
    if (rx_fifo_.empty()) {
        return 0;
    }
    const uint16_t data = rx_fifo_.front();
    rx_fifo_.pop_front();
    update_outputs();
    return data;
}

// Recomputes all three outputs from scratch; each path that changes flags, FIFOs or enables must
// end by calling it.
void Usart::update_outputs() {
    const uint32_t isr = status();
    const uint32_t cr1 = cr1_;
    const uint32_t cr3 = cr3_;
    const auto when = [](uint32_t enable, uint32_t flags) { return enable != 0 && flags != 0; };
    // ORE raises the line through either RXFNEIE or EIE.
    const bool asserted =
        when(cr1 & USART_CR1_RXFNEIE, isr & (USART_ISR_RXFNE | USART_ISR_ORE)) ||
        when(cr1 & USART_CR1_TCIE, isr & USART_ISR_TC) ||
        when(cr1 & USART_CR1_TXFNFIE, isr & USART_ISR_TXFNF) ||
        when(cr1 & USART_CR1_TXFEIE, isr & USART_ISR_TXFE) ||
        when(cr1 & USART_CR1_PEIE, isr & USART_ISR_PE) ||
        when(cr3 & USART_CR3_EIE, isr & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE)) ||
        when(cr1 & USART_CR1_RXFFIE, isr & USART_ISR_RXFF) ||
        when(cr3 & USART_CR3_RXFTIE, isr & USART_ISR_RXFT) ||
        when(cr3 & USART_CR3_TXFTIE, isr & USART_ISR_TXFT);
    irq_.set(asserted);
    // The transmit request also needs TE and UE, while the receive request depends only on DMAR
    // and a waiting character.
    dma_tx_.set(
        enabled(USART_CR1_TE) && (cr3 & USART_CR3_DMAT) != 0 && (isr & USART_ISR_TXFNF) != 0
    );
    dma_rx_.set((cr3 & USART_CR3_DMAR) != 0 && (isr & USART_ISR_RXFNE) != 0);
}

} // namespace sim
