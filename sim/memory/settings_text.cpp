/*
 * Parses "key = value" text line by line, hands each trimmed pair to a callback and stops at the
 * first line it rejects. Numbers parse as decimal or 0x-hexadecimal up to a ceiling the caller
 * gives, and whole text files are read and written for this.
 */
#include "settings_text.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// Trims spaces, tabs and carriage returns, so CRLF files parse; an all-blank line becomes empty.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

bool parse_settings(
    const std::string& text,
    const char* what,
    const std::function<bool(const std::string& key, const std::string& value)>& apply,
    std::string* error
) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Everything from the first '#' is dropped, so no value can contain '#'.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        // Only the first '=' splits: "a = b=c" gives key a and value b=c. Whether an empty key or
        // value is allowed is up to apply.
        if (equals == std::string::npos ||
            !apply(trim(line.substr(0, equals)), trim(line.substr(equals + 1)))) {
            *error = std::string(what) + " line " + std::to_string(number) + ": bad setting \"" +
                     line + "\"";
            return false;
        }
    }
    return true;
}

bool parse_settings_number(const std::string& text, uint64_t max, uint64_t* value) {
    // "0x" alone is not hex; it parses as decimal and fails at the x. "0x1F" gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str() + (hex ? 2 : 0);
    const char* end = text.c_str() + text.size();
    uint64_t parsed = 0;
    const auto [rest, ec] = std::from_chars(begin, end, parsed, hex ? 16 : 10);
    // rest != end rejects trailing text such as "12k", and begin == end rejects an empty string.
    if (ec != std::errc() || rest != end || begin == end || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

bool read_text_file(const std::string& path, std::string* text, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    *text = contents.str();
    return true;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    file.close();
    // Checked after close, so a failure to open and a failure to flush are both reported.
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace sim
