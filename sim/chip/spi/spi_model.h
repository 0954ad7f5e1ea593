#pragma once
// Model of an SPI controller as a transmitting master on one of the board's SPI buses.
//
// - Settings: CFG1 and CFG2 ignore writes while SPE is set, as on the chip. Enabling (SPE) puts
//   the bus's clock line at its idle level and its rate at the kernel clock over 2 << MBR.
//   A master with software chip select (SSM) and SSI low sees its own select asserted: mode fault
//   (MODF set, SPE and MASTER cleared).
// - Transmission: TXDR feeds a 16-frame FIFO, one frame per byte stored; a half-word store
//   packs two frames and a word store four, lowest byte first (data packing). A store with too
//   little room in the FIFO is a firmware fault (the chip drops it). CSTART starts the session:
//   each frame goes out on the bus when the previous one's clocks end, so a frame takes eight
//   periods of the serial clock. The device selected by its chip-select pin (a GPIO the firmware
//   drives) hears every byte.
// - Flags: TXP while the FIFO has room for a packet (FTHLV + 1 frames); TXC while the FIFO is
//   empty and no frame is on the wire; with TSIZE n EOT and TXTF follow the n-th frame and the
//   session ends (CSTART clears; CTSIZE counts down). IFCR clears EOT, TXTF and MODF. The
//   interrupt line is high while a flag is set with its IER bit; the transmit DMA request is
//   active while TXDMAEN and TXP hold (and, with TSIZE n, fewer than n frames were loaded).
// - Clearing SPE ends the session and empties the FIFO.
// - Pins: a frame reaches the bus only while the clock and data pins are in the controller's
//   alternate function; otherwise its clocks run inside the controller alone (flags, interrupt
//   and DMA as usual) and no device hears it.
//
// Refused with a fault naming the setting (this system does not use it): slave mode, reception
// (COMM other than transmit-only), frames other than 8 bits, least significant bit first, the
// TI protocol, CRC, the clock divider bypass, suspension and receive DMA.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "bus.h"
#include "core.h"
#include "dma_request.h"
#include "interrupt_line.h"
#include "spi.h"            // the board's SPI bus
#include "spi_controller.h" // the register block

namespace sim {

/// Where one SPI instance sits on the chip.
struct SpiWiring {
    const char* name; // "spi1"
    uint32_t base;
    uint32_t irq_line;
    uint32_t dma_tx;
};

class SpiController : public BlockModel<KoviSpiRegisters> {
  public:
    /// The kernel clock the RCC selects for this instance, in Hz.
    using KernelClock = std::function<uint32_t()>;
    /// Whether the clock and data pins are set to this controller's alternate function.
    using LinesRouted = std::function<bool()>;

    SpiController(
        const SpiWiring& wiring,
        KernelClock kernel_hz,
        LinesRouted lines_routed,
        SpiBus& bus,
        DmaRequestLines& dma
    );
    ~SpiController() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void write_narrow(size_t offset, uint32_t value, size_t bytes) override;

    void reset(ResetKind kind);

    const InterruptLine& irq() const { return irq_; }
    /// The serial clock the present settings give, in Hz.
    uint32_t serial_clock_hz() const;
    /// Frames that went out on the bus (with the pins in their function).
    uint64_t frames_sent() const { return frames_sent_; }

  private:
    bool enabled() const { return (cr1_ & SPI_CR1_SPE) != 0; }
    uint32_t tsize() const { return cr2_ & SPI_CR2_TSIZE_Msk; }
    uint32_t packet_frames() const;
    uint32_t status() const;
    void write_cr1(uint32_t value);
    void enable();
    void disable();
    void refuse(const std::string& setting) const;
    void push_frames(uint32_t value, size_t frames);
    void start_next_frame();
    void on_frame_done();
    void update_outputs();

    std::string name_;
    KernelClock kernel_hz_;
    LinesRouted lines_routed_;
    SpiBus& bus_;
    InterruptLine irq_;
    DmaRequest dma_tx_;

    uint32_t cr1_ = 0;
    uint32_t cr2_ = 0;
    uint32_t cfg1_ = 0;
    uint32_t cfg2_ = 0;
    uint32_t ier_ = 0;
    uint32_t flags_ = 0; // EOT, TXTF, MODF: sticky until IFCR
    std::deque<uint8_t> tx_fifo_;
    bool shifting_ = false;
    bool frame_on_bus_ = false;  // the frame being shifted reached the bus
    uint32_t frames_loaded_ = 0; // in this session, for TSIZE
    uint32_t frames_done_ = 0;   // in this session, for TSIZE
    uint64_t frames_sent_ = 0;
    EventId frame_done_event_ = 0;
};

} // namespace sim
