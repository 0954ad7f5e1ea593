// UART line: character timing, delivery and the recorded bit stream.

#include "uart.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include "line_timing.h"

namespace sim {

// For 8N1 this is 1 + 8 + 0 + 1 = 10 bits.
uint32_t UartFormat::frame_bits() const {
    return 1u + data_bits + (parity == UartParity::none ? 0u : 1u) + stop_bits;
}

// Every false path writes `error`, so it must point to a string. Six data bits are accepted only
// with parity.
bool UartFormat::valid(std::string* error) const {
    if (baud == 0) {
        *error = "baud rate 0";
    } else if (data_bits < 6 || data_bits > 9 || (data_bits == 6 && parity == UartParity::none)) {
        *error = std::to_string(data_bits) + " data bits (7, 8 or 9; 6 with parity)";
    } else if (stop_bits < 1 || stop_bits > 2) {
        *error = std::to_string(stop_bits) + " stop bits (1 or 2)";
    } else {
        return true;
    }
    return false;
}

bool UartCharacter::misread_by(const UartFormat& receiver) const {
    // Absolute difference in 64 bits so the multiplication by 1000 cannot overflow.
    const uint64_t difference =
        receiver.baud > format.baud ? receiver.baud - format.baud : format.baud - receiver.baud;
    // Example: at 115200 baud the limit is 115200 * 25 / 1000 = 2880; a receiver at 117000 differs
    // by 1800 and reads correctly. Stop-bit counts are not compared.
    return receiver.data_bits != format.data_bits || receiver.parity != format.parity ||
           difference * 1000 > static_cast<uint64_t>(format.baud) * kUartBaudTolerancePerMille;
}

namespace {

bool parity_bit(uint16_t data, UartParity parity) {
    const bool odd_ones = (std::popcount(data) & 1) != 0;
    // Even parity sets the bit when the data has an odd number of ones, making the total even; odd
    // parity is the inverse.
    return parity == UartParity::even ? odd_ones : !odd_ones;
}

} // namespace

std::vector<bool> frame_levels(uint16_t data, const UartFormat& format) {
    // Starts with the start bit, low.
    std::vector<bool> bits{false};
    for (uint8_t bit = 0; bit < format.data_bits; ++bit) {
        // Data goes least significant bit first.
        bits.push_back(((data >> bit) & 1u) != 0);
    }
    if (format.parity != UartParity::none) {
        bits.push_back(parity_bit(data, format.parity));
    }
    bits.insert(bits.end(), format.stop_bits, true);
    return bits;
}

UartReading read_character(const UartFormat& receiver, const UartCharacter& sent) {
    const std::vector<bool> levels = frame_levels(sent.data, sent.format);
    // The middle of the receiver's bit k falls in the transmitter's bit
    // (k + 1/2) * sent baud / receiver baud.
    const auto sample = [&](uint64_t k) {
        // Integer division picks the transmitter bit containing the sample. Example: sent at 9600,
        // receiver at 19200: k = 1 gives 3 * 9600 / 38400 = 0, still the start bit. Samples past
        // the frame read the idle level, high.
        const uint64_t bit = (2 * k + 1) * sent.format.baud / (2ull * receiver.baud);
        return bit < levels.size() ? levels[bit] : true;
    };
    UartReading reading;
    // A start bit sampled high returns a reading with started false and every other field at its
    // default.
    reading.started = !sample(0);
    if (!reading.started) {
        return reading;
    }
    uint64_t k = 1;
    for (uint8_t bit = 0; bit < receiver.data_bits; ++bit, ++k) {
        reading.data |= static_cast<uint16_t>(sample(k) ? 1u << bit : 0u);
    }
    if (receiver.parity != UartParity::none) {
        // Parity is checked against the data as the receiver read it, not as sent.
        reading.parity_error = sample(k++) != parity_bit(reading.data, receiver.parity);
    }
    // After data and parity, k indexes the receiver's first stop bit; only that one is sampled.
    reading.framing_error = !sample(k);
    // Noise is passed through; it does not alter the sampled bits.
    reading.noise = sent.noise;
    return reading;
}

// The bit clock starts at the default format's 115200 baud.
UartLine::UartLine(std::string name) : name_(std::move(name)), bits_(format_.baud) {}

UartLine::~UartLine() {
    // Cancels every pending delivery so no scheduled event calls into a destroyed line.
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
    // Characters already in flight keep the format stored with them when sent.
    bits_.set_rate(format.baud);
}

Picoseconds UartLine::send_from(Picoseconds start, uint16_t data, bool noise) {
    // Keeps only the low data_bits bits: with 8 data bits, 0x1A5 becomes 0xA5.
    data &= static_cast<uint16_t>((1u << format_.data_bits) - 1);
    bits_.begin(start);
    // The receiver has the character once the first stop bit has been sampled.
    const Picoseconds received_at = bits_.at(format_.frame_bits() - format_.stop_bits + 1);
    // Undriven, the character still takes its time on the line but is neither drawn nor delivered.
    if (!driven_) {
        bits_.advance(format_.frame_bits());
        return received_at;
    }
    // Drawn before advance, because draw reads bit times from this character's start.
    draw(data);
    bits_.advance(format_.frame_bits());
    // Deliveries fire in send order, so deliver_first can always take the front of the queue.
    const EventId delivery = wire::schedule_at_ps(received_at, [this] { deliver_first(); });
    in_flight_.push_back({{data, format_, noise}, delivery});
    return received_at;
}

void UartLine::deliver_first() {
    // Copied out before the pop so the entry stays valid after its removal.
    const Character character = in_flight_.front();
    in_flight_.pop_front();
    // With no receiver connected the character is dropped, but it still leaves the queue.
    if (receiver_ != nullptr) {
        receiver_->uart_receive(character.character);
    }
}

void UartLine::draw(uint16_t data) const {
    if (!wave_.recording()) {
        return;
    }
    const std::vector<bool> bits = frame_levels(data, format_);
    for (size_t bit = 0; bit < bits.size(); ++bit) {
        wave_.set(bits_.at(bit), bits[bit]);
    }
}

void UartLine::record(WaveformRecorder& recorder) {
    // The line starts at its idle level, high.
    wave_ = recorder.signal(name_, "", true);
}

} // namespace sim
