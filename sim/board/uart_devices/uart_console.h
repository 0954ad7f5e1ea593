#pragma once
// The debug console: a terminal on the device's console line. It reads every character at its
// own setting (230400 baud, 8N1 for this board) as a receiver on a wire does and hands each
// byte to the run's console output the moment its stop bit has been sampled, so the output is
// paced at the line rate in virtual time. A character sent at another setting arrives as what
// the terminal samples (other bytes); one whose start the terminal misses is not printed.

#include <cstdint>
#include <functional>
#include <string>

#include "uart.h"

namespace sim {

class UartConsole : public UartReceiver {
  public:
    /// Where the console's bytes go (the runner prints them to its standard output).
    using Output = std::function<void(char)>;

    static constexpr UartFormat kFormat{230400, 8, UartParity::none, 1};

    /// Listens to `line` (the chip's transmit line) until destroyed.
    UartConsole(UartLine& line, Output output, const UartFormat& format = kFormat);
    ~UartConsole() override;
    UartConsole(const UartConsole&) = delete;
    UartConsole& operator=(const UartConsole&) = delete;

    UartFormat uart_format() const override { return format_; }
    void uart_receive(const UartCharacter& character) override;

    /// Characters read with a framing or parity error so far.
    uint64_t errors() const { return errors_; }

  private:
    UartLine& line_;
    Output output_;
    UartFormat format_;
    uint64_t errors_ = 0;
};

} // namespace sim
