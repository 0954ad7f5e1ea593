#pragma once
// The small text files of the simulation's state: one "key = value" per line, '#' starts a
// comment, blank lines are ignored.

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

/// Hands each setting to `apply`, which answers whether it took it. On the first setting it
/// refuses (or a line without '='), answers false with "<what> line <n>: bad setting \"...\"".
bool parse_settings(
    const std::string& text,
    const char* what,
    const std::function<bool(const std::string& key, const std::string& value)>& apply,
    std::string* error
);

/// A decimal or 0x-hexadecimal number up to `max`.
bool parse_settings_number(const std::string& text, uint64_t max, uint64_t* value);

/// The whole file at `path`.
bool read_text_file(const std::string& path, std::string* text, std::string* error);
bool write_text_file(const std::string& path, const std::string& text, std::string* error);

} // namespace sim
