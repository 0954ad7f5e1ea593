/*
 * Models the OCTOSPI I/O manager as plain register storage gated by its clock, and OCTOSPI1 as a
 * controller that only does indirect writes. Data written to DR enters a byte FIFO.
 * start_next_byte shifts the front byte out on the data lines and schedules on_byte_done after the
 * byte's time at the prescaled clock; on_byte_done counts the byte against DLR and starts the next
 * one. update_outputs recomputes the status flags, the DMA request and the interrupt after each
 * change, from flags_, CR and the FIFO level. Unsupported settings end the run as a fault when
 * data is pushed.
 */
#include "octospi_model.h"

#include <cstddef>

namespace sim {
namespace {

constexpr size_t kCr = offsetof(KoviOctospiRegisters, CR);
constexpr size_t kDcr2 = offsetof(KoviOctospiRegisters, DCR2);
constexpr size_t kSr = offsetof(KoviOctospiRegisters, SR);
constexpr size_t kFcr = offsetof(KoviOctospiRegisters, FCR);
constexpr size_t kDlr = offsetof(KoviOctospiRegisters, DLR);
constexpr size_t kDr = offsetof(KoviOctospiRegisters, DR);
constexpr size_t kCcr = offsetof(KoviOctospiRegisters, CCR);
constexpr size_t kTcr = offsetof(KoviOctospiRegisters, TCR);

// TCF and TEF stay set until cleared through FCR; FTF and BUSY are derived live in status.
constexpr uint32_t kStickyFlags = OCTOSPI_SR_TCF | OCTOSPI_SR_TEF;
constexpr uint32_t kPhaseModes =
    OCTOSPI_CCR_IMODE_Msk | OCTOSPI_CCR_ADMODE_Msk | OCTOSPI_CCR_ABMODE_Msk;
constexpr uint64_t kPicosecondsPerSecond = 1'000'000'000'000ull;

uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

} // namespace

OctospiIoManager::OctospiIoManager(ClockGate clock_on)
    : BlockModel(KOVI_OCTOSPIM_BASE), clock_on_(std::move(clock_on)) {}

void OctospiIoManager::reset(ResetKind) {
    clear_registers();
}

void OctospiIoManager::check_clock(size_t offset, bool write) const {
    if (!clock_on_()) {
        end_run(
            Outcome::fault,
            1,
            std::string("OCTOSPIM: ") + (write ? "write to" : "read of") + " offset " +
                std::to_string(offset) + " with its clock off"
        );
    }
}

uint32_t OctospiIoManager::read32(size_t offset) {
    check_clock(offset, false);
    return *word(offset);
}

void OctospiIoManager::write32(size_t offset, uint32_t value) {
    check_clock(offset, true);
    *word(offset) = value;
}

Octospi::Octospi(
    KernelClock kernel_hz,
    ClockGate clock_on,
    ClockGate lines_routed,
    OctospiLines lines,
    DmaRequestLines& dma
)
    : BlockModel(KOVI_OCTOSPI1_BASE), kernel_hz_(std::move(kernel_hz)),
      clock_on_(std::move(clock_on)), lines_routed_(std::move(lines_routed)),
      lines_(std::move(lines)), irq_(KOVI_OCTOSPI1_IRQ_LINE), dma_(dma, KOVI_OCTOSPI1_DMA_REQUEST) {
    reset(ResetKind::power_on);
}

Octospi::~Octospi() {
    cancel(byte_done_event_);
}

void Octospi::reset(ResetKind) {
    cancel(byte_done_event_);
    byte_done_event_ = 0;
    clear_registers();
    cr_ = flags_ = 0;
    fifo_.clear();
    shifting_ = false;
    transfer_bytes_ = 0;
    if (lines_active_) {
        lines_active_ = false;
        lines_.idle();
    }
    update_outputs();
}

uint32_t Octospi::clock_hz() const {
    const uint32_t prescaler =
        field(block().DCR2.stored, OCTOSPI_DCR2_PRESCALER_Msk, OCTOSPI_DCR2_PRESCALER_Pos);
    // A PRESCALER field of 3 divides the kernel clock by 4.
    return kernel_hz_() / (prescaler + 1);
}

uint32_t Octospi::data_lines() const {
    const uint32_t mode = field(block().CCR.stored, OCTOSPI_CCR_DMODE_Msk, OCTOSPI_CCR_DMODE_Pos);
    // DMODE 1, 2, 3 and 4 give 1, 2, 4 and 8 lines; 0 means no data phase.
    return mode == 0 ? 0 : 1u << (mode - 1);
}

uint32_t Octospi::status() const {
    uint32_t sr = flags_;
    const uint32_t threshold = field(cr_, OCTOSPI_CR_FTHRES_Msk, OCTOSPI_CR_FTHRES_Pos) + 1;
    // FTF means the FIFO has room for FTHRES + 1 bytes: with the field at 3, four free bytes set
    // it.
    if (enabled() && KOVI_OCTOSPI_FIFO_SIZE - fifo_.size() >= threshold) {
        sr |= OCTOSPI_SR_FTF;
    }
    if (!fifo_.empty() || shifting_) {
        sr |= OCTOSPI_SR_BUSY;
    }
    // FLEVEL counts the bytes still queued, not the one being shifted.
    sr |= static_cast<uint32_t>(fifo_.size()) << OCTOSPI_SR_FLEVEL_Pos;
    return sr;
}

void Octospi::check_clock(size_t offset, bool write) const {
    if (!clock_on_()) {
        end_run(
            Outcome::fault,
            1,
            std::string("OCTOSPI1: ") + (write ? "write to" : "read of") + " offset " +
                std::to_string(offset) + " with its clock off"
        );
    }
}

void Octospi::refuse(const std::string& setting) const {
    end_run(
        Outcome::fault, 1, "OCTOSPI1: " + setting + " is not modelled (this system does not use it)"
    );
}

void Octospi::check_settings() const {
    // These checks run on every DR push, so the settings are checked again each time data arrives.
    if ((cr_ & OCTOSPI_CR_FMODE_Msk) != OCTOSPI_CR_FMODE_INDIRECT_WRITE) {
        refuse("a functional mode other than indirect write (CR FMODE)");
    }
    if ((cr_ & OCTOSPI_CR_DQM) != 0) {
        refuse("dual-quad mode (CR DQM)");
    }
    const uint32_t ccr = block().CCR.stored;
    if ((ccr & kPhaseModes) != 0 || (block().TCR.stored & OCTOSPI_TCR_DCYC_Msk) != 0) {
        refuse("an instruction, address, alternate-byte or dummy phase (CCR, TCR)");
    }
    if ((ccr & OCTOSPI_CCR_DDTR) != 0) {
        refuse("double transfer rate (CCR DDTR)");
    }
    if (data_lines() == 0) {
        refuse("a write without a data phase (CCR DMODE 0)");
    }
}

uint32_t Octospi::read32(size_t offset) {
    check_clock(offset, false);
    switch (offset) {
    case kCr:
        return cr_;
    case kSr:
        return status();
    case kFcr:
    case kDr:
        return 0; // write-only, or nothing read in this mode
    default:
        return *word(offset);
    }
}

void Octospi::write32(size_t offset, uint32_t value) {
    write_narrow(offset, value, 4);
}

// bytes is the access width; a 32-bit write pushes four bytes.
void Octospi::write_narrow(size_t offset, uint32_t value, size_t bytes) {
    check_clock(offset, true);
    switch (offset) {
    case kCr:
        write_cr(value);
        break;
    case kFcr:
        flags_ &= ~(value & kStickyFlags);
        update_outputs();
        break;
    case kDr:
        push(value, bytes);
        break;
    case kSr:
        break; // read-only
    case kDcr2:
    case kDlr:
    case kCcr:
    case kTcr:
    default:
        // Writes to DCR2, DLR, CCR, TCR and every other stored register are dropped while a byte
        // is shifting.
        if (shifting_) {
            break; // the configuration registers are locked while busy
        }
        *word(offset) = value;
        break;
    }
}

void Octospi::write_cr(uint32_t value) {
    // ABORT is acted on before CR is stored and is never kept in it, so it reads back clear.
    if ((value & OCTOSPI_CR_ABORT) != 0) {
        stop_transfer();
    }
    const bool was_enabled = enabled();
    cr_ = value & ~OCTOSPI_CR_ABORT;
    // Clearing EN also discards the FIFO and any byte in flight.
    if (was_enabled && !enabled()) {
        stop_transfer();
    }
    update_outputs();
}

void Octospi::push(uint32_t value, size_t bytes) {
    if (!enabled()) {
        // Data written while the controller is disabled is dropped without a fault.
        return; // the FIFO only fills while the controller is enabled
    }
    check_settings();
    if (fifo_.size() + bytes > KOVI_OCTOSPI_FIFO_SIZE) {
        end_run(Outcome::fault, 1, "OCTOSPI1: data register written with the FIFO full");
    }
    for (size_t index = 0; index < bytes; ++index) {
        // Least significant byte first: 0x44332211 queues 0x11, 0x22, 0x33, 0x44.
        fifo_.push_back(static_cast<uint8_t>(value >> (8 * index)));
    }
    // Only an idle controller starts at once; otherwise on_byte_done picks up the new bytes in
    // order.
    if (!shifting_) {
        start_next_byte();
    }
    update_outputs();
}

void Octospi::start_next_byte() {
    if (fifo_.empty()) {
        shifting_ = false;
        if (lines_active_) {
            lines_active_ = false; // the clock stops and the pull-downs take the lines low
            lines_.idle();
        }
        return;
    }
    shifting_ = true;
    const uint8_t byte = fifo_.front();
    fifo_.pop_front();
    const uint32_t lines = data_lines();
    // Four lines take two clocks per byte, one line takes eight.
    const uint32_t clocks = 8 / lines;
    // Without routing, the byte still takes its time and counts toward DLR, but no line moves.
    if (lines_routed_()) {
        lines_active_ = true;
        const uint32_t mask = (1u << lines) - 1;
        for (uint32_t clock = 0; clock < clocks; ++clock) {
            lines_.clock(static_cast<uint8_t>((byte >> (8 - lines * (clock + 1))) & mask));
        }
    }
    // At 50 MHz, two clocks last 2 × 10^12 / 5 × 10^7 = 40000 ps.
    const Picoseconds duration = clocks * kPicosecondsPerSecond / clock_hz();
    byte_done_event_ = schedule_at_ps(now_ps() + duration, [this] { on_byte_done(); });
}

void Octospi::on_byte_done() {
    byte_done_event_ = 0;
    ++bytes_sent_;
    ++transfer_bytes_;
    const uint32_t dlr = block().DLR.stored;
    // DLR holds the byte count minus one, so DLR 3 sets TCF after the fourth byte. bytes_sent_
    // keeps counting across transfers.
    if (dlr != OCTOSPI_DLR_UNDEFINED && transfer_bytes_ == uint64_t{dlr} + 1) {
        flags_ |= OCTOSPI_SR_TCF;
        // Bytes queued beyond the transfer's length are discarded rather than starting another
        // transfer.
        fifo_.clear();
        transfer_bytes_ = 0;
    }
    start_next_byte();
    update_outputs();
}

void Octospi::stop_transfer() {
    cancel(byte_done_event_);
    byte_done_event_ = 0;
    fifo_.clear();
    shifting_ = false;
    transfer_bytes_ = 0;
    if (lines_active_) {
        lines_active_ = false;
        lines_.idle();
    }
}

void Octospi::update_outputs() {
    const uint32_t sr = status();
    // The DMA request follows FTF, so DMA is asked for data whenever the FIFO has room for a
    // threshold's worth.
    dma_.set(enabled() && (cr_ & OCTOSPI_CR_DMAEN) != 0 && (sr & OCTOSPI_SR_FTF) != 0);
    const bool interrupt = ((sr & OCTOSPI_SR_TCF) != 0 && (cr_ & OCTOSPI_CR_TCIE) != 0) ||
                           ((sr & OCTOSPI_SR_FTF) != 0 && (cr_ & OCTOSPI_CR_FTIE) != 0) ||
                           ((sr & OCTOSPI_SR_TEF) != 0 && (cr_ & OCTOSPI_CR_TEIE) != 0);
    irq_.set(interrupt);
}

} // namespace sim
