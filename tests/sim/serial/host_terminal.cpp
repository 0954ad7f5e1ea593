/*
 * Host-side access to a pseudo-terminal: open it in raw mode, write a string, read until a byte
 * count arrives, then close the descriptor.
 */
#include "host_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace serial_test {

int open_raw_terminal(const std::string& path) {
    const int terminal = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        return -1;
    }
    termios settings{};
    tcgetattr(terminal, &settings);
    // Raw mode turns off echo and line editing, so bytes pass through unchanged.
    cfmakeraw(&settings);
    tcsetattr(terminal, TCSANOW, &settings);
    return terminal;
}

bool write_text(int terminal, const std::string& text) {
    // A partial write counts as failure.
    return write(terminal, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string read_text(int terminal, size_t count) {
    std::string text;
    char buffer[64];
    while (text.size() < count) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // End of file or an error ends the read early; each read may also return more bytes than
        // `count` asks for.
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

void close_terminal(int terminal) {
    close(terminal);
}

} // namespace serial_test
