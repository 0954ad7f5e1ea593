/*
 * Models an I2C master as a state machine through the phases idle, address, transfer, waiting and
 * stopping, driving an I2cBus and reporting through ISR flags. A START in CR2 sends the address.
 * Each byte is then offered to the bus by next_byte and completed by byte_done once the bus goes
 * idle at its scheduled time, after which bytes_done reloads, stops or waits. Writes to TXDR and
 * CR2, and reads of RXDR, restart a stalled next_byte. At most one bus-idle event is pending, held
 * in event_.
 */
#include "i2c_model.h"

#include <cstddef>

#include "line_timing.h"

namespace sim {
namespace {

constexpr size_t kCr1 = offsetof(KoviI2cRegisters, CR1);
constexpr size_t kCr2 = offsetof(KoviI2cRegisters, CR2);
constexpr size_t kTimingr = offsetof(KoviI2cRegisters, TIMINGR);
constexpr size_t kIsr = offsetof(KoviI2cRegisters, ISR);
constexpr size_t kIcr = offsetof(KoviI2cRegisters, ICR);
constexpr size_t kRxdr = offsetof(KoviI2cRegisters, RXDR);
constexpr size_t kTxdr = offsetof(KoviI2cRegisters, TXDR);

constexpr uint32_t kCr1DnfPos = 8;
constexpr uint32_t kSyncClocks = 3; // SCL synchronisation, per edge the controller waits for
// The only ISR flags an ICR write can clear.
constexpr uint32_t kClearable = I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BERR | I2C_ISR_ARLO;
// CR2 bits the hardware clears itself; the rest keep what software wrote.
constexpr uint32_t kCr2Requests = I2C_CR2_START | I2C_CR2_STOP | I2C_CR2_NACK;

uint32_t field(uint32_t word, uint32_t pos, uint32_t mask) {
    return (word >> pos) & mask;
}

} // namespace

I2cController::I2cController(uint32_t base, I2cBus& bus, KernelClock kernel_hz)
    : BlockModel(base), bus_(bus), kernel_hz_(std::move(kernel_hz)) {
    reset(ResetKind::power_on);
}

I2cController::~I2cController() {
    cancel(event_);
}

void I2cController::reset(ResetKind) {
    // software_reset runs first, while phase_ still tells whether the bus must be abandoned; the
    // registers are zeroed afterwards.
    software_reset();
    cr1_ = 0;
    cr2_ = 0;
    timingr_ = 0;
    clear_registers();
}

void I2cController::software_reset() {
    cancel(event_);
    event_ = 0;
    // Only a transfer in progress has anything on the bus to abandon.
    if (phase_ != Phase::idle) {
        bus_.abandon();
    }
    phase_ = Phase::idle;
    isr_ = I2C_ISR_TXE;
    txdr_full_ = false;
    byte_on_line_ = false;
    remaining_ = 0;
    // Pending requests are dropped, while the configuration bits of CR2 survive a PE clear.
    cr2_ &= ~kCr2Requests;
}

uint32_t I2cController::scl_rate(uint32_t timingr, uint32_t cr1, uint32_t kernel_hz) {
    const uint64_t presc = field(timingr, I2C_TIMINGR_PRESC_Pos, 0xF) + 1;
    const uint64_t scll = field(timingr, I2C_TIMINGR_SCLL_Pos, 0xFF) + 1;
    const uint64_t sclh = field(timingr, I2C_TIMINGR_SCLH_Pos, 0xFF) + 1;
    const uint64_t dnf = field(cr1, kCr1DnfPos, 0xF);
    // Worked example: PRESC 1, SCLL 19, SCLH 15 and DNF 0 give (20 + 16) × 2 + 2 × 3 = 78 kernel
    // clocks per SCL period, so at 16 MHz the rounded rate is 205128 Hz.
    const uint64_t kernel_clocks = (scll + sclh) * presc + 2 * (kSyncClocks + dnf);
    return static_cast<uint32_t>((kernel_hz + kernel_clocks / 2) / kernel_clocks);
}

uint32_t I2cController::read32(size_t offset) {
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kTimingr:
        return timingr_;
    case kIsr:
        return isr_;
    case kIcr:
    case kTxdr:
        return 0;
    case kRxdr:
        return read_rxdr();
    default:
        return BlockModel::read32(offset);
    }
}

void I2cController::write32(size_t offset, uint32_t value) {
    switch (offset) {
    case kCr1: {
        const bool was_enabled = enabled();
        cr1_ = value;
        // Only the transition from enabled to disabled resets; writing CR1 with PE already clear
        // just stores it.
        if (was_enabled && !enabled()) {
            software_reset();
        }
        break;
    }
    case kCr2:
        write_cr2(value);
        break;
    case kTimingr:
        // Written only while the controller is off, as the reference manual requires.
        if (!enabled()) {
            timingr_ = value;
        }
        break;
    case kIsr:
        // TXE may be set by software to flush TXDR; the rest is read-only.
        if ((value & I2C_ISR_TXE) != 0 && !byte_on_line_) {
            txdr_full_ = false;
            isr_ |= I2C_ISR_TXE;
        }
        break;
    case kIcr:
        isr_ &= ~(value & kClearable);
        break;
    case kTxdr:
        write_txdr(value);
        break;
    case kRxdr:
        break;
    default:
        BlockModel::write32(offset, value);
        break;
    }
}

void I2cController::write_cr2(uint32_t value) {
    const uint32_t previous = cr2_;
    // The configuration bits of a running transfer are fixed; NBYTES may change at TCR.
    if (phase_ == Phase::idle || (isr_ & (I2C_ISR_TC | I2C_ISR_TCR)) != 0) {
        // Request bits are carried over from the previous value here and set below only when they
        // are acted on, so a request refused in the current phase never sticks in CR2.
        cr2_ = (value & ~kCr2Requests) | (previous & kCr2Requests);
    }
    if (!enabled()) {
        return;
    }
    // A new non-zero NBYTES written while TCR is set continues the transfer without a new START.
    if ((isr_ & I2C_ISR_TCR) != 0 && nbytes() != 0) {
        isr_ &= ~I2C_ISR_TCR;
        phase_ = Phase::transfer;
        remaining_ = nbytes();
        next_byte();
        return;
    }
    // START is honoured when idle, or as a repeated START after TC; in any other phase it is
    // dropped.
    if ((value & I2C_CR2_START) != 0 && (phase_ == Phase::idle || (isr_ & I2C_ISR_TC) != 0)) {
        cr2_ |= I2C_CR2_START;
        start_transfer();
        return;
    }
    // STOP is honoured only after TC; in any other state it is ignored.
    if ((value & I2C_CR2_STOP) != 0 && (isr_ & I2C_ISR_TC) != 0) {
        cr2_ |= I2C_CR2_STOP;
        send_stop();
    }
}

void I2cController::when_idle(std::function<void()> done) {
    cancel(event_);
    // A held bus leaves event_ at zero, so the controller stays in its phase and stays BUSY until
    // a reset.
    const Picoseconds idle = bus_.idle_at();
    if (idle == I2cDevice::kHoldForever) {
        event_ = 0; // the bus is held: the phase never ends
        return;
    }
    event_ = wire::schedule_at_ps(idle, [this, done = std::move(done)] {
        event_ = 0;
        done();
    });
}

void I2cController::start_transfer() {
    isr_ &= ~(I2C_ISR_TC | I2C_ISR_TCR);
    isr_ |= I2C_ISR_BUSY;
    phase_ = Phase::address;
    // The rate is computed from TIMINGR and the kernel clock at each START, so a changed kernel
    // frequency applies from the next transfer.
    bus_.set_clock(scl_rate(timingr_, cr1_, kernel_hz_()));
    const uint16_t address = static_cast<uint16_t>(cr2_ & I2C_CR2_SADD_Msk);
    bool acknowledged;
    if ((cr2_ & I2C_CR2_ADD10) != 0) {
        acknowledged =
            bus_.start_ten_bit(address, reading(), reading() && (cr2_ & I2C_CR2_HEAD10R) != 0);
    } else {
        // In 7-bit mode SADD holds the address in bits 7:1: SADD 0x90 sends address 0x48.
        acknowledged = bus_.start(static_cast<uint8_t>(address >> 1), reading());
    }
    when_idle([this, acknowledged] { address_done(acknowledged); });
}

void I2cController::address_done(bool acknowledged) {
    cr2_ &= ~I2C_CR2_START;
    if (!acknowledged) {
        isr_ |= I2C_ISR_NACKF;
        send_stop();
        return;
    }
    phase_ = Phase::transfer;
    remaining_ = nbytes();
    // NBYTES 0 completes right after the address, so RELOAD, AUTOEND or TC act at once.
    if (remaining_ == 0) {
        bytes_done();
        return;
    }
    next_byte();
}

void I2cController::next_byte() {
    if (byte_on_line_ || remaining_ == 0) {
        return;
    }
    if (reading()) {
        if ((isr_ & I2C_ISR_RXNE) != 0) {
            return; // SCL stretched until RXDR is read
        }
        // The last byte of a transfer without RELOAD is not acknowledged; with RELOAD more bytes
        // may follow, so it is acknowledged.
        const bool last = remaining_ == 1 && (cr2_ & I2C_CR2_RELOAD) == 0;
        // remaining_ counts bytes not yet started, so it drops as each byte begins, not when it
        // ends.
        --remaining_;
        byte_on_line_ = true;
        const uint8_t byte = bus_.read(!last);
        when_idle([this, byte] { byte_done(true, byte); });
        return;
    }
    if (!txdr_full_) {
        isr_ |= I2C_ISR_TXIS;
        return; // SCL stretched until TXDR is written
    }
    txdr_full_ = false;
    isr_ |= I2C_ISR_TXE;
    --remaining_;
    byte_on_line_ = true;
    // The acknowledge is known from the bus at once, but it is acted on only when the byte's time
    // on the line has passed.
    const bool acknowledged = bus_.write(static_cast<uint8_t>(txdr_));
    if (remaining_ > 0) {
        isr_ |= I2C_ISR_TXIS; // the shift register took the byte: TXDR is free for the next
    }
    when_idle([this, acknowledged] { byte_done(acknowledged, 0); });
}

void I2cController::byte_done(bool acknowledged, uint8_t byte) {
    byte_on_line_ = false;
    if (reading()) {
        rxdr_ = byte;
        isr_ |= I2C_ISR_RXNE;
    } else if (!acknowledged) {
        isr_ |= I2C_ISR_NACKF;
        isr_ &= ~I2C_ISR_TXIS;
        send_stop();
        return;
    }
    if (remaining_ == 0) {
        bytes_done();
        return;
    }
    next_byte();
}

void I2cController::bytes_done() {
    isr_ &= ~I2C_ISR_TXIS;
    if ((cr2_ & I2C_CR2_RELOAD) != 0) {
        // TCR leaves the bus held; only a CR2 write with a non-zero NBYTES resumes it.
        isr_ |= I2C_ISR_TCR;
        phase_ = Phase::waiting;
    } else if ((cr2_ & I2C_CR2_AUTOEND) != 0) {
        send_stop();
    } else {
        isr_ |= I2C_ISR_TC;
        phase_ = Phase::waiting;
    }
}

void I2cController::send_stop() {
    isr_ &= ~I2C_ISR_TC;
    phase_ = Phase::stopping;
    bus_.stop();
    when_idle([this] {
        // The flags settle only when the STOP has finished on the bus.
        isr_ |= I2C_ISR_STOPF;
        isr_ &= ~I2C_ISR_BUSY;
        cr2_ &= ~I2C_CR2_STOP;
        phase_ = Phase::idle;
    });
}

void I2cController::write_txdr(uint32_t value) {
    // TXE clear means a byte already waits in TXDR.
    if ((isr_ & I2C_ISR_TXE) == 0) {
        return; // TXDR still holds a byte: the write is lost, as on the chip
    }
    txdr_ = value & 0xFF;
    txdr_full_ = true;
    isr_ &= ~(I2C_ISR_TXE | I2C_ISR_TXIS);
    // A write transfer stalled on TXIS resumes at once; otherwise the byte waits in TXDR for
    // next_byte.
    if (phase_ == Phase::transfer && !reading()) {
        next_byte();
    }
}

uint32_t I2cController::read_rxdr() {
    const uint32_t byte = rxdr_;
    // Reading RXDR without RXNE returns the previous byte again and clocks nothing.
    if ((isr_ & I2C_ISR_RXNE) != 0) {
        isr_ &= ~I2C_ISR_RXNE;
        if (phase_ == Phase::transfer) {
            next_byte();
        }
    }
    return byte;
}

} // namespace sim
