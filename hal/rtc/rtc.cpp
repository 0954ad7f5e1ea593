/*
 * Runs the real-time clock's calendar on the LSE crystal and converts it to and from DateTime
 * records. kovi_hal_rtc_init_early picks the clock source and enables the block. kovi_hal_rtc_init
 * then sets the hour format and prescalers, and writes the first-start calendar when backup
 * register 0 lacks the marker. Every calendar write goes through write_calendar: it lifts the
 * write protection, enters initialisation mode, writes TR and DR in BCD, leaves the mode and waits
 * for the shadow registers before locking again. Reads take TR and DR together inside a critical
 * section and decode the BCD fields.
 */
#include "rtc.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/registers/pwr.h>
#include <hal/registers/rcc.h>
#include <hal/registers/rtc.h>

namespace {

constexpr const char* tag = "KoviHalRtc";

/// Backup register 0 holds this once the calendar was set on a first start.
constexpr uint32_t calendar_set_marker = 0x10F1;
constexpr uint32_t async_prescaler = 127; // 32768 Hz / 128 = 256 Hz
constexpr uint32_t sync_prescaler = 255;  // 256 Hz / 256 = 1 Hz
// The registers keep only two BCD year digits, so a year is stored as an offset from this value:
// 2025 is written as 25 and read back as 2000 + 25.
constexpr uint16_t century = 2000;

// Weekday 3 follows the header's rule that 1 is Monday, because the first of January 2025 is a
// Wednesday.
constexpr DateTime first_start = {
    .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};

// Spins until every bit of `mask` reads set. There is no limit, so it returns only once the
// hardware sets them.
void wait_set(const KoviReg32& reg, uint32_t mask) {
    while ((reg & mask) != mask) {
    }
}

// Converts two decimal digits to packed BCD: 59 gives (5 << 4) | 9 = 0x59. This only works for
// 0..99, and is_valid keeps every written field in that range.
uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

// Converts packed BCD back to a number: 0x23 gives 2 × 10 + 3 = 23.
uint8_t from_bcd(uint32_t value) {
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0xF));
}

// Masks a register field and shifts it down before decoding, so a field split into tens and units
// bits (such as the hours) comes out as one number.
uint8_t field(uint32_t value, uint32_t mask, uint32_t position) {
    return from_bcd((value & mask) >> position);
}

// Both keys are written in this order to lift the RTC's write protection; lock() puts the
// protection back.
void unlock() {
    RTC->WPR = RTC_WPR_KEY1;
    RTC->WPR = RTC_WPR_KEY2;
}

void lock() {
    RTC->WPR = RTC_WPR_LOCK;
}

// TR, DR and PRER accept writes only while INITF reads set, and the calendar stops counting until
// leave_init_mode clears INIT.
void enter_init_mode() {
    RTC->ICSR |= RTC_ICSR_INIT;
    wait_set(RTC->ICSR, RTC_ICSR_INITF);
}

void leave_init_mode() {
    RTC->ICSR &= ~RTC_ICSR_INIT;
}

// Years run from 2000 to 2099 because only two BCD digits are kept. The day is checked against the
// month length of that year, so 29 February passes only in leap years.
bool is_valid(const DateTime* datetime) {
    return datetime->year >= century && datetime->year <= century + 99 && datetime->month >= 1 &&
           datetime->month <= 12 && datetime->day >= 1 &&
           datetime->day <= datetime_get_days_per_month(
                                datetime_is_leap_year(datetime->year), datetime->month
                            ) &&
           datetime->hour <= 23 && datetime->minute <= 59 && datetime->second <= 59 &&
           datetime->weekday >= 1 && datetime->weekday <= 7;
}

/// Writes the calendar with the write protection lifted and in initialisation mode.
void write_calendar(const DateTime* datetime) {
    // ICSR is itself write-protected, so the unlock has to come before init mode is entered.
    unlock();
    enter_init_mode();
    RTC->TR = (to_bcd(datetime->hour) << RTC_TR_HU_Pos) |
              (to_bcd(datetime->minute) << RTC_TR_MNU_Pos) |
              (to_bcd(datetime->second) << RTC_TR_SU_Pos);
    // The weekday is a single 1..7 unit field, so it is written without BCD conversion.
    RTC->DR = (to_bcd(datetime->year - century) << RTC_DR_YEAR_Pos) |
              (static_cast<uint32_t>(datetime->weekday) << RTC_DR_WDU_Pos) |
              (to_bcd(datetime->month) << RTC_DR_MONTH_Pos) |
              (to_bcd(datetime->day) << RTC_DR_DAY_Pos);
    leave_init_mode();
    // Waits for the shadow registers to pick up the new values, so a read made right after a set
    // sees them rather than the old calendar.
    kovi_hal_rtc_sync_shadow();
    lock();
}

} // namespace

void kovi_hal_rtc_init_early(void) {
    // LSE is selected only once. On later starts this check finds it already chosen, and the
    // backup domain, together with the running calendar, is left untouched.
    if ((RCC->BDCR & RCC_BDCR_RTCSEL_Msk) != RCC_BDCR_RTCSEL_LSE) {
        // The PWR bus clock is switched on only for the DBP write and is then put back as it was
        // found.
        const bool power_was_off = (RCC->AHB3ENR & RCC_AHB3ENR_PWREN) == 0;
        if (power_was_off) {
            RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
        }
        PWR->DBPR |= PWR_DBPR_DBP;
        wait_set(PWR->DBPR, PWR_DBPR_DBP);
        // Pulsing the backup-domain reset clears the old clock selection so that RTCSEL can be
        // written. It also resets the domain's contents, so the marker is gone and
        // kovi_hal_rtc_init writes the first-start calendar.
        RCC->BDCR |= RCC_BDCR_BDRST;
        RCC->BDCR &= ~RCC_BDCR_BDRST;
        RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV_Msk) | RCC_BDCR_LSEON; // lowest drive
        // LSE must report ready before it is selected as the RTC clock.
        wait_set(RCC->BDCR, RCC_BDCR_LSERDY);
        RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL_Msk) | RCC_BDCR_RTCSEL_LSE;
        if (power_was_off) {
            RCC->AHB3ENR &= ~RCC_AHB3ENR_PWREN;
        }
    }
    // Runs on every start, whichever branch was taken above.
    RCC->BDCR |= RCC_BDCR_RTCEN;
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
}

void kovi_hal_rtc_deinit_early(void) {
    RCC->APB3ENR &= ~RCC_APB3ENR_RTCAPBEN;
}

void kovi_hal_rtc_init(void) {
    unlock();
    enter_init_mode();
    // Clearing FMT selects 24-hour format; the wake-up timer, the timestamp unit and their
    // interrupts are switched off.
    RTC->CR &= ~(RTC_CR_FMT | RTC_CR_WUTE | RTC_CR_WUTIE | RTC_CR_TSE | RTC_CR_TSIE);
    RTC->PRER =
        (async_prescaler << RTC_PRER_PREDIV_A_Pos) | (sync_prescaler << RTC_PRER_PREDIV_S_Pos);
    leave_init_mode();
    lock();
    TAMP->CR1 = 0;
    TAMP->CR2 = 0;
    // The marker check makes the first-start calendar a one-time write for as long as the backup
    // domain keeps its contents.
    if (TAMP->BKPR[0] != calendar_set_marker) {
        TAMP->BKPR[0] = calendar_set_marker;
        write_calendar(&first_start);
    }
    KOVI_LOG_I(tag, "Init OK");
}

void kovi_hal_rtc_get_datetime(DateTime* datetime) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(datetime);
    uint32_t time;
    uint32_t date;
    {
        kovi::CriticalSection critical;
        // TR first: it holds the shadow copies until DR is read, so both are of one second.
        time = RTC->TR;
        date = RTC->DR;
    }
    datetime->hour = field(time, RTC_TR_HOUR_Msk, RTC_TR_HU_Pos);
    datetime->minute = field(time, RTC_TR_MINUTE_Msk, RTC_TR_MNU_Pos);
    datetime->second = field(time, RTC_TR_SECOND_Msk, RTC_TR_SU_Pos);
    datetime->day = field(date, RTC_DR_DAY_Msk, RTC_DR_DAY_Pos);
    datetime->month = field(date, RTC_DR_MONTH_Msk, RTC_DR_MONTH_Pos);
    // The year is two BCD digits added to 2000.
    datetime->year = static_cast<uint16_t>(century + field(date, RTC_DR_YEAR_Msk, RTC_DR_YEAR_Pos));
    // The weekday is stored as a plain unit, not in BCD.
    datetime->weekday = static_cast<uint8_t>((date & RTC_DR_WDU_Msk) >> RTC_DR_WDU_Pos);
}

void kovi_hal_rtc_set_datetime(DateTime* datetime) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(datetime);
    // An invalid record stops the system instead of being written.
    kovi_check(is_valid(datetime));
    // The section covers the whole write, including the wait for the shadow registers.
    kovi::CriticalSection critical;
    write_calendar(datetime);
}

uint32_t kovi_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    kovi_hal_rtc_get_datetime(&datetime);
    // Converts the current calendar reading, taken through the same checked path as get_datetime,
    // so it may only be called from thread context.
    return datetime_datetime_to_timestamp(&datetime);
}

void kovi_hal_rtc_sync_shadow(void) {
    // With BYPSHAD set, reads go straight to the counters, so there is nothing to wait for.
    if ((RTC->CR & RTC_CR_BYPSHAD) != 0) {
        return;
    }
    // Clears RSF and then waits for the hardware to set it again at the next shadow copy.
    RTC->ICSR &= ~RTC_ICSR_RSF;
    wait_set(RTC->ICSR, RTC_ICSR_RSF);
}
