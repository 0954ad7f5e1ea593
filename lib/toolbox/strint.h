#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/// Parses an unsigned 32-bit number (no minus sign, at most 4294967295) with the general parser
/// below. `out` (if given) is written only on success.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

/// The general parser: leading white space, one optional sign, an optional prefix ("0x" base 16,
/// "0b" base 2, a leading "0" base 8; skipped even with an explicit base, used only when `base` is
/// 0), then digits up to the first character that is not a digit of the base. The absolute value
/// may not exceed `max_abs_negative` for a negative number and `max_positive` otherwise; a minus
/// sign with `max_abs_negative` 0 is a sign error. On success the absolute value, the sign and the
/// end (just past the last digit) go to whichever of `abs_out`, `negative_out`, `end` are given.
StrintParseError strint_to_uint64_internal(
    const char* str,
    char** end,
    uint64_t* abs_out,
    bool* negative_out,
    uint8_t base,
    uint64_t max_abs_negative,
    uint64_t max_positive
);
