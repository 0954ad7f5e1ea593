#pragma once
// Model of the SD/MMC host interface (SDMMC1) driving the board's SD bus.
//
// Command path: a write of CMDR with CPSMEN sends the command with ARGR on the bus; once the
// card's response (and any busy time it then holds DAT0 for) is over on the wires, the response
// registers hold it and CMDREND is set, or CMDSENT for a command without response, CTIMEOUT
// when the card does not answer, CCRCFAIL when the response does not match the expected type
// (an R3 answer to a command expecting a CRC, a short answer where a long one was expected).
//
// Data path: set up with DTIMER, DLENR, DCTRL (block size and direction) and, for the internal
// DMA, IDMABASER and IDMACTRLR; the transfer starts after the response of a command sent with
// CMDTRANS (or at once when DCTRL is written with DTEN). Blocks move one at a time at the bus
// clock and width, each at the time it is over on the wires: received blocks are written to
// memory through the bus matrix (IDMA) or queued in the FIFO, sent blocks are read from memory
// or taken from the FIFO. Each block sets DBCKEND, the last DATAEND; a data CRC error sets
// DCRCFAIL, a card that sends nothing DTIMEOUT after DTIMER bus clock periods, a FIFO that
// runs over (without hardware flow control) RXOVERR or runs dry TXUNDERR, a DMA access the bus
// matrix refuses IDMATE; any of them ends the transfer. A command sent with CMDSTOP during a
// transfer aborts it (DABORT).
//
// STAR's static flags stay until written 1 in ICR; the interrupt line is high while any flag
// enabled in MASKR is set. The bus clock is the kernel clock / (2 × CLKDIV), the kernel clock
// itself with CLKDIV 0; a bus clock above 50 MHz, an 8-bit bus or DDR, which this board's card
// slot does not offer, end the run with "fault".

#include <cstdint>
#include <deque>
#include <functional>

#include "bus.h"
#include "bus_matrix.h"
#include "core.h"
#include "interrupt_line.h"
#include "sd_bus.h"
#include "sdmmc_host.h"

namespace sim {

class SdmmcHost : public BlockModel<KoviSdmmcRegisters> {
  public:
    /// The FIFO's depth in words; with hardware flow control the bus clock stops while it is full.
    static constexpr size_t kFifoWords = 16;

    SdmmcHost(
        uint32_t base,
        uint32_t irq_line,
        SdBus& bus,
        BusMatrix& memory,
        std::function<uint32_t()> kernel_clock_hz
    );
    ~SdmmcHost() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    uintptr_t read_address(size_t offset) override;
    void write_address(size_t offset, uintptr_t value) override;

    void reset(ResetKind kind);
    const InterruptLine& irq() const { return irq_; }

  private:
    struct Transfer {
        bool receive = false;
        bool dma = false;
        uint32_t block_size = 0;
        uint32_t remaining = 0;
        uintptr_t address = 0;
    };

    bool powered() const;
    uint32_t bus_clock_hz() const;
    /// Sets the bus's clock and width from CLKCR.
    void configure_bus();
    uint32_t status() const;
    void update_line();
    void start_command(uint32_t command);
    void finish_command(uint32_t command, const SdResponse& response);
    void start_data();
    void next_block();
    void receive_block(std::span<const uint8_t> block, SdDataResult result);
    void after_sent_block(SdDataResult result);
    /// Ends the transfer with `flags` (DATAEND, or the error that stopped it).
    void end_data(uint32_t flags);
    void stop_all();

    SdBus& bus_;
    BusMatrix& memory_;
    std::function<uint32_t()> kernel_clock_hz_;
    InterruptLine irq_;

    uint32_t power_ = 0;
    uint32_t clkcr_ = 0;
    uint32_t argument_ = 0;
    uint32_t command_ = 0;
    uint32_t response_command_ = 0;
    std::array<uint32_t, 4> response_{};
    uint32_t data_timer_ = 0;
    uint32_t data_length_ = 0;
    uint32_t data_control_ = 0;
    uint32_t data_count_ = 0;
    uint32_t flags_ = 0; // the static flags of STAR
    uint32_t mask_ = 0;
    uint32_t idma_control_ = 0;
    uint32_t idma_buffer_size_ = 0;
    uintptr_t idma_base_ = 0;
    std::deque<uint32_t> fifo_;

    bool command_active_ = false;
    bool data_active_ = false;
    Transfer transfer_;
    EventId command_event_ = 0;
    EventId data_event_ = 0;
    Picoseconds data_due_ = 0; // when the data event now running fell due
};

} // namespace sim
