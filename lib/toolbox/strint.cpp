/*
 * Parses text into unsigned integers. The general parser skips white space, reads an optional sign
 * and base prefix, then accumulates digits while checking the value against a limit chosen by the
 * sign. The 32-bit variant calls it with no negative range and UINT32_MAX as the limit.
 */
#include "strint.h"

#include <core/check.h>

namespace {

bool is_space(char c) {
    // Matches a space and the control characters from tab through carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_prefix(const char* str, char letter) {
    // letter - ('a' - 'A') is the upper-case form of the letter, so both "0x" and "0X" match.
    return str[0] == '0' && (str[1] == letter || str[1] == letter - ('a' - 'A'));
}

/// Value of `c` as a digit of bases up to 36, or 36 when it is no digit at all.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    // 36 is not below any accepted base, so it ends the digit loop.
    return 36;
}

} // namespace

StrintParseError strint_to_uint64_internal(
    const char* str,
    char** end,
    uint64_t* abs_out,
    bool* negative_out,
    uint8_t base,
    uint64_t max_abs_negative,
    uint64_t max_positive
) {
    kovi_check(str);

    while (is_space(*str)) {
        str++;
    }

    bool negative = false;
    if (*str == '+' || *str == '-') {
        negative = *str == '-';
        str++;
        if (*str == '+' || *str == '-' || (negative && max_abs_negative == 0)) {
            return StrintParseSignError;
        }
    }

    uint8_t prefix_base = 10;
    bool lone_zero_possible = false;
    if (is_prefix(str, 'x')) {
        prefix_base = 16;
        str += 2;
    } else if (is_prefix(str, 'b')) {
        prefix_base = 2;
        str += 2;
    } else if (*str == '0') {
        prefix_base = 8;
        lone_zero_possible = true;
        str++;
    }
    if (base == 0) {
        base = prefix_base;
    }

    const uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool has_digits = false;
    for (uint8_t digit = digit_value(*str); digit < base; digit = digit_value(*++str)) {
        // The checks run before multiplying, so the 64-bit value never wraps. With limit
        // 4294967295 and base 10, value 429496729 followed by a 6 fails because 4294967290 exceeds
        // 4294967295 - 6, while a final 5 gives exactly 4294967295.
        if (digit > limit || value > limit / base || value * base > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * base + digit;
        has_digits = true;
    }
    // "0x", or a sign with no digits after it, is absent, but "0" parses as zero.
    if (!has_digits && !lone_zero_possible) {
        return StrintParseAbsentError;
    }

    if (abs_out) {
        *abs_out = value;
    }
    if (negative_out) {
        *negative_out = negative;
    }
    if (end) {
        *end = const_cast<char*>(str);
    }
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT32_MAX);
    // The parser already kept the value within UINT32_MAX, so the narrowing cast is exact.
    if (error == StrintParseNoError && out) {
        *out = static_cast<uint32_t>(value);
    }
    return error;
}
