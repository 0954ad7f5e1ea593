#pragma once
// A UART line at byte level: one direction from a transmitter to a receiver.
//
// The transmitter hands the line whole characters; the line delivers each to the receiver when
// its stop bits end, after exactly the character's time at the transmitter's format, and records
// the line's start, data, parity and stop bits on the waveform. A USART model and a board device
// (the co-processor, a test device) each own one end; a board joins two lines for a full-duplex
// link. The receiver has its own format: when it differs from the transmitter's in shape or by
// more than a UART tolerates in baud rate, the character arrives with a framing error, as on the
// device.

#include <cstdint>
#include <deque>
#include <string>

#include "core.h"
#include "line_timing.h"
#include "waveform_recorder.h"

namespace sim {

enum class UartParity : uint8_t { none, even, odd };

struct UartFormat {
    uint32_t baud = 115200;
    uint8_t data_bits = 8; // 7, 8 or 9
    UartParity parity = UartParity::none;
    uint8_t stop_bits = 1; // 1 or 2

    /// Bits on the line for one character: start, data, parity, stop.
    uint32_t frame_bits() const;
    /// A format the line can carry; on false `error` says what is wrong.
    bool valid(std::string* error) const;
    bool operator==(const UartFormat&) const = default;
};

/// Largest baud-rate mismatch a receiver samples through correctly, in per mille (about half a
/// bit over a ten-bit frame, shared between both ends).
inline constexpr uint32_t kUartBaudTolerancePerMille = 25;

class UartReceiver {
  public:
    virtual ~UartReceiver() = default;
    /// The receiving end's own setting.
    virtual UartFormat uart_format() const = 0;
    /// One character, at the end of its first stop bit. `misread`: the receiver's setting does
    /// not match the transmitter's (baud rate, data bits or parity), so it would not have read
    /// the character correctly (a framing or parity error on the device); `data` is still what
    /// was sent.
    virtual void uart_receive(uint16_t data, bool misread) = 0;
};

class UartLine {
  public:
    /// `name`: the line's name on the board ("usart1_tx"), also its signal in waveforms.
    explicit UartLine(std::string name);
    ~UartLine();
    UartLine(const UartLine&) = delete;
    UartLine& operator=(const UartLine&) = delete;

    const std::string& name() const { return name_; }

    /// The transmitter's format. Throws std::invalid_argument for a format no UART sends.
    void set_format(const UartFormat& format);
    const UartFormat& format() const { return format_; }

    void connect(UartReceiver* receiver) { receiver_ = receiver; }

    /// Queues `data` (the low data_bits bits); it goes on the line as soon as the characters
    /// before it are out. Answers when its stop bits end, in picoseconds of virtual time.
    Picoseconds send(uint16_t data);
    /// Characters queued or on the line, not yet delivered.
    size_t pending() const { return in_flight_.size(); }
    /// When the line is idle again.
    Picoseconds idle_at() const { return bits_.cursor(); }

    void record(WaveformRecorder& recorder);

  private:
    struct Character {
        uint16_t data;
        UartFormat format;
        EventId delivery;
    };
    void deliver_first();
    /// Records the character's bits from the line's cursor on.
    void draw(uint16_t data) const;

    std::string name_;
    UartFormat format_;
    UartReceiver* receiver_ = nullptr;
    std::deque<Character> in_flight_;
    wire::PeriodClock bits_; // bit times at the transmitter's baud rate
    WaveSignal wave_;
};

} // namespace sim
