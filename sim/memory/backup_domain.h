#pragma once
// The rest of the backup domain that outlives a power cut: the 32 backup registers, the RTC,
// whose calendar keeps counting on the backup supply, and the clock controller's backup-domain
// control (the LSE crystal and the RTC's clock). The RTC, tamper and clock controller models keep
// their state here; a run saves and loads it as a small text file:
//
//   rtc_ns = <nanoseconds since 2000-01-01 00:00:00 on the RTC's calendar>
//   rtc_weekday = <weekday 1..7 (Monday..Sunday) the calendar gives 2000-01-01>
//   rtc_cr = <the RTC's control register>
//   rtc_prer = <the RTC's prescalers>
//   bdcr = <the clock controller's backup-domain control bits>
//   bkp<n> = <32-bit value>            (n = 0..31; hexadecimal with 0x, or decimal)
//
// '#' starts a comment; keys left out keep their reset value (those of a backup-domain reset).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

inline constexpr size_t kBackupRegisterCount = 32;

class BackupDomain {
  public:
    static constexpr uint8_t kWeekdayReset = 1;                // RTC_DR's reset value: Monday
    static constexpr uint32_t kRtcPrescalerReset = 0x007F00FF; // 1 Hz from 32.768 kHz

    std::array<uint32_t, kBackupRegisterCount> registers{};
    /// The clock controller's BDCR without its ready flags: LSE on and its drive, the RTC clock
    /// selection and enable. The crystal keeps running on the backup supply.
    uint32_t clock_control = 0;
    /// The RTC's configuration: control register and prescalers.
    uint32_t rtc_control = 0;
    uint32_t rtc_prescaler = kRtcPrescalerReset;
    /// The weekday (1..7) of the calendar's day 0, 2000-01-01: the RTC counts weekdays on from
    /// whatever the firmware last wrote with a date.
    uint8_t rtc_weekday_at_epoch = kWeekdayReset;

    /// The backup-domain software reset: every register, the calendar and the clock selection
    /// back to their reset values.
    void reset();
    /// Called after reset() or a successful parse(): the models that mirror part of the domain
    /// in their registers take it from here again.
    void set_change_handler(std::function<void()> handler) { changed_ = std::move(handler); }

    /// The RTC's calendar now, from its value when the run booted and the virtual time since.
    uint64_t rtc_ns() const;
    void set_rtc_ns(uint64_t calendar_ns);

    /// On bad input answers false, says which line is wrong and changes nothing.
    bool parse(const std::string& text, std::string* error);
    std::string describe() const;
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error) const;

  private:
    void notify_change() const;

    // The calendar at virtual time 0 of this run.
    uint64_t rtc_at_boot_ns_ = 0;
    std::function<void()> changed_;
};

} // namespace sim
