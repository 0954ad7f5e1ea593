#pragma once
// A UART line at byte level: one direction from a transmitter to a receiver.
//
// The transmitter hands the line whole characters; the line delivers each to the receiver when
// its stop bits end, after exactly the character's time at the transmitter's format, and records
// the line's start, data, parity and stop bits on the waveform. A USART model and a board device
// (the co-processor, a test device) each own one end; a board joins two lines for a full-duplex
// link. The receiver has its own format: when it differs from the transmitter's in shape or by
// more than a UART tolerates in baud rate, the character arrives with a framing error, as on the
// device. A receiver that samples like the chip reads the character with read_character(): the
// transmitter's bit stream sampled in the middle of each of the receiver's own bit times.
// A transmitter may send a character with noise on the line (a board device's fault): the
// receiver's samples of a bit disagree, the majority still reads the bit.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core.h"
#include "line_timing.h"
#include "waveform_recorder.h"

namespace sim {

enum class UartParity : uint8_t { none, even, odd };

struct UartFormat {
    uint32_t baud = 115200;
    uint8_t data_bits = 8; // 6, 7, 8 or 9 (6 only with parity: a 7-bit word)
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

/// One character as it went on the line.
struct UartCharacter {
    uint16_t data;     // what the transmitter sent (its low data_bits bits)
    UartFormat format; // the transmitter's format
    bool noise = false;

    /// Whether a receiver set to `receiver` would not read it correctly: its baud rate, data
    /// bits or parity differ from the transmitter's (a framing or parity error on the device).
    /// Only the first stop bit is checked by a receiver, so a different stop-bit count is no
    /// error.
    bool misread_by(const UartFormat& receiver) const;
};

/// The line's levels during one character, one per bit: start (low), data least significant
/// bit first, parity, stop bits (high, the idle level).
std::vector<bool> frame_levels(uint16_t data, const UartFormat& format);

/// What a receiver reads from one character.
struct UartReading {
    /// The start bit was still low at its middle; otherwise the receiver takes the falling
    /// edge for a glitch and goes back to waiting (nothing is received).
    bool started = false;
    uint16_t data = 0;
    bool framing_error = false; // the first stop bit read low
    bool parity_error = false;
    bool noise = false;
};

/// Samples `sent` as a receiver set to `receiver` does: from the start bit's falling edge, in
/// the middle of each of its own bit times, up to its first stop bit. Past the character the
/// line is idle (high).
UartReading read_character(const UartFormat& receiver, const UartCharacter& sent);

class UartReceiver {
  public:
    virtual ~UartReceiver() = default;
    /// The receiving end's own setting.
    virtual UartFormat uart_format() const = 0;
    /// One character, at the end of its first stop bit at the transmitter's format.
    virtual void uart_receive(const UartCharacter& character) = 0;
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
    /// Whether the transmitter's pin is connected to the line (a chip pin in its serial
    /// function). While it is not, characters still take their time at the transmitter, but
    /// the line stays idle: nothing is drawn and nobody receives them.
    void set_driven(bool driven) { driven_ = driven; }

    /// Queues `data` (the low data_bits bits); it goes on the line as soon as the characters
    /// before it are out. Answers when the receiver has it (the end of its first stop bit), in
    /// picoseconds of virtual time. `noise`: the line is disturbed during the character.
    Picoseconds send(uint16_t data, bool noise = false) {
        return send_from(wire::now_ps(), data, noise);
    }
    /// The same for a transmitter that starts the character at `start` (not before the line is
    /// idle): a shift register that takes its next character at the exact end of the previous
    /// one, whenever the event that models it runs.
    Picoseconds send_from(Picoseconds start, uint16_t data, bool noise = false);
    /// Characters queued or on the line, not yet delivered.
    size_t pending() const { return in_flight_.size(); }
    /// When the line is idle again.
    Picoseconds idle_at() const { return bits_.cursor(); }

    void record(WaveformRecorder& recorder);

  private:
    struct Character {
        UartCharacter character;
        EventId delivery;
    };
    void deliver_first();
    /// Records the character's bits from the line's cursor on.
    void draw(uint16_t data) const;

    std::string name_;
    UartFormat format_;
    UartReceiver* receiver_ = nullptr;
    bool driven_ = true;
    std::deque<Character> in_flight_;
    wire::PeriodClock bits_; // bit times at the transmitter's baud rate
    WaveSignal wave_;
};

} // namespace sim
