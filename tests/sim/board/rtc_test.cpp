// The RTC and backup register models: write protection, initialisation mode on a running clock,
// the BCD calendar counting in virtual time, the shadow registers and the backup domain.

#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "kernel_test.h"
#include "pwr.h"
#include "rcc.h"
#include "rtc.h"

namespace {

// One millisecond in the nanoseconds that sim::now() counts, so 10 * kMs is a 10 ms cap on a poll.
constexpr uint64_t kMs = 1'000'000;

// Spins until every bit of `mask` reads set and answers the virtual nanoseconds that took; it has
// no time limit, so callers use it only where the bits are expected to come.
uint64_t wait_set(const KoviReg32& reg, uint32_t mask) {
    const uint64_t start = sim::now();
    while ((reg & mask) != mask) {
    }
    return sim::now() - start;
}

/// Backup-domain writes on and the RTC on a running LSE.
void start_rtc_clock() {
    // DBP comes first because, without it, writes to the backup domain (BDCR, the RTC, the backup
    // registers) do not land.
    PWR->DBPR = PWR_DBPR_DBP;
    RCC->BDCR = RCC_BDCR_LSEON | RCC_BDCR_RTCSEL_LSE | RCC_BDCR_RTCEN;
    // Waiting for LSERDY means the RTC clock is running before any caller asks for initialisation
    // mode, which is granted only while the clock runs.
    wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
}

void unlock() {
    // Both keys are needed, in this order; the first test shows that swapped or repeated keys
    // leave the registers protected.
    RTC->WPR = RTC_WPR_KEY1;
    RTC->WPR = RTC_WPR_KEY2;
}

/// Writes the calendar through initialisation mode (24-hour format).
void write_calendar(uint32_t tr, uint32_t dr) {
    unlock();
    // The calendar registers take writes only once INITF confirms initialisation mode, so setting
    // INIT alone is not enough.
    RTC->ICSR |= RTC_ICSR_INIT;
    wait_set(RTC->ICSR, RTC_ICSR_INITF);
    RTC->TR = tr;
    RTC->DR = dr;
    // Clearing INIT starts the counters from the values just written, and LOCK then restores write
    // protection, which the twelve-hour test relies on.
    RTC->ICSR &= ~RTC_ICSR_INIT;
    RTC->WPR = RTC_WPR_LOCK;
}

/// At least `ms` of virtual time (a tick delay may end up to a tick early).
void delay_ms(uint32_t ms) {
    vTaskDelay(pdMS_TO_TICKS(ms) + 1);
}

/// A register read whose value does not matter (reading DR releases the shadow copies).
uint32_t read(const KoviReg32& reg) {
    return reg;
}

TEST(Rtc, WritesNeedBothKeysInOrderAndBackupDomainAccess) {
    struct Case {
        const char* name;
        uint32_t keys[2];
        bool dbp;
        bool writable;
    };
    const Case cases[] = {
        {"keys in order", {RTC_WPR_KEY1, RTC_WPR_KEY2}, true, true},
        {"keys swapped", {RTC_WPR_KEY2, RTC_WPR_KEY1}, true, false},
        {"first key twice", {RTC_WPR_KEY1, RTC_WPR_KEY1}, true, false},
        {"no keys", {0, 0}, true, false},
        {"keys without DBP", {RTC_WPR_KEY1, RTC_WPR_KEY2}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh board so that unlocking or DBP from one case does not carry into
        // the next.
        sim::Board board;
        start_rtc_clock();
        // start_rtc_clock left DBP set; this overrides it per case, after the clock is already up.
        PWR->DBPR = c.dbp ? PWR_DBPR_DBP : 0;
        RTC->WPR = c.keys[0];
        RTC->WPR = c.keys[1];
        RTC->CR = RTC_CR_BYPSHAD;
        RTC->ICSR = RTC_ICSR_INIT;
        EXPECT_EQ((RTC->CR & RTC_CR_BYPSHAD) != 0, c.writable);
        EXPECT_EQ((RTC->ICSR & RTC_ICSR_INIT) != 0, c.writable);
        // write_protected follows the keys alone: in the "keys without DBP" case the keys unlock
        // it, yet the writes above still do not land.
        EXPECT_EQ(
            board.rtc().write_protected(), !(c.keys[0] == RTC_WPR_KEY1 && c.keys[1] == RTC_WPR_KEY2)
        );
    }
}

TEST(Rtc, InitialisationModeIsGrantedTwoClockCyclesLaterOnlyWhileTheClockRuns) {
    struct Case {
        const char* name;
        uint32_t bdcr;
        bool granted;
    };
    const Case cases[] = {
        {"LSE selected and enabled", RCC_BDCR_LSEON | RCC_BDCR_RTCSEL_LSE | RCC_BDCR_RTCEN, true},
        {"RTC not enabled", RCC_BDCR_LSEON | RCC_BDCR_RTCSEL_LSE, false},
        {"no clock selected", RCC_BDCR_LSEON | RCC_BDCR_RTCEN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        PWR->DBPR = PWR_DBPR_DBP;
        RCC->BDCR = c.bdcr;
        // Every case sets LSEON, so the LSE becomes ready even where the RTC itself gets no
        // running clock.
        wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
        unlock();
        const uint64_t start = sim::now();
        RTC->ICSR |= RTC_ICSR_INIT;
        // Bounded at 10 ms so that the refused cases end; a granted case leaves the loop at
        // kSyncNs plus the poll overhead.
        while ((RTC->ICSR & RTC_ICSR_INITF) == 0 && sim::now() - start < 10 * kMs) {
        }
        EXPECT_EQ((RTC->ICSR & RTC_ICSR_INITF) != 0, c.granted);
        if (c.granted) {
            EXPECT_GE(sim::now() - start, sim::RealTimeClock::kSyncNs);
            EXPECT_LT(sim::now() - start, sim::RealTimeClock::kSyncNs + 5000) << "a few polls late";
        }
    }
}

TEST(Rtc, TheCalendarStandsInInitialisationModeAndCountsFromWhatWasWritten) {
    sim::Board board;
    start_rtc_clock();
    // INITS reports whether the calendar was ever initialised, judged by the year field, which is
    // 0 after reset.
    EXPECT_EQ(RTC->ICSR & RTC_ICSR_INITS, 0u) << "year 0: never set";
    EXPECT_EQ(RTC->DR, RTC_DR_RESET);
    unlock();
    RTC->ICSR |= RTC_ICSR_INIT;
    wait_set(RTC->ICSR, RTC_ICSR_INITF);
    // BCD fields: hours 23, minutes 59, seconds 58, from the top byte down.
    RTC->TR = 0x00235958; // 23:59:58
    // Year 24 in bits 23..16; 0x82 holds the weekday 4 in its top three bits and month 02 below
    // them; day 29 last.
    RTC->DR = 0x00248229; // 2024, Thursday (4), February 29
    // Three seconds pass in initialisation mode, and the next two reads show that the counters did
    // not move.
    delay_ms(3000);
    EXPECT_EQ(RTC->TR, 0x00235958u) << "stopped while in initialisation mode";
    EXPECT_EQ(RTC->DR, 0x00248229u);
    RTC->ICSR &= ~RTC_ICSR_INIT;
    EXPECT_NE(RTC->ICSR & RTC_ICSR_INITS, 0u);
    // After initialisation mode ends, RSF marks the first fresh copy into the shadow registers;
    // without it TR and DR could still show old copies.
    wait_set(RTC->ICSR, RTC_ICSR_RSF);
    // The second turns to 59 and then rolls at 2 s, passing midnight, the leap day and the month;
    // 2.5 s leaves half a second on the sub-second counter.
    delay_ms(2500);
    const sim::RtcCalendar expected{2024, 3, 1, 0, 0, 0, 5};
    EXPECT_EQ(board.rtc().calendar(), expected) << "leap day, then March 1st, a Friday";
    EXPECT_EQ(RTC->TR, 0x00000000u);
    // 0xA3 is weekday 5 (top three bits 101) and month 03; day 01.
    EXPECT_EQ(RTC->DR, 0x0024A301u);
    // Half a second in: the sub-second down-counter of PREDIV_S 255 is halfway.
    const uint32_t ssr = RTC->SSR;
    read(RTC->DR);
    // With PREDIV_S 255 the counter steps 256 times a second down from 255, so half a second in it
    // has taken 128 steps: 255 - 128 = 127.
    EXPECT_EQ(ssr, 255u - 128u);
}

TEST(Rtc, CalendarRollsOverMonthsYearsAndTheCentury) {
    struct Case {
        const char* name;
        sim::RtcCalendar from;
        uint32_t seconds;
        sim::RtcCalendar to;
    };
    // Weekdays run 1 (Monday) to 7 (Sunday), so the new-year case wraps 7 to 1, and 2099 wraps to
    // 2000 with the weekday still advancing from 4 to 5.
    const Case cases[] = {
        {"end of April", {2025, 4, 30, 23, 59, 59, 3}, 1, {2025, 5, 1, 0, 0, 0, 4}},
        {"no leap day in 2025", {2025, 2, 28, 23, 59, 59, 5}, 1, {2025, 3, 1, 0, 0, 0, 6}},
        {"new year, Sunday to Monday", {2025, 12, 31, 23, 59, 50, 7}, 11, {2026, 1, 1, 0, 0, 1, 1}},
        {"end of the century wraps", {2099, 12, 31, 23, 59, 59, 4}, 1, {2000, 1, 1, 0, 0, 0, 5}},
        {"a minute and an hour", {2030, 6, 15, 10, 58, 30, 6}, 95, {2030, 6, 15, 11, 0, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        // set_calendar writes the model's counters directly, skipping the keys and initialisation
        // mode.
        board.rtc().set_calendar(c.from);
        EXPECT_EQ(board.rtc().calendar(), c.from);
        delay_ms(c.seconds * 1000);
        EXPECT_EQ(board.rtc().calendar(), c.to);
    }
}

TEST(Rtc, ShadowRegistersHoldACoherentPairAndFollowRsf) {
    sim::Board board;
    start_rtc_clock();
    board.rtc().set_calendar({2025, 1, 1, 23, 59, 59, 3});
    // TR freezes the copies until DR is read: the date belongs to the time read.
    EXPECT_EQ(RTC->TR, 0x00235959u);
    delay_ms(1500);
    // 0x61 is Wednesday (3) in January; the 1.5 s wait crossed midnight, but the held DR copy
    // still shows the first.
    EXPECT_EQ(RTC->DR, 0x00256101u) << "still January 1st, as TR said";
    EXPECT_EQ(RTC->TR, 0x00000000u);
    // This TR read takes a fresh pair: 00:00:00 on Thursday (0x81 is weekday 4 in January), the
    // 2nd.
    EXPECT_EQ(RTC->DR, 0x00258102u);
    // RSF cleared: the copies keep the calendar of that moment until the next copy.
    unlock();
    RTC->ICSR &= ~RTC_ICSR_RSF;
    EXPECT_EQ(RTC->ICSR & RTC_ICSR_RSF, 0u);
    // The next copy comes one synchronisation interval after RSF is cleared, give or take a
    // microsecond of polling.
    const uint64_t copy_wait = wait_set(RTC->ICSR, RTC_ICSR_RSF);
    EXPECT_GE(copy_wait, sim::RealTimeClock::kSyncNs - 1000);
    EXPECT_LE(copy_wait, sim::RealTimeClock::kSyncNs + 1000);
    // Bypassed: the counters themselves, no freezing.
    RTC->CR = RTC_CR_BYPSHAD;
    read(RTC->TR);
    delay_ms(1000);
    EXPECT_EQ(RTC->DR, 0x00258102u);
    EXPECT_EQ(RTC->TR, 0x00000001u) << "read straight from the counters";
}

TEST(Rtc, ShadowCopiesAreStaleUntilRsfIsSetAgain) {
    sim::Board board;
    start_rtc_clock();
    const uint64_t start = sim::now();
    board.rtc().set_calendar({2025, 1, 1, 12, 0, 0, 3});
    // set_calendar is expected to start the second at `start`, so the next second turns one
    // virtual second later.
    const uint64_t next_second = start + 1000 * kMs;
    unlock();
    // The tick delay brings time near the boundary; the busy reads then close in to 30 us before
    // it without passing it.
    vTaskDelay(pdMS_TO_TICKS(998));
    // Clear RSF just before the second turns; read once it has, before the next copy.
    while (sim::now() < next_second - 30'000) {
        read(RTC->ICSR);
    }
    RTC->ICSR &= ~RTC_ICSR_RSF;
    // Stops 1 us past the turn, which the test expects to come before the copy that would set RSF
    // again.
    while (sim::now() < next_second + 1000) {
        read(RTC->ICSR);
    }
    uint32_t tr = RTC->TR;
    // Reading DR releases the copies held by the TR read, so the following TR read is not held.
    read(RTC->DR);
    EXPECT_EQ(tr, 0x00120000u) << "the copy from before the second";
    EXPECT_EQ(board.rtc().calendar().second, 1) << "while the calendar moved on";
    wait_set(RTC->ICSR, RTC_ICSR_RSF);
    tr = RTC->TR;
    read(RTC->DR);
    EXPECT_EQ(tr, 0x00120001u);
}

TEST(Rtc, TwelveHourFormatReadsAndWritesPm) {
    sim::Board board;
    start_rtc_clock();
    unlock();
    // FMT is written while unlocked; write_calendar unlocks again and relocks at the end.
    RTC->CR = RTC_CR_FMT;
    // PM together with hour 01:05:00 in twelve-hour format is stored as 13 in the twenty-four-hour
    // calendar.
    write_calendar(RTC_TR_PM | 0x00010500, 0x00254101); // 1:05:00 PM
    EXPECT_EQ(board.rtc().calendar().hour, 13);
    RTC->CR = 0; // ignored: the protection is back
    EXPECT_EQ(RTC->CR, RTC_CR_FMT);
    const uint32_t tr = RTC->TR;
    read(RTC->DR);
    EXPECT_EQ(tr, RTC_TR_PM | 0x00010500u);
    board.rtc().set_calendar({2025, 1, 1, 0, 30, 0, 3});
    const uint32_t midnight = RTC->TR;
    read(RTC->DR);
    // Hour 0 reads back in twelve-hour format as 12 with PM clear.
    EXPECT_EQ(midnight, 0x00123000u) << "12:30 AM";
}

TEST(Rtc, ANonCalendarValueEndsTheRunNamingIt) {
    struct Case {
        const char* name;
        uint32_t tr;
        uint32_t dr;
        const char* message;
    };
    // Each value is rejected when INIT is cleared: 0x5A carries the nibble A as seconds units, and
    // 0x01 in byte 1 gives weekday 0 with month 01.
    const Case cases[] = {
        {"hour 24", 0x00240000, 0x00254101, "RTC: time 0x00240000 is no calendar value"},
        {"month 13", 0x00000000, 0x00255301, "RTC: date 0x00255301 is no calendar value"},
        {"February 30", 0x00000000, 0x00254230, "RTC: date 0x00254230"},
        {"not BCD", 0x0000005A, 0x00254101, "RTC: time 0x0000005A"},
        {"weekday 0", 0x00000000, 0x00250101, "RTC: date 0x00250101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EXIT runs the block in a child process, so each case builds its own board there;
        // exit code 3 and the message name the value.
        EXPECT_EXIT(
            {
                sim::Board board;
                start_rtc_clock();
                write_calendar(c.tr, c.dr);
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

TEST(Rtc, BackupRegistersNeedDbpAndLiveInTheBackupDomain) {
    sim::Board board;
    TAMP->BKPR[4] = 0x1234;
    EXPECT_EQ(TAMP->BKPR[4], 0u) << "ignored without DBP";
    PWR->DBPR = PWR_DBPR_DBP;
    TAMP->BKPR[4] = 0x1234;
    TAMP->BKPR[31] = 0xFFFFFFFF;
    EXPECT_EQ(board.backup_domain().registers[4], 0x1234u);
    EXPECT_EQ(board.backup_domain().registers[31], 0xFFFFFFFFu);
    // A system reset keeps the backup domain, so the register written under DBP is still there.
    board.reset(sim::ResetKind::system);
    EXPECT_EQ(TAMP->BKPR[4], 0x1234u);
    // The board's backup-domain storage and TAMP->BKPR are the same registers: a direct write
    // shows through the bus.
    board.backup_domain().registers[0] = 0x10F1;
    EXPECT_EQ(TAMP->BKPR[0], 0x10F1u);
}

TEST(Rtc, SettingsSurviveResetsAndTheSavedState) {
    std::string saved;
    {
        sim::Board board;
        start_rtc_clock();
        unlock();
        RTC->CR = RTC_CR_FMT;
        write_calendar(0x00110000, 0x00254101);
        // A power-on reset keeps the RTC settings in the backup domain, but write protection comes
        // back.
        board.reset(sim::ResetKind::power_on);
        EXPECT_TRUE(board.rtc().write_protected());
        EXPECT_EQ(RTC->CR, RTC_CR_FMT);
        EXPECT_EQ(board.rtc().calendar().hour, 11);
        // The backup domain, RTC included, is captured as text that a new board can parse.
        saved = board.backup_domain().describe();
    }
    sim::Board board;
    std::string error;
    ASSERT_TRUE(board.backup_domain().parse(saved, &error)) << error;
    EXPECT_EQ(RTC->CR, RTC_CR_FMT);
    // Weekday 2 is the weekday written in 0x41, not one worked out from the date.
    const sim::RtcCalendar expected{2025, 1, 1, 11, 0, 0, 2};
    EXPECT_EQ(board.rtc().calendar(), expected);
}

} // namespace
