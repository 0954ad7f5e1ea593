/*
 * Converts a calendar date and time to Unix seconds. It adds the whole years from 1970, then the
 * whole months of the target year, then the days, hours, minutes and seconds. Month lengths come
 * from a two-row table, and the row is picked by the Gregorian leap-year rule.
 */
#include "datetime.h"

#include <core/check.h>

namespace {

constexpr uint32_t seconds_per_minute = 60;
constexpr uint32_t seconds_per_hour = 60 * seconds_per_minute;
constexpr uint32_t seconds_per_day = 24 * seconds_per_hour;
constexpr uint32_t seconds_per_common_year = 365 * seconds_per_day;
constexpr uint32_t seconds_per_leap_year = 366 * seconds_per_day;
constexpr uint16_t unix_epoch_year = 1970;

// Row 0 holds common years and row 1 leap years; the rows differ only in February.
constexpr uint8_t days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

} // namespace

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    kovi_check(month >= 1 && month <= 12);
    return days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    kovi_check(datetime);
    uint32_t timestamp = 0;
    // A year at or before 1970 adds no whole years.
    for (uint16_t year = unix_epoch_year; year < datetime->year; year++) {
        timestamp += datetime_is_leap_year(year) ? seconds_per_leap_year : seconds_per_common_year;
    }
    const bool leap_year = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month; month++) {
        timestamp += datetime_get_days_per_month(leap_year, month) * seconds_per_day;
    }
    // Day is 1-based, so 1970-02-02 00:00:00 gives 31 × 86400 + 1 × 86400 = 2764800.
    timestamp += (datetime->day - 1) * seconds_per_day + datetime->hour * seconds_per_hour +
                 datetime->minute * seconds_per_minute + datetime->second;
    return timestamp;
}
