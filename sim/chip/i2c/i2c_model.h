#pragma once
// Model of an I2C controller as a master on a board I2C bus (sim::I2cBus).
//
// - TIMINGR and the kernel clock give the bit rate on the line: one SCL period is
//   (SCLL + 1 + SCLH + 1) × (PRESC + 1) kernel clocks plus the controller's synchronisation to
//   the SCL level it reads back, 3 + DNF kernel clocks on each edge. The bus takes the rate at
//   each START.
// - CR2 START sends START and the address (7-bit, or 10-bit with ADD10 and HEAD10R) at the rate;
//   the controller waits for each phase to end on the bus (I2cBus::idle_at), so a device that
//   stretches the clock delays it and one that holds SCL for ever leaves it BUSY for ever.
// - Writing: TXIS asks for each byte while TXDR is empty and bytes remain; a byte written to
//   TXDR while the previous one is still on the line waits there. Reading: each byte lands in
//   RXDR with RXNE; the next one is clocked when RXDR was read (the controller stretches SCL
//   meanwhile); the last byte is not acknowledged.
// - After NBYTES: RELOAD sets TCR (a new NBYTES written to CR2 goes on), AUTOEND sends STOP,
//   otherwise TC waits for a START (repeated START) or STOP in CR2.
// - A missing acknowledge sets NACKF and the controller sends STOP itself; STOP sets STOPF and
//   clears BUSY. ICR clears NACKF and STOPF. Clearing PE resets the state machine and the flags
//   (software reset) and lets go of the lines.
// The system polls the flags: the interrupt enables are kept as written, no interrupt is raised.
// Own addresses (slave mode), SMBus and PEC are not modelled; OAR1/OAR2 keep what is written.

#include <cstdint>
#include <functional>

#include "bus.h"
#include "core.h"
#include "i2c.h"
#include "i2c_registers.h"

namespace sim {

class I2cController : public BlockModel<KoviI2cRegisters> {
  public:
    using KernelClock = std::function<uint32_t()>;

    I2cController(uint32_t base, I2cBus& bus, KernelClock kernel_hz);
    ~I2cController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    /// The SCL rate TIMINGR gives at kernel clock `kernel_hz`, in hertz (rounded).
    static uint32_t scl_rate(uint32_t timingr, uint32_t cr1, uint32_t kernel_hz);

  private:
    enum class Phase { idle, address, transfer, waiting, stopping };

    bool enabled() const { return (cr1_ & I2C_CR1_PE) != 0; }
    uint32_t nbytes() const { return (cr2_ & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos; }
    bool reading() const { return (cr2_ & I2C_CR2_RD_WRN) != 0; }

    void write_cr2(uint32_t value);
    void write_txdr(uint32_t value);
    uint32_t read_rxdr();
    void software_reset();

    void start_transfer();
    void address_done(bool acknowledged);
    /// Starts the next byte in the current direction if one may go now.
    void next_byte();
    void byte_done(bool acknowledged, uint8_t byte);
    void bytes_done();
    void send_stop();
    /// Runs `done` when the bus's last phase ends (never while a device holds the bus).
    void when_idle(std::function<void()> done);

    I2cBus& bus_;
    KernelClock kernel_hz_;
    uint32_t cr1_ = 0;
    uint32_t cr2_ = 0;
    uint32_t isr_ = I2C_ISR_TXE;
    uint32_t timingr_ = 0;
    uint32_t rxdr_ = 0;
    uint32_t txdr_ = 0;
    bool txdr_full_ = false;
    Phase phase_ = Phase::idle;
    uint32_t remaining_ = 0; // bytes of NBYTES not yet started on the line
    bool byte_on_line_ = false;
    EventId event_ = 0;
};

} // namespace sim
