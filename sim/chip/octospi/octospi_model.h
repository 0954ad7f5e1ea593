#pragma once
// Model of OCTOSPI1 as this system uses it, with its I/O manager: indirect-write mode with a data
// phase alone, on one, two, four or eight data lines.
//
// - Data: DR feeds a 32-byte FIFO (a byte store one byte, a word store four, lowest first). While
//   the FIFO holds data the controller shifts it out, most significant bits first, 8 / lines clocks
//   a byte at the kernel clock over PRESCALER + 1; each clock's line levels (bit n: data line n)
//   reach the board's device, when the I/O manager's port 1 runs its clock (PCR1 CLKEN) and the
//   board's pins carry the lines. When the FIFO runs dry the clock stops and the lines return low
//   (the board's pull-downs): the device is told the lines went idle.
// - Length: DLR + 1 bytes, after which TCF is set and BUSY clears; DLR all ones (undefined) goes on
//   for as long as data comes. ABORT, or clearing EN, empties the FIFO and ends the transfer.
// - Flags: FTF while the FIFO has at least FTHRES + 1 free bytes; the DMA request is active while
//   DMAEN and FTF hold; the interrupt line is high while TCF, FTF or TEF is set with its enable.
// - A register access while the clock controller holds the block's clock off ends the run as a
//   fault, as does a store into a full FIFO (the chip holds such a store on the bus until a byte
//   leaves; this system writes only with room, so a full FIFO means a firmware fault).
//
// Refused with a fault naming the setting (this system does not use it): a functional mode other
// than indirect write, instruction, address, alternate-byte and dummy phases, double transfer rate,
// dual-quad mode and a write with no data phase.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "bus.h"
#include "core.h"
#include "dma_request.h"
#include "interrupt_line.h"
#include "octospi.h"

namespace sim {

/// The device on the controller's lines.
struct OctospiLines {
    /// One clock's levels of the data lines (bit n: line n).
    std::function<void(uint8_t levels)> clock;
    /// The clock stopped and the lines returned low.
    std::function<void()> idle;
};

/// The I/O manager: it routes OCTOSPI1 to port 1 and runs the port's clock.
class OctospiIoManager : public BlockModel<KoviOctospimRegisters> {
  public:
    using ClockGate = std::function<bool()>;

    explicit OctospiIoManager(ClockGate clock_on);
    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);
    bool port1_clock_enabled() const { return (block().PCR1.stored & OCTOSPIM_PCR_CLKEN) != 0; }

  private:
    void check_clock(size_t offset, bool write) const;
    ClockGate clock_on_;
};

class Octospi : public BlockModel<KoviOctospiRegisters> {
  public:
    using KernelClock = std::function<uint32_t()>;
    using ClockGate = std::function<bool()>;

    /// `lines_routed`: the pins carry the controller's lines to the board.
    Octospi(
        KernelClock kernel_hz,
        ClockGate clock_on,
        ClockGate lines_routed,
        OctospiLines lines,
        DmaRequestLines& dma
    );
    ~Octospi() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void write_narrow(size_t offset, uint32_t value, size_t bytes) override;
    void reset(ResetKind kind);

    const InterruptLine& irq() const { return irq_; }
    /// The serial clock the present settings give, in Hz.
    uint32_t clock_hz() const;
    /// Bytes that went out on the lines (or would have, with the lines unrouted) since reset.
    uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    bool enabled() const { return (cr_ & OCTOSPI_CR_EN) != 0; }
    uint32_t data_lines() const;
    uint32_t status() const;
    void check_clock(size_t offset, bool write) const;
    void refuse(const std::string& setting) const;
    void check_settings() const;
    void write_cr(uint32_t value);
    void push(uint32_t value, size_t bytes);
    void start_next_byte();
    void on_byte_done();
    void stop_transfer();
    void update_outputs();

    KernelClock kernel_hz_;
    ClockGate clock_on_;
    ClockGate lines_routed_;
    OctospiLines lines_;
    InterruptLine irq_;
    DmaRequest dma_;

    uint32_t cr_ = 0;
    uint32_t flags_ = 0; // TCF, TEF: sticky until FCR
    std::deque<uint8_t> fifo_;
    bool shifting_ = false;
    bool lines_active_ = false;
    uint64_t transfer_bytes_ = 0;
    uint64_t bytes_sent_ = 0;
    EventId byte_done_event_ = 0;
};

} // namespace sim
