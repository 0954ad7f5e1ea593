#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t weekday;
} DateTime;

/// Gregorian rule: divisible by 4 and not by 100, or divisible by 400.
bool datetime_is_leap_year(uint16_t year);

/// Days of `month` (1–12).
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/// Unix time of a calendar date and time (years from 1970).
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);
