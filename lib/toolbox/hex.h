#pragma once

#include <stdbool.h>
#include <stdint.h>

/// "0"–"9" give 0–9, "A"–"F" and "a"–"f" give 10–15; anything else returns false and leaves
/// `nibble` unchanged.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

/// Both characters must be hexadecimal digits; the byte is hi × 16 + low.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

/// Converts the text two characters at a time into consecutive bytes of `value` (room for half
/// the text's length) until its end; a lone last character is ignored. Stops at the first invalid
/// pair and returns false; an empty text returns false.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);
