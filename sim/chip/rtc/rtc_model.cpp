/*
 * Derives the RTC's calendar registers on demand from the backup domain's virtual-time counter
 * instead of ticking them. registers_at turns a nanosecond count into BCD TR and DR and the
 * sub-second SSR, and start_calendar sets that counter and the stored weekday offset so that a
 * chosen date reads back. Writes must pass the WPR key sequence and DBP. ICSR then drives
 * initialisation mode (enter_init freezes copies of TR and DR, leave_init checks them and restarts
 * the calendar) and the RSF cycle (clear_rsf freezes the shadow copies until a copy scheduled
 * kSyncNs later). BackupRegisters maps TAMP's backup register window onto the domain's register
 * array.
 */
#include "rtc_model.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "power_controller_model.h"

namespace sim {
namespace {

#define RTC_OFFSET(name) offsetof(KoviRtcRegisters, name)
constexpr size_t kTr = RTC_OFFSET(TR);
constexpr size_t kDr = RTC_OFFSET(DR);
constexpr size_t kSsr = RTC_OFFSET(SSR);
constexpr size_t kIcsr = RTC_OFFSET(ICSR);
constexpr size_t kPrer = RTC_OFFSET(PRER);
constexpr size_t kCr = RTC_OFFSET(CR);
constexpr size_t kWpr = RTC_OFFSET(WPR);
#undef RTC_OFFSET

constexpr uint64_t kSecondNs = 1'000'000'000;
constexpr uint64_t kDayNs = 86'400 * kSecondNs;
// 2000..2099: 25 leap years (the year 00 counts as one, as the RTC's leap rule has it).
constexpr uint64_t kCenturyDays = 36'525;
constexpr uint32_t kPrescalerFor1Hz = RTC_PRER_RESET;

// Two BCD digits to binary, e.g. 0x59 gives 5 * 10 + 9 = 59.
uint8_t from_bcd(uint32_t value) {
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0xF));
}

uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

bool is_bcd(uint32_t value) {
    // Fails when the low nibble is above 9 or everything above it exceeds 9, e.g. 0x1A and 0xA0.
    return (value & 0xF) <= 9 && (value >> 4) <= 9;
}

bool leap_year(uint32_t year) {
    // Divisibility by four is enough within 2000..2099, since 2000 is itself a leap year under the
    // 400-year rule.
    return year % 4 == 0; // 2000..2099
}

uint32_t days_in_month(uint32_t year, uint32_t month) {
    constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

/// Days from 2000-01-01 to the given date.
uint64_t days_since_2000(uint32_t year, uint32_t month, uint32_t day) {
    uint64_t days = 0;
    for (uint32_t y = 2000; y < year; ++y) {
        days += leap_year(y) ? 366 : 365;
    }
    for (uint32_t m = 1; m < month; ++m) {
        days += days_in_month(year, m);
    }
    // Example: 2001-03-01 gives 366 (for 2000) + 31 + 28 + 0 = 425.
    return days + day - 1;
}

RtcCalendar calendar_at(uint64_t calendar_ns, uint8_t weekday_at_epoch) {
    const uint64_t all_days = calendar_ns / kDayNs;
    uint64_t days = all_days % kCenturyDays; // the two-digit year wraps; the weekday runs on
    const uint64_t second_of_day = (calendar_ns % kDayNs) / kSecondNs;
    RtcCalendar calendar;
    // The weekday uses the day count before the century wrap, so it keeps its seven-day rhythm
    // from 2099 into 2000. With all_days 0 it equals weekday_at_epoch.
    calendar.weekday = static_cast<uint8_t>((all_days + weekday_at_epoch - 1) % 7 + 1);
    // Peels whole years, then months, off the default 2000-01 start. E.g. 425 days leaves year
    // 2001 with 59 days, then month 3 with 0, so the day is 1.
    while (days >= (leap_year(calendar.year) ? 366u : 365u)) {
        days -= leap_year(calendar.year) ? 366 : 365;
        ++calendar.year;
    }
    while (days >= days_in_month(calendar.year, calendar.month)) {
        days -= days_in_month(calendar.year, calendar.month);
        ++calendar.month;
    }
    calendar.day = static_cast<uint8_t>(days + 1);
    calendar.hour = static_cast<uint8_t>(second_of_day / 3600);
    calendar.minute = static_cast<uint8_t>(second_of_day / 60 % 60);
    calendar.second = static_cast<uint8_t>(second_of_day % 60);
    return calendar;
}

uint32_t encode_date(const RtcCalendar& calendar) {
    // The weekday is stored as a plain number 1..7, not BCD; the year field holds only the
    // two-digit year.
    return (to_bcd(calendar.year - 2000) << RTC_DR_YEAR_Pos) |
           (static_cast<uint32_t>(calendar.weekday) << RTC_DR_WDU_Pos) |
           (to_bcd(calendar.month) << RTC_DR_MONTH_Pos) | (to_bcd(calendar.day) << RTC_DR_DAY_Pos);
}

[[noreturn]] void refuse(const char* what, uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "RTC: %s 0x%08X is no calendar value", what, value);
    end_run(Outcome::fault, 1, text);
}

} // namespace

RealTimeClock::RealTimeClock(
    BackupDomain& domain, const PowerController& power, std::function<bool()> clock_running
)
    : BlockModel(KOVI_RTC_BASE), domain_(domain), power_(power),
      clock_running_(std::move(clock_running)) {
    reset(ResetKind::power_on);
}

RealTimeClock::~RealTimeClock() {
    cancel(init_event_);
    cancel(shadow_event_);
}

void RealTimeClock::reset(ResetKind) {
    cancel(init_event_);
    cancel(shadow_event_);
    init_event_ = 0;
    shadow_event_ = 0;
    unlock_stage_ = 0;
    init_ = false;
    initf_ = false;
    rsf_ = true; // the copies run on their own clock, which a reset does not stop
    shadow_frozen_ = false;
    shadow_read_lock_ = false;
}

bool RealTimeClock::writable() const {
    // Writes need both the two-key WPR unlock and DBP from the power controller. write32 also
    // requires INITF for TR, DR and PRER.
    return unlock_stage_ == 2 && power_.backup_write_enabled();
}

uint32_t RealTimeClock::prediv_s() const {
    return (domain_.rtc_prescaler & RTC_PRER_PREDIV_S_Msk) >> RTC_PRER_PREDIV_S_Pos;
}

uint32_t RealTimeClock::encode_time(const RtcCalendar& calendar) const {
    uint32_t hour = calendar.hour;
    uint32_t pm = 0;
    if ((domain_.rtc_control & RTC_CR_FMT) != 0) {
        pm = hour >= 12 ? RTC_TR_PM : 0;
        // 12-hour mapping: hour 0 becomes 12 with PM clear, 12 stays 12 with PM set, and 13
        // becomes 1 with PM set.
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    return pm | (to_bcd(hour) << RTC_TR_HU_Pos) | (to_bcd(calendar.minute) << RTC_TR_MNU_Pos) |
           (to_bcd(calendar.second) << RTC_TR_SU_Pos);
}

RealTimeClock::Registers RealTimeClock::registers_at(uint64_t calendar_ns) const {
    const RtcCalendar calendar = calendar_at(calendar_ns, domain_.rtc_weekday_at_epoch);
    const uint64_t divider = prediv_s() + 1;
    // SSR counts down through each second. With PREDIV_S 255 the divider is 256, so 0.5 s into a
    // second gives elapsed 128 and SSR 255 - 128 = 127.
    const uint64_t elapsed = (calendar_ns % kSecondNs) * divider / kSecondNs;
    return {
        encode_time(calendar), encode_date(calendar), static_cast<uint32_t>(divider - 1 - elapsed)};
}

RealTimeClock::Registers RealTimeClock::live_registers() const {
    if (init_) {
        return {init_tr_, init_dr_, prediv_s()};
    }
    return registers_at(domain_.rtc_ns());
}

RtcCalendar RealTimeClock::calendar() const {
    const Registers registers = live_registers();
    RtcCalendar calendar;
    const uint32_t tr = registers.tr;
    const uint32_t dr = registers.dr;
    calendar.year =
        static_cast<uint16_t>(2000 + from_bcd((dr & RTC_DR_YEAR_Msk) >> RTC_DR_YEAR_Pos));
    calendar.month = from_bcd((dr & RTC_DR_MONTH_Msk) >> RTC_DR_MONTH_Pos);
    calendar.day = from_bcd((dr & RTC_DR_DAY_Msk) >> RTC_DR_DAY_Pos);
    calendar.weekday = static_cast<uint8_t>((dr & RTC_DR_WDU_Msk) >> RTC_DR_WDU_Pos);
    uint8_t hour = from_bcd((tr & RTC_TR_HOUR_Msk) >> RTC_TR_HU_Pos);
    if ((domain_.rtc_control & RTC_CR_FMT) != 0) {
        hour = static_cast<uint8_t>(hour % 12 + ((tr & RTC_TR_PM) != 0 ? 12 : 0));
    }
    calendar.hour = hour;
    calendar.minute = from_bcd((tr & RTC_TR_MINUTE_Msk) >> RTC_TR_MNU_Pos);
    calendar.second = from_bcd((tr & RTC_TR_SECOND_Msk) >> RTC_TR_SU_Pos);
    return calendar;
}

void RealTimeClock::set_calendar(const RtcCalendar& calendar) {
    start_calendar(calendar);
    // As if it had always been so: the copies hold it too.
    cancel(shadow_event_);
    shadow_event_ = 0;
    shadow_frozen_ = false;
    shadow_read_lock_ = false;
    rsf_ = true;
}

void RealTimeClock::start_calendar(const RtcCalendar& calendar) {
    const uint64_t days = days_since_2000(calendar.year, calendar.month, calendar.day);
    // Chooses the epoch weekday so that the given date shows the given weekday. Adding 7 *
    // kCenturyDays, a multiple of seven, keeps the unsigned sum from going below zero. E.g.
    // 2000-01-03 as weekday 1: days is 2, and (0 + 255675 - 2) % 7 + 1 = 6, so 2000-01-01 reads as
    // weekday 6.
    domain_.rtc_weekday_at_epoch =
        static_cast<uint8_t>(((calendar.weekday - 1 + 7 * kCenturyDays - days) % 7) + 1);
    // Only whole seconds are set, with no sub-second part, so SSR starts the new second at
    // PREDIV_S.
    domain_.set_rtc_ns(
        days * kDayNs +
        (calendar.hour * 3600ull + calendar.minute * 60ull + calendar.second) * kSecondNs
    );
}

RealTimeClock::Registers RealTimeClock::shadow_registers() {
    if ((domain_.rtc_control & RTC_CR_BYPSHAD) != 0) {
        return live_registers();
    }
    // Without BYPSHAD, the copies are served while RSF is clear (frozen) or while a TR or SSR read
    // holds them for DR. Otherwise reads see the live counters.
    return shadow_frozen_ || shadow_read_lock_ ? shadow_ : live_registers();
}

uint32_t RealTimeClock::icsr() const {
    const uint32_t year = (live_registers().dr & RTC_DR_YEAR_Msk);
    // INITS follows the year field, so a calendar set to year 00 reads as not initialised. WUTWF
    // always reads set.
    return (init_ ? RTC_ICSR_INIT : 0) | (initf_ ? RTC_ICSR_INITF : 0) | (rsf_ ? RTC_ICSR_RSF : 0) |
           (year != 0 ? RTC_ICSR_INITS : 0) | RTC_ICSR_WUTWF;
}

uint32_t RealTimeClock::read32(size_t offset) {
    switch (offset) {
    case kTr:
    case kSsr: {
        const Registers registers = shadow_registers();
        // Only the first TR or SSR read takes the snapshot and the lock. Later TR or SSR reads
        // before DR return that same snapshot, and DR then releases it.
        if ((domain_.rtc_control & RTC_CR_BYPSHAD) == 0 && !shadow_read_lock_) {
            shadow_ = registers;
            shadow_read_lock_ = true; // held until DR is read
        }
        return offset == kTr ? registers.tr : registers.ssr;
    }
    case kDr: {
        const Registers registers = shadow_registers();
        shadow_read_lock_ = false;
        return registers.dr;
    }
    case kIcsr:
        return icsr();
    case kPrer:
        return domain_.rtc_prescaler;
    case kCr:
        return domain_.rtc_control;
    case kWpr:
        return 0;
    default:
        return BlockModel::read32(offset);
    }
}

void RealTimeClock::write32(size_t offset, uint32_t value) {
    if (offset == kWpr) {
        const uint32_t key = value & 0xFF;
        // Only the low byte counts. A KEY1 byte always moves to stage 1, even from stage 2. KEY2
        // opens only right after KEY1, and any other byte, including a repeated KEY2, locks again.
        unlock_stage_ = key == RTC_WPR_KEY1 ? 1 : key == RTC_WPR_KEY2 && unlock_stage_ == 1 ? 2 : 0;
        return;
    }
    // While locked or without DBP, writes to every other RTC offset, ICSR and CR included, are
    // dropped.
    if (!writable()) {
        return;
    }
    switch (offset) {
    case kIcsr:
        write_icsr(value);
        break;
    case kTr:
        // Outside INITF, TR and DR writes are dropped. Inside it they only fill the stopped
        // copies, which take effect when INIT is cleared.
        if (initf_) {
            init_tr_ =
                value & (RTC_TR_PM | RTC_TR_HOUR_Msk | RTC_TR_MINUTE_Msk | RTC_TR_SECOND_Msk);
        }
        break;
    case kDr:
        if (initf_) {
            init_dr_ =
                value & (RTC_DR_YEAR_Msk | RTC_DR_WDU_Msk | RTC_DR_MONTH_Msk | RTC_DR_DAY_Msk);
        }
        break;
    case kPrer:
        if (initf_) {
            domain_.rtc_prescaler = value & (RTC_PRER_PREDIV_A_Msk | RTC_PRER_PREDIV_S_Msk);
        }
        break;
    case kCr:
        domain_.rtc_control = value;
        break;
    default:
        BlockModel::write32(offset, value);
        break;
    }
}

void RealTimeClock::write_icsr(uint32_t value) {
    // RSF clears only on a written 0 while it is set; writing 1 never sets it. This runs before
    // the INIT handling, and leave_init clears RSF again itself.
    if ((value & RTC_ICSR_RSF) == 0 && rsf_) {
        clear_rsf();
    }
    if ((value & RTC_ICSR_INIT) != 0 && !init_) {
        enter_init();
    } else if ((value & RTC_ICSR_INIT) == 0 && init_) {
        leave_init();
    }
}

void RealTimeClock::enter_init() {
    // Snapshots the running calendar, so TR and DR show it stopped and software can rewrite only
    // the fields it changes.
    const Registers now = registers_at(domain_.rtc_ns());
    init_ = true;
    init_tr_ = now.tr;
    init_dr_ = now.dr;
    if (!clock_running_()) {
        return; // never granted: the RTC has no clock
    }
    init_event_ = schedule_after(kSyncNs, [this] {
        init_event_ = 0;
        initf_ = true;
    });
}

void RealTimeClock::leave_init() {
    cancel(init_event_);
    init_event_ = 0;
    // Leaving before INITF was granted skips all checks. The domain counter kept running, so the
    // calendar reads on as if never stopped and the copies are discarded.
    const bool granted = initf_;
    init_ = false;
    initf_ = false;
    if (!granted) {
        return;
    }
    if (domain_.rtc_prescaler != kPrescalerFor1Hz) {
        refuse("prescaler setting (only 1 Hz from 32.768 kHz is modelled)", domain_.rtc_prescaler);
    }
    const uint32_t seconds = init_tr_ & RTC_TR_SECOND_Msk;
    const uint32_t minutes = (init_tr_ & RTC_TR_MINUTE_Msk) >> RTC_TR_MNU_Pos;
    const uint32_t hours = (init_tr_ & RTC_TR_HOUR_Msk) >> RTC_TR_HU_Pos;
    const uint32_t days = init_dr_ & RTC_DR_DAY_Msk;
    const uint32_t months = (init_dr_ & RTC_DR_MONTH_Msk) >> RTC_DR_MONTH_Pos;
    const uint32_t years = (init_dr_ & RTC_DR_YEAR_Msk) >> RTC_DR_YEAR_Pos;
    const uint32_t weekday = (init_dr_ & RTC_DR_WDU_Msk) >> RTC_DR_WDU_Pos;
    const bool twelve_hour = (domain_.rtc_control & RTC_CR_FMT) != 0;
    if (!is_bcd(seconds) || !is_bcd(minutes) || !is_bcd(hours) || from_bcd(seconds) > 59 ||
        from_bcd(minutes) > 59 ||
        (twelve_hour ? from_bcd(hours) == 0 || from_bcd(hours) > 12 : from_bcd(hours) > 23)) {
        refuse("time", init_tr_);
    }
    // The day range uses the month length of the written year, so 29 February passes only in years
    // divisible by four.
    if (!is_bcd(days) || !is_bcd(months) || !is_bcd(years) || weekday == 0 ||
        from_bcd(months) == 0 || from_bcd(months) > 12 || from_bcd(days) == 0 ||
        from_bcd(days) > days_in_month(2000 + from_bcd(years), from_bcd(months))) {
        refuse("date", init_dr_);
    }
    RtcCalendar calendar;
    calendar.year = static_cast<uint16_t>(2000 + from_bcd(years));
    calendar.month = from_bcd(months);
    calendar.day = from_bcd(days);
    calendar.weekday = static_cast<uint8_t>(weekday);
    uint8_t hour = from_bcd(hours);
    if (twelve_hour) {
        hour = static_cast<uint8_t>(hour % 12 + ((init_tr_ & RTC_TR_PM) != 0 ? 12 : 0));
    }
    calendar.hour = hour;
    calendar.minute = from_bcd(minutes);
    calendar.second = from_bcd(seconds);
    start_calendar(calendar);
    // The copies restart with the calendar: RSF comes back with the first one.
    clear_rsf();
}

void RealTimeClock::clear_rsf() {
    // The frozen copy is the calendar at the moment RSF clears. The scheduled copy replaces it
    // with live reads kSyncNs later and sets RSF again; a second clear before then restarts the
    // wait.
    shadow_ = registers_at(domain_.rtc_ns());
    shadow_frozen_ = true;
    rsf_ = false;
    schedule_shadow_copy();
}

void RealTimeClock::schedule_shadow_copy() {
    cancel(shadow_event_);
    shadow_event_ = schedule_after(kSyncNs, [this] {
        shadow_event_ = 0;
        shadow_frozen_ = false;
        rsf_ = true;
    });
}

bool RealTimeClock::follows_time(size_t offset) const {
    return offset == kSsr || offset == kTr || offset == kDr;
}

BackupRegisters::BackupRegisters(BackupDomain& domain, const PowerController& power)
    : BlockModel(KOVI_TAMP_BASE), domain_(domain), power_(power) {}

uint32_t* BackupRegisters::backup_register(size_t offset) {
    constexpr size_t kFirst = offsetof(KoviTampRegisters, BKPR);
    // Offsets outside the kBackupRegisterCount words starting at BKPR go to the plain register
    // storage. Inside, each 4-byte step is one domain register, e.g. BKPR + 8 is register 2.
    if (offset < kFirst || offset >= kFirst + 4 * kBackupRegisterCount) {
        return nullptr;
    }
    return &domain_.registers[(offset - kFirst) / 4];
}

uint32_t BackupRegisters::read32(size_t offset) {
    const uint32_t* reg = backup_register(offset);
    return reg != nullptr ? *reg : BlockModel::read32(offset);
}

void BackupRegisters::write32(size_t offset, uint32_t value) {
    // The DBP check covers the tamper configuration words too; reads are never gated.
    if (!power_.backup_write_enabled()) {
        return;
    }
    uint32_t* reg = backup_register(offset);
    if (reg != nullptr) {
        *reg = value;
    } else {
        BlockModel::write32(offset, value);
    }
}

} // namespace sim
