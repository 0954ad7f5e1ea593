#pragma once
// A bridge from a simulated UART to a pseudo-terminal on the host, so that a real program (a
// terminal, a Kermit peer) talks to the firmware over the serial port.
//
// A pty has no baud rate: the bridge reads what the chip sends at the chip's own setting and
// sends the host's bytes at the setting the chip's receiver has when each byte arrives. Bytes
// from the host enter the simulation as events at the current virtual time (sim::post) and go
// on the line one character after another at the line rate. While the bridge exists a peer is
// attached: idle time is paced to the wall clock, so the firmware sees the host's latency as
// silence. The reader is a host thread outside the core; it touches the simulation only by
// posting.

#include <memory>
#include <string>
#include <thread>

#include "uart.h"

namespace sim {

class UartPtyBridge : public UartReceiver {
  public:
    /// `to_chip`: the chip's receive line, `from_chip` its transmit line; `chip` answers the
    /// chip's present setting. Opens the pseudo-terminal; on failure ok() is false and error()
    /// says why.
    UartPtyBridge(UartLine& to_chip, UartLine& from_chip, const UartReceiver& chip);
    ~UartPtyBridge() override;
    UartPtyBridge(const UartPtyBridge&) = delete;
    UartPtyBridge& operator=(const UartPtyBridge&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& error() const { return error_; }
    /// The terminal a host program opens ("/dev/pts/7").
    const std::string& path() const { return path_; }

    UartFormat uart_format() const override { return chip_.uart_format(); }
    void uart_receive(const UartCharacter& character) override;

  private:
    void read_host();

    UartLine& to_chip_;
    UartLine& from_chip_;
    const UartReceiver& chip_;
    int master_ = -1;
    int wake_[2] = {-1, -1}; // a pipe that ends the reader
    std::string path_;
    std::string error_;
    std::thread reader_;
    /// Cleared when the bridge goes: host bytes posted before then are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim
