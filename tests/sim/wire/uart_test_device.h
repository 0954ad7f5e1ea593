#pragma once
// Board devices for UART tests: a device that sends a text on its transmit line, and a receiving
// end that keeps every character with its arrival time.

#include <cstdint>
#include <string>
#include <vector>

#include "uart.h"

namespace wire_test {

/// A device whose transmitter sends a text, one character after another at its format.
class UartTextDevice {
  public:
    UartTextDevice(sim::UartLine& tx, const sim::UartFormat& format) : tx_(tx) {
        tx_.set_format(format);
    }
    /// Queues every character of `text`; answers when the last stop bit ends (picoseconds).
    sim::Picoseconds send(const std::string& text) {
        sim::Picoseconds done = tx_.idle_at();
        for (unsigned char c : text) {
            tx_.send(c);
            done = tx_.idle_at();
        }
        return done;
    }

  private:
    sim::UartLine& tx_;
};

struct ReceivedCharacter {
    uint16_t data;
    bool misread;
    uint64_t at_ns;
};

/// The receiving end of a line (a USART's receiver), set to `format`.
class UartCapture : public sim::UartReceiver {
  public:
    explicit UartCapture(const sim::UartFormat& format) : format_(format) {}
    sim::UartFormat uart_format() const override { return format_; }
    void uart_receive(const sim::UartCharacter& character) override {
        received.push_back({character.data, character.misread_by(format_), sim::now()});
    }
    std::string text() const {
        std::string out;
        for (const ReceivedCharacter& c : received) {
            out.push_back(static_cast<char>(c.data));
        }
        return out;
    }

    std::vector<ReceivedCharacter> received;

  private:
    sim::UartFormat format_;
};

} // namespace wire_test
