#pragma once
// The host program's end of a pseudo-terminal, kept apart from the register headers (the host's
// terminal header defines names that collide with register names).

#include <string>

namespace serial_test {

/// Opens `path` as a raw terminal; answers the descriptor, or -1.
int open_raw_terminal(const std::string& path);
bool write_text(int terminal, const std::string& text);
/// Reads until `count` bytes are there; answers them (fewer when the terminal fails).
std::string read_text(int terminal, size_t count);
void close_terminal(int terminal);

} // namespace serial_test
