// UART line: character timing, delivery and the recorded bit stream.

#include "uart.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include "line_timing.h"

namespace sim {

uint32_t UartFormat::frame_bits() const {
    return 1u + data_bits + (parity == UartParity::none ? 0u : 1u) + stop_bits;
}

bool UartFormat::valid(std::string* error) const {
    if (baud == 0) {
        *error = "baud rate 0";
    } else if (data_bits < 7 || data_bits > 9) {
        *error = std::to_string(data_bits) + " data bits (7, 8 or 9)";
    } else if (stop_bits < 1 || stop_bits > 2) {
        *error = std::to_string(stop_bits) + " stop bits (1 or 2)";
    } else {
        return true;
    }
    return false;
}

namespace {

/// Would a receiver set to `receiver` read a character sent at `sender` correctly? Only the
/// first stop bit is checked by a receiver, so a different stop-bit count is no error.
bool reads_correctly(const UartFormat& receiver, const UartFormat& sender) {
    const uint64_t difference =
        receiver.baud > sender.baud ? receiver.baud - sender.baud : sender.baud - receiver.baud;
    return receiver.data_bits == sender.data_bits && receiver.parity == sender.parity &&
           difference * 1000 <= static_cast<uint64_t>(sender.baud) * kUartBaudTolerancePerMille;
}

} // namespace

UartLine::UartLine(std::string name) : name_(std::move(name)), bits_(format_.baud) {}

UartLine::~UartLine() {
    for (const Character& character : in_flight_) {
        cancel(character.delivery);
    }
}

void UartLine::set_format(const UartFormat& format) {
    std::string error;
    if (!format.valid(&error)) {
        throw std::invalid_argument("UART " + name_ + ": " + error);
    }
    format_ = format;
    bits_.set_rate(format.baud);
}

Picoseconds UartLine::send(uint16_t data) {
    data &= static_cast<uint16_t>((1u << format_.data_bits) - 1);
    bits_.begin(wire::now_ps());
    draw(data);
    // The receiver has the character once the first stop bit has been sampled.
    const Picoseconds received_at = bits_.at(format_.frame_bits() - format_.stop_bits + 1);
    bits_.advance(format_.frame_bits());
    const EventId delivery = wire::schedule_at_ps(received_at, [this] { deliver_first(); });
    in_flight_.push_back({data, format_, delivery});
    return received_at;
}

void UartLine::deliver_first() {
    const Character character = in_flight_.front();
    in_flight_.pop_front();
    if (receiver_ != nullptr) {
        receiver_->uart_receive(
            character.data, !reads_correctly(receiver_->uart_format(), character.format)
        );
    }
}

void UartLine::draw(uint16_t data) const {
    if (!wave_.recording()) {
        return;
    }
    // Start bit, data least significant bit first, parity, stop bits (the idle level).
    std::vector<bool> bits{false};
    for (uint8_t bit = 0; bit < format_.data_bits; ++bit) {
        bits.push_back(((data >> bit) & 1u) != 0);
    }
    if (format_.parity != UartParity::none) {
        const bool odd_ones = (std::popcount(data) & 1) != 0;
        bits.push_back(format_.parity == UartParity::even ? odd_ones : !odd_ones);
    }
    bits.insert(bits.end(), format_.stop_bits, true);
    for (size_t bit = 0; bit < bits.size(); ++bit) {
        wave_.set(bits_.at(bit), bits[bit]);
    }
}

void UartLine::record(WaveformRecorder& recorder) {
    wave_ = recorder.signal(name_, "", true);
}

} // namespace sim
