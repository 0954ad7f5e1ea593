#pragma once
// Model of UCPD1 as a USB Type-C sink port with its USB Power Delivery PHY.
//
// - Type-C: with UCPDEN, ANAMODE (sink) and a line's CCENABLE bit, TYPEC_VSTATE_CCx shows the
//   Rp level the partner presents on that line (0 none, 1 default USB, 2 1.5 A, 3 3.0 A), and
//   TYPECEVTx is set a debounce time after that state changes; enabling a line's detector
//   reports its first state the same way.
// - Reception, with PHYRXEN, on the line PHYCCSEL selects, of the ordered sets RXORDSETEN
//   enables: a hard reset sets RXHRSTDET; a frame sets RXORDDET (type in RX_ORDSET) when its
//   ordered set is over, its payload bytes come through RXDR (RXNE, the receive DMA request
//   with RXDMAEN), and RXMSGEND (with RXERR for a bad CRC) follows when the frame is over.
//   Bytes still unread when the next one arrives set RXOVR.
// - Transmission: TXSEND sends TX_PAYSZ bytes taken through TXDR (TXIS, the transmit DMA
//   request with TXDMAEN) after the ordered set TX_ORDSET; TXMSGSENT when it is over on the
//   line. A frame started while the partner's frame is on the line is discarded (TXMSGDISC).
//   TXHRST sends a hard reset (HRSTSENT).
// - The interrupt line is high while a flag is set with its IMR bit.
//
// Frames take their time on the line at the bit rate the registers give (the kernel clock over
// the prescaler, twice the half-bit divider): preamble, ordered set, 4b5b payload and CRC, EOP.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "bus.h"
#include "core.h"
#include "dma_request.h"
#include "interrupt_line.h"
#include "ucpd.h" // the register block
#include "waveform_recorder.h"

namespace sim {

/// One frame on a CC line.
struct PdFrame {
    bool hard_reset = false;
    uint8_t ordered_set_type = 0; // 0 SOP, 1 SOP', 2 SOP''
    std::vector<uint8_t> payload; // header first
    bool crc_ok = true;
};

/// Line time of `frame` at `bit_rate_hz`: preamble (64 bits), ordered set (20), payload and
/// CRC-32 in 4b5b (10 bits a byte), EOP (5); a hard reset is the preamble and its ordered set.
Nanoseconds pd_frame_time_ns(const PdFrame& frame, uint32_t bit_rate_hz);

/// The bits of `frame` on the line in the order they are sent: preamble, ordered set, the
/// payload and its CRC-32 in 4b5b symbols (low nibble first), EOP; each symbol lowest bit first.
std::vector<bool> pd_line_bits(const PdFrame& frame);

/// What sits at the other end of the cable.
class UcpdPartner {
  public:
    virtual ~UcpdPartner() = default;
    /// The Rp level the partner presents on CC line 1 or 2.
    virtual uint8_t cc_level(unsigned line) const = 0;
    /// A frame from the chip, once it is over on `line`.
    virtual void receive(const PdFrame& frame, unsigned line) = 0;
};

class Ucpd : public BlockModel<KoviUcpdRegisters> {
  public:
    /// The 16 MHz kernel clock the system leaves selected.
    static constexpr uint32_t kKernelHz = 16'000'000;
    /// Type-C detector debounce.
    static constexpr Nanoseconds kTypecDebounceNs = 120'000;

    Ucpd(DmaRequestLines& dma);
    ~Ucpd() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void write_narrow(size_t offset, uint32_t value, size_t bytes) override;
    void reset(ResetKind kind);

    const InterruptLine& irq() const { return irq_; }

    /// The partner's side of the cable (null: nothing plugged in).
    void attach(UcpdPartner* partner);
    /// The partner changed its Rp levels.
    void cc_changed();
    /// The partner puts `frame` on `line` now; the chip hears it when it is over.
    void send_from_partner(const PdFrame& frame, unsigned line);

    /// The PHY's bit rate from the registers (Hz).
    uint32_t bit_rate_hz() const;

    /// Records both CC lines (group "ucpd": "ucpd_cc1", "ucpd_cc2") as biphase mark coded
    /// frames, what either end sends.
    void record(WaveformRecorder& recorder);

  private:
    bool enabled() const;
    uint8_t line_level(unsigned line) const;
    uint32_t status() const;
    void write_cr(uint32_t value);
    void write_cfg1(uint32_t value);
    void schedule_typec_check();
    void typec_check();
    void frame_received(const PdFrame& frame, unsigned line);
    void rx_byte_time();
    void start_transmit();
    void transmit_collected();
    void update_outputs();
    /// Puts `frame` on CC `line` from now, at `bit_rate_hz`.
    void draw(const PdFrame& frame, unsigned line, uint32_t bit_rate_hz);

    InterruptLine irq_;
    DmaRequest dma_tx_;
    DmaRequest dma_rx_;
    UcpdPartner* partner_ = nullptr;
    WaveSignal cc_wave_[2];

    uint32_t cfg1_ = 0;
    uint32_t cr_ = 0;
    uint32_t imr_ = 0;
    uint32_t flags_ = 0;
    uint8_t vstate_[2] = {};
    bool vstate_reported_[2] = {};
    EventId typec_event_ = 0;

    std::deque<uint8_t> rx_fifo_;
    std::vector<uint8_t> rx_pending_;
    size_t rx_next_ = 0;
    bool rx_crc_ok_ = true;
    EventId rx_event_ = 0;
    Nanoseconds line_busy_until_ = 0;

    bool tx_collecting_ = false;
    std::vector<uint8_t> tx_bytes_;
    uint32_t tx_size_ = 0;
    EventId tx_event_ = 0;
};

} // namespace sim
