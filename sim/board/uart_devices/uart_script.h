#pragma once
// A scripted device on a UART pair, for tests: a list of steps run in virtual time.
//
//   send(text)          puts the text on the line to the chip at the device's setting, one
//                       character after another; the next step follows at once
//   send(text, format)  the same at another setting (a rate the chip is not set to)
//   send_noisy(text)    the same with noise on the line during each character
//   wait(ns)            the next step follows after this much virtual time
//   expect(text)        waits until the chip has sent the text; bytes the chip sent earlier
//                       and nobody expected yet count first
//
// The device reads what the chip sends at its own setting as a receiver on a wire does. A byte
// that differs from the expected one stops the script with error() saying where.

#include <cstdint>
#include <string>
#include <vector>

#include "core.h"
#include "uart.h"

namespace sim {

class UartScript : public UartReceiver {
  public:
    /// `to_chip`: the line the device drives (the chip's receive line); `from_chip`: the one it
    /// listens to. Both until destroyed.
    UartScript(UartLine& to_chip, UartLine& from_chip, const UartFormat& format);
    ~UartScript() override;
    UartScript(const UartScript&) = delete;
    UartScript& operator=(const UartScript&) = delete;

    UartScript& send(const std::string& text);
    UartScript& send(const std::string& text, const UartFormat& format);
    UartScript& send_noisy(const std::string& text);
    UartScript& wait(Nanoseconds delay);
    UartScript& expect(const std::string& text);

    /// Runs the steps from now on.
    void start();
    /// Every step is done.
    bool finished() const { return next_ == steps_.size() && error_.empty(); }
    /// Why the script stopped early; empty while it runs or once it finished.
    const std::string& error() const { return error_; }
    /// Every byte the chip sent, as read.
    const std::string& received() const { return received_; }
    /// Bytes read with a framing or parity error.
    uint64_t errors_read() const { return errors_read_; }

    UartFormat uart_format() const override { return format_; }
    void uart_receive(const UartCharacter& character) override;

  private:
    enum class Kind { send, wait, expect };
    struct Step {
        Kind kind;
        std::string text;
        UartFormat format;
        bool noise = false;
        Nanoseconds delay = 0;
    };
    UartScript& add(Step step);
    /// Runs steps until one has to wait.
    void run();
    /// The expect step at `next_` against the unconsumed bytes: true once it matched.
    bool match();

    UartLine& to_chip_;
    UartLine& from_chip_;
    UartFormat format_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool started_ = false;
    EventId waiting_ = 0;
    std::string received_;
    size_t consumed_ = 0; // bytes of received_ an expect step has taken
    std::string error_;
    uint64_t errors_read_ = 0;
};

} // namespace sim
