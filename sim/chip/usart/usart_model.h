#pragma once
// Model of a USART/UART (USART1-3, UART4-5, USART6: one block layout, one model, six instances
// made by the board with their lines, interrupt line, DMA requests and kernel clock).
//
// - UE with TE and RE: the transmitter and receiver report ready (TEACK, REACK) a few kernel
//   clock cycles after they are enabled. Clearing UE stops both, empties the FIFOs and clears
//   the status; a character already on the line finishes.
// - Line rate: the kernel clock over the PRESC divider over BRR, 16 samples a bit, or with
//   OVER8 8 samples a bit (BRR[2:0] holding USARTDIV[3:1]). BRR below 16 stops the line. BRR,
//   PRESC, the word length, parity, oversampling, FIFO mode and the stop bits ignore writes
//   while UE is set, as on the chip; ABRMODE ignores writes while auto-baud runs.
// - Transmission: TDR feeds the transmit FIFO (eight characters with FIFOEN, else one); the
//   shift register takes the next character when the previous one's stop bits end, so each
//   frame takes its real time on the line (start, data, parity, stop bits at the programmed
//   rate). TXFNF, TXFE, TXFT (the free space reaching its threshold) and TC (FIFO empty and the
//   last frame out) follow. 0.5 and 1.5 stop bits go out as 1 and 2.
// - Reception: the board's line hands over each character with the transmitter's format; the
//   receiver samples it at its own rate and format (read_character), so a character sent at
//   another rate arrives as other data or with a framing or parity error. Noise on the line sets
//   NE (unless ONEBIT). A full receive FIFO loses the character and sets ORE (unless OVRDIS).
//   RXFNE, RXFF and RXFT (the FIFO reaching its threshold) follow. ICR clears PE, FE, NE, ORE
//   and TC; RQR flushes either FIFO and restarts auto-baud detection.
// - Auto-baud (ABREN): the first character received is measured from the incoming bit timing in
//   kernel clock cycles, in the mode ABRMODE selects: the start bit's length, falling edge to
//   falling edge (two bits), a 0x7F frame (eight bits to the falling edge of bit 7) or a 0x55
//   frame (eight bits, with an edge at every bit boundary). BRR takes the measured divider and
//   ABRF is set; a frame that does not fit the mode or a divider out of range sets ABRE too.
// - The interrupt line is high while any enabled cause is set (RXFNE and ORE with RXFNEIE, TC,
//   TXFNF, TXFE, PE, FE/NE/ORE with EIE, RXFF, RXFT, TXFT); the DMA requests follow TXFNF with
//   DMAT and RXFNE with DMAR.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "bus.h"
#include "clock_controller_model.h"
#include "core.h"
#include "dma_request.h"
#include "interrupt_line.h"
#include "uart.h"
#include "usart.h"

namespace sim {

/// Where one USART instance sits on the chip.
struct UsartWiring {
    const char* name; // "usart2"
    uint32_t base;
    uint32_t irq_line;
    uint32_t dma_rx;
    uint32_t dma_tx;
    size_t clock_enable_register; // the RCC enable register of its bus clock (offset)
    uint32_t clock_enable_bit;
};

/// Whether the USART's transmit and receive pins are set to their serial function: a pin in
/// another mode leaves the USART off the line.
struct UsartPins {
    std::function<bool()> tx_routed;
    std::function<bool()> rx_routed;
};

class Usart : public BlockModel<KoviUsartRegisters>, public UartReceiver {
  public:
    /// The kernel clock the RCC selects for this instance, in Hz.
    using KernelClock = std::function<uint32_t()>;

    /// `tx` is the line this USART drives, `rx` the one it listens to (the model connects
    /// itself as its receiver); `pins` says when it reaches them. A register access while the
    /// RCC holds its bus clock off ends the run as a fault naming the USART.
    Usart(
        const UsartWiring& wiring,
        const ClockController& rcc,
        KernelClock kernel_hz,
        UsartPins pins,
        UartLine& tx,
        UartLine& rx,
        DmaRequestLines& dma
    );
    ~Usart() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;

    void reset(ResetKind kind);

    const std::string& name() const { return name_; }
    const InterruptLine& irq() const { return irq_; }
    /// The line rate BRR, PRESC and OVER8 give at the present kernel clock, rounded to the
    /// nearest baud; 0 while BRR is below 16.
    uint32_t baud() const;

    // The receiving end of the rx line.
    UartFormat uart_format() const override;
    void uart_receive(const UartCharacter& character) override;

  private:
    void check_clock(size_t offset, bool write) const;
    uint32_t fifo_capacity() const;
    bool enabled(uint32_t cr1_bits) const {
        return (cr1_ & (USART_CR1_UE | cr1_bits)) == (USART_CR1_UE | cr1_bits);
    }
    /// ISR as the firmware reads it: the stored flags with the FIFO levels.
    uint32_t status() const;
    void write_cr1(uint32_t value);
    void write_cr2(uint32_t value);
    void acknowledge_later();
    void disable();
    /// Moves the next waiting character into the shift register; it starts on the line at
    /// `start` (now, or the exact end of the previous frame).
    void start_next_frame(Picoseconds start);
    void on_frame_sent();
    /// Measures the auto-baud character; answers false (ABRE) when it does not fit the mode.
    bool detect_baud(const UartCharacter& character);
    void store_received(const UartReading& reading);
    uint16_t read_rdr();
    void update_outputs();

    std::string name_;
    const ClockController& rcc_;
    size_t clock_enable_register_;
    uint32_t clock_enable_bit_;
    KernelClock kernel_hz_;
    UsartPins pins_;
    UartLine& tx_;
    UartLine& rx_;
    InterruptLine irq_;
    DmaRequest dma_rx_;
    DmaRequest dma_tx_;

    uint32_t cr1_ = 0;
    uint32_t cr2_ = 0;
    uint32_t cr3_ = 0;
    uint32_t brr_ = 0;
    uint32_t gtpr_ = 0;
    uint32_t rtor_ = 0;
    uint32_t presc_ = 0;
    uint32_t flags_ = USART_ISR_TC; // PE, FE, NE, ORE, TC, ABRE, ABRF, TEACK, REACK
    std::deque<uint16_t> tx_fifo_;
    std::deque<uint16_t> rx_fifo_;
    bool shifting_ = false;
    EventId frame_sent_ = 0;
    Picoseconds frame_end_ = 0; // when the frame in the shift register has left the line
    EventId acknowledge_ = 0;
};

} // namespace sim
