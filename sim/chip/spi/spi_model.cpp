/*
 * Models an SPI controller as an 8-bit, transmit-only master. Register writes configure it while
 * it is disabled, TXDR stores queue bytes in a transmit FIFO, and CSTART shifts them out one frame
 * at a time. Each frame ends in a scheduled event that starts the next frame while CSTART stays
 * set. A frame goes onto the SpiBus only if the lines are routed when it starts; otherwise only
 * its duration is timed. Status is derived from the sticky flags, the FIFO space and the progress
 * through TSIZE, and update_outputs recomputes the interrupt line and the transmit DMA request
 * after every change.
 */
#include "spi_model.h"

#include <cstddef>
#include <utility>

namespace sim {
namespace {

constexpr size_t kCr1 = offsetof(KoviSpiRegisters, CR1);
constexpr size_t kCr2 = offsetof(KoviSpiRegisters, CR2);
constexpr size_t kCfg1 = offsetof(KoviSpiRegisters, CFG1);
constexpr size_t kCfg2 = offsetof(KoviSpiRegisters, CFG2);
constexpr size_t kIer = offsetof(KoviSpiRegisters, IER);
constexpr size_t kSr = offsetof(KoviSpiRegisters, SR);
constexpr size_t kIfcr = offsetof(KoviSpiRegisters, IFCR);
constexpr size_t kTxdr = offsetof(KoviSpiRegisters, TXDR);
constexpr size_t kRxdr = offsetof(KoviSpiRegisters, RXDR);
constexpr uint32_t kCrcPolyReset = 0x107;

// DSIZE holds the frame length less one, so 7 means 8-bit frames.
constexpr uint32_t kEightBitFrames = 7; // DSIZE: bits less one
constexpr uint64_t kFrameBits = 8;
constexpr uint64_t kPicosecondsPerSecond = 1'000'000'000'000;
/// CFG1 at reset: 8-bit frames and an 8-bit CRC.
constexpr uint32_t kCfg1Reset =
    (kEightBitFrames << SPI_CFG1_DSIZE_Pos) | (7u << SPI_CFG1_CRCSIZE_Pos);
// Sticky flags stay set until cleared through IFCR and can raise the interrupt.
constexpr uint32_t kStickyFlags = SPI_SR_EOT | SPI_SR_TXTF | SPI_SR_MODF;

// For example, field(0x30, 0x30, 4) gives 3.
uint32_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return (value & mask) >> position;
}

} // namespace

SpiController::SpiController(
    const SpiWiring& wiring,
    KernelClock kernel_hz,
    LinesRouted lines_routed,
    SpiBus& bus,
    DmaRequestLines& dma
)
    : BlockModel(wiring.base), name_(wiring.name), kernel_hz_(std::move(kernel_hz)),
      lines_routed_(std::move(lines_routed)), bus_(bus), irq_(wiring.irq_line),
      dma_tx_(dma, wiring.dma_tx) {
    // The power-on reset gives the registers and outputs their reset values before first use.
    reset(ResetKind::power_on);
}

SpiController::~SpiController() {
    cancel(frame_done_event_);
}

void SpiController::reset(ResetKind) {
    cancel(frame_done_event_);
    frame_done_event_ = 0;
    cr1_ = cr2_ = cfg2_ = ier_ = flags_ = 0;
    cfg1_ = kCfg1Reset;
    clear_registers();
    // CRCPOLY's reset value is set after the registers are cleared, so clear_registers does not
    // wipe it.
    block().CRCPOLY.stored = kCrcPolyReset;
    tx_fifo_.clear();
    shifting_ = false;
    frames_loaded_ = frames_done_ = 0;
    update_outputs();
}

uint32_t SpiController::serial_clock_hz() const {
    // MBR 0 divides the kernel clock by 2 and MBR 3 by 16.
    return kernel_hz_() / (2u << field(cfg1_, SPI_CFG1_MBR_Msk, SPI_CFG1_MBR_Pos));
}

uint32_t SpiController::packet_frames() const {
    // The packet is FTHLV + 1 frames.
    return field(cfg1_, SPI_CFG1_FTHLV_Msk, SPI_CFG1_FTHLV_Pos) + 1;
}

uint32_t SpiController::status() const {
    uint32_t sr = flags_;
    // TXP is set while the free FIFO space holds at least one packet.
    if (KOVI_SPI_FIFO_DEPTH - tx_fifo_.size() >= packet_frames()) {
        sr |= SPI_SR_TXP;
    }
    // TXC is set only with nothing queued and nothing on the wire.
    if (tx_fifo_.empty() && !shifting_) {
        sr |= SPI_SR_TXC;
    }
    if (tsize() != 0) {
        // CTSIZE shows the frames still due: TSIZE 10 with 4 done reads 6.
        sr |= (tsize() - frames_done_) << SPI_SR_CTSIZE_Pos;
    }
    return sr;
}

uint32_t SpiController::read32(size_t offset) {
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kCfg1:
        return cfg1_;
    case kCfg2:
        return cfg2_;
    case kIer:
        return ier_;
    case kSr:
        return status();
    case kIfcr:
    case kTxdr:
    case kRxdr:
        return 0; // write-only, or nothing received
    default:
        return *word(offset); // CRC polynomial, autonomous mode, underrun data: kept as written
    }
}

void SpiController::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1:
        write_cr1(value);
        break;
    case kCr2:
        // CR2, CFG1 and CFG2 keep their values while the controller is enabled, so settings change
        // only between runs.
        if (!enabled()) {
            cr2_ = value & SPI_CR2_TSIZE_Msk;
        }
        break;
    case kCfg1:
        if (!enabled()) {
            cfg1_ = value;
        }
        break;
    case kCfg2:
        if (!enabled()) {
            cfg2_ = value;
        }
        break;
    case kIer:
        ier_ = value;
        break;
    case kIfcr:
        flags_ &= ~(value & SPI_IFCR_ALL);
        break;
    case kTxdr:
        // A 32-bit store packs four frames.
        push_frames(value, 4);
        break;
    default:
        *word(offset) = value;
        break;
    }
    update_outputs();
}

void SpiController::write_narrow(size_t offset, uint32_t value, size_t bytes) {
    // A narrow TXDR store packs as many frames as it has bytes; other offsets use the generic
    // handling.
    if (offset == kTxdr) {
        push_frames(value, bytes);
        update_outputs();
        return;
    }
    RegisterModel::write_narrow(offset, value, bytes);
}

void SpiController::refuse(const std::string& setting) const {
    end_run(
        Outcome::fault, 1, name_ + ": " + setting + " is not modelled (this system does not use it)"
    );
}

void SpiController::write_cr1(uint32_t value) {
    if ((value & SPI_CR1_CSUSP) != 0) {
        refuse("suspension (CR1 CSUSP)");
    }
    const bool was_enabled = enabled();
    // CSUSP is never stored.
    cr1_ = value & ~SPI_CR1_CSUSP;
    // enable and disable run only when enabled() changes, not on every CR1 write.
    if (!was_enabled && enabled()) {
        enable();
    } else if (was_enabled && !enabled()) {
        disable();
    }
    // This is checked after enable(), which can clear SPE and CSTART on a mode fault.
    if (enabled() && (cr1_ & SPI_CR1_CSTART) != 0) {
        start_next_frame();
    }
}

void SpiController::enable() {
    if ((cfg2_ & SPI_CFG2_MASTER) == 0) {
        refuse("slave mode (CFG2 MASTER clear)");
    }
    if ((cfg2_ & SPI_CFG2_COMM_Msk) != SPI_CFG2_COMM_TRANSMIT) {
        refuse("reception (CFG2 COMM other than transmit-only)");
    }
    if (field(cfg1_, SPI_CFG1_DSIZE_Msk, SPI_CFG1_DSIZE_Pos) != kEightBitFrames) {
        refuse("a frame other than 8 bits (CFG1 DSIZE)");
    }
    if ((cfg2_ & SPI_CFG2_LSBFRST) != 0) {
        refuse("least significant bit first (CFG2 LSBFRST)");
    }
    if ((cfg2_ & SPI_CFG2_SP_Msk) != 0) {
        refuse("a protocol other than Motorola (CFG2 SP)");
    }
    if ((cfg1_ & (SPI_CFG1_CRCEN | SPI_CFG1_BPASS | SPI_CFG1_RXDMAEN)) != 0) {
        refuse("CRC, the divider bypass or receive DMA (CFG1 CRCEN, BPASS, RXDMAEN)");
    }
    // On a mode fault, SPE, CSTART and MASTER are cleared and MODF is set, and the bus is left
    // unconfigured.
    if ((cfg2_ & SPI_CFG2_SSM) != 0 && (cr1_ & SPI_CR1_SSI) == 0) {
        // The internal select input is asserted: another master would be driving the bus.
        flags_ |= SPI_SR_MODF;
        cr1_ &= ~(SPI_CR1_SPE | SPI_CR1_CSTART);
        cfg2_ &= ~SPI_CFG2_MASTER;
        return;
    }
    // The mode combines CPOL and CPHA: CPOL set with CPHA clear gives mode 2.
    const uint8_t mode =
        ((cfg2_ & SPI_CFG2_CPOL) != 0 ? 2 : 0) | ((cfg2_ & SPI_CFG2_CPHA) != 0 ? 1 : 0);
    bus_.set_clock(serial_clock_hz());
    bus_.set_mode(static_cast<SpiMode>(mode));
    // The counters restart at each enable, so TSIZE counts from that point.
    frames_loaded_ = frames_done_ = 0;
}

// Disabling discards the queued frames and the one in flight without counting them.
void SpiController::disable() {
    cancel(frame_done_event_);
    frame_done_event_ = 0;
    shifting_ = false;
    tx_fifo_.clear();
    cr1_ &= ~SPI_CR1_CSTART;
}

void SpiController::push_frames(uint32_t value, size_t frames) {
    if (!enabled()) {
        return; // the FIFO takes nothing while the controller is off
    }
    if (KOVI_SPI_FIFO_DEPTH - tx_fifo_.size() < frames) {
        end_run(
            Outcome::fault,
            1,
            name_ + ": TXDR written with the transmit FIFO full (wait for TXP before each store)"
        );
    }
    for (size_t frame = 0; frame < frames; ++frame) {
        // Frames come from the lowest byte up: 0x44332211 queues 0x11, 0x22, 0x33 and 0x44.
        tx_fifo_.push_back(static_cast<uint8_t>(value >> (8 * frame)));
        ++frames_loaded_;
    }
    // With CSTART already set, new data starts shifting at once.
    if ((cr1_ & SPI_CR1_CSTART) != 0) {
        start_next_frame();
    }
}

void SpiController::start_next_frame() {
    // Only one frame is in flight at a time.
    if (shifting_ || tx_fifo_.empty()) {
        return;
    }
    const uint8_t frame = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    // Routing is checked once per frame; an unrouted frame is timed but not sent.
    frame_on_bus_ = lines_routed_();
    Picoseconds done_at = 0;
    if (frame_on_bus_) {
        bus_.exchange(frame);
        done_at = bus_.idle_at();
    } else {
        // 8 bits at 1 MHz take 8 × 10^12 / 10^6 = 8,000,000 ps.
        done_at = now_ps() + kFrameBits * kPicosecondsPerSecond / serial_clock_hz();
    }
    frame_done_event_ = schedule_at_ps(done_at, [this] {
        frame_done_event_ = 0;
        on_frame_done();
    });
}

void SpiController::on_frame_done() {
    shifting_ = false;
    frames_sent_ += frame_on_bus_ ? 1 : 0;
    ++frames_done_;
    // Reaching TSIZE sets EOT and TXTF and clears CSTART; with TSIZE 0, shifting continues while
    // the FIFO has data.
    if (tsize() != 0 && frames_done_ == tsize()) {
        flags_ |= SPI_SR_EOT | SPI_SR_TXTF;
        cr1_ &= ~SPI_CR1_CSTART;
    } else if ((cr1_ & SPI_CR1_CSTART) != 0) {
        start_next_frame();
    }
    update_outputs();
}

void SpiController::update_outputs() {
    const uint32_t sr = status();
    irq_.set((sr & ier_ & (SPI_SR_TXP | kStickyFlags)) != 0);
    // The DMA request stops once TSIZE frames are loaded: with TSIZE 10 it drops after the tenth
    // byte even if the FIFO has room.
    const bool wants_frames = tsize() == 0 || frames_loaded_ < tsize();
    dma_tx_.set(
        enabled() && (cfg1_ & SPI_CFG1_TXDMAEN) != 0 && (sr & SPI_SR_TXP) != 0 && wants_frames
    );
}

} // namespace sim
