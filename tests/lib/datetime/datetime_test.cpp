/*
 * Tests for the date library: the leap-year rule, month lengths, and the conversion of a
 * broken-down DateTime to a 32-bit count of seconds since 1970. The conversion is checked against
 * a fixed table of known instants and against the C library's timegm at the first of each month.
 * The tests share no state and can run in any order.
 */
#include <lib/datetime/datetime.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(DateTime, LeapYears) {
    // 2000 is divisible by 400 and 1900 only by 100, so these pin the century exceptions; 2024 and
    // 2023 cover the plain divisible-by-4 rule.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_FALSE(datetime_is_leap_year(2023));
}

TEST(DateTime, DaysPerMonth) {
    // The leap flag comes before the month, and months count from 1, so only February (2) changes
    // with the flag.
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(true, 1), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 11), 30);
}

TEST(DateTime, TimestampTable) {
    struct Case {
        DateTime datetime;
        uint32_t timestamp;
    };
    // 951868800 is the first day after the leap day of a century year, 946684799 is one second
    // before 2000 starts, and 2147483647 is the largest signed 32-bit value.
    const Case cases[] = {
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 1970, .weekday = 4},
         0},
        {{.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 3, .year = 2000, .weekday = 3},
         951868800},
        {{.hour = 0, .minute = 0, .second = 0, .day = 23, .month = 2, .year = 2024, .weekday = 5},
         1708646400},
        {{.hour = 23,
          .minute = 59,
          .second = 59,
          .day = 31,
          .month = 12,
          .year = 1999,
          .weekday = 5},
         946684799},
        {{.hour = 3, .minute = 14, .second = 7, .day = 19, .month = 1, .year = 2038, .weekday = 2},
         2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.datetime), c.timestamp) << c.datetime.year;
    }
}

TEST(DateTime, AgreesWithTheCLibraryOverEveryMonthStart) {
    // Stepping by 7 years from 1970 reaches 2095, so both leap and common years are covered while
    // every result stays below the uint32_t limit.
    for (uint16_t year = 1970; year < 2100; year += 7) {
        for (uint8_t month = 1; month <= 12; month++) {
            std::tm tm{};
            tm.tm_year = year - 1900;
            tm.tm_mon = month - 1;
            tm.tm_mday = 1;
            // Every date here carries weekday 0, so the conversion is expected not to depend on
            // the weekday field.
            const DateTime datetime = {
                .hour = 0,
                .minute = 0,
                .second = 0,
                .day = 1,
                .month = month,
                .year = year,
                .weekday = 0};
            // timegm reads tm as UTC, with years counted from 1900 and months from 0. The month is
            // printed through int because a uint8_t would print as a character.
            EXPECT_EQ(datetime_datetime_to_timestamp(&datetime), static_cast<uint32_t>(timegm(&tm)))
                << year << "-" << int(month);
        }
    }
}

} // namespace
