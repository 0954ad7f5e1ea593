/*
 * Converts hexadecimal text to nibbles and bytes, each function built on the one before it and
 * reporting invalid characters as false.
 */
#include "hex.h"

#include <core/check.h>

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    kovi_check(nibble);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    kovi_check(value);
    uint8_t hi_nibble;
    uint8_t low_nibble;
    if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = static_cast<uint8_t>(hi_nibble * 16 + low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    kovi_check(value_str);
    kovi_check(value);
    if (value_str[0] == '\0') {
        return false;
    }
    // The loop needs both characters of a pair. "1A2" writes 0x1A and returns true, and "A" writes
    // nothing yet still returns true.
    for (; value_str[0] != '\0' && value_str[1] != '\0'; value_str += 2) {
        // Bytes converted before an invalid pair stay written.
        if (!hex_char_to_uint8(value_str[0], value_str[1], value++)) {
            return false;
        }
    }
    return true;
}
