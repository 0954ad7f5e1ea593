/*
 * Prints each character the chip sends, read at the console's own format, the moment it is read. A
 * character with a framing or parity error is still printed, and counted in errors_.
 */
#include "uart_console.h"

namespace sim {

UartConsole::UartConsole(UartLine& line, Output output, const UartFormat& format)
    : line_(line), output_(std::move(output)), format_(format) {
    line_.connect(this);
}

// Disconnects from the line so it no longer calls this console once it is destroyed.
UartConsole::~UartConsole() {
    line_.connect(nullptr);
}

void UartConsole::uart_receive(const UartCharacter& character) {
    const UartReading reading = read_character(format_, character);
    if (!reading.started) {
        return;
    }
    if (reading.framing_error || reading.parity_error) {
        ++errors_;
    }
    output_(static_cast<char>(reading.data));
}

} // namespace sim
