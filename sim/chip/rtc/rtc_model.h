#pragma once
// Models of the real-time clock (RTC) and the tamper block's backup registers (TAMP), both in
// the backup domain. Their lasting state lives in the board's BackupDomain, so it survives both
// kinds of reset and a saved run; the models keep only what a reset clears.
//
// RTC:
// - Write protection: writing 0xCA then 0x53 to WPR lifts it, any other value restores it. While
//   it is on, or while the power controller's DBP is clear, writes to the calendar, ICSR, PRER
//   and CR are ignored.
// - Initialisation mode: INIT stops the calendar; INITF is granted two RTC clock cycles later,
//   and only while the RTC clock runs (enabled, on a ready LSE). While INITF is set TR, DR and
//   PRER take writes; clearing INIT starts the calendar from TR and DR. A time or date that is
//   no calendar value (BCD digits above 9, month 13, hour 24) ends the run as "fault".
// - The calendar counts in virtual time from the backup domain's clock at 1 Hz: the prescalers
//   are kept and shape the sub-second register (a down-counter from PREDIV_S), and the model
//   expects the 1 Hz setting (PREDIV_A 127, PREDIV_S 255 on 32.768 kHz); other settings end the
//   run as "fault" when initialisation mode is left. Years run 2000..2099 and wrap.
// - Shadow registers: with BYPSHAD clear, TR, DR and SSR are read from shadow copies. Software
//   clears RSF (a write of 0); the copies then keep the calendar from that moment until the next
//   copy two RTC clock cycles later, which sets RSF again. Reading SSR or TR freezes the copies
//   until DR is read, so a TR, DR pair always belongs together. With BYPSHAD set the counters
//   are read directly.
// - FMT selects the 12-hour format (hours 1..12 and PM) for TR reads and writes.
// - INITS is set while the calendar's year is not 0.
//
// TAMP: the 32 backup registers, written only while DBP is set.

#include <cstdint>
#include <functional>

#include "backup_domain.h"
#include "bus.h"
#include "core.h"
#include "rtc.h"

namespace sim {

class PowerController;

/// A calendar value of the RTC (years 2000..2099, weekday 1..7 for Monday..Sunday).
struct RtcCalendar {
    uint16_t year = 2000;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t weekday = 1;

    bool operator==(const RtcCalendar&) const = default;
};

class RealTimeClock : public BlockModel<KoviRtcRegisters> {
  public:
    static constexpr uint32_t kClockHz = 32'768;
    /// Two RTC clock cycles: the time to grant initialisation mode and to copy the shadows.
    static constexpr Nanoseconds kSyncNs = 61'036;

    /// `clock_running`: whether the RTC is enabled and its clock (the LSE) runs.
    RealTimeClock(
        BackupDomain& domain, const PowerController& power, std::function<bool()> clock_running
    );
    ~RealTimeClock() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    /// SSR counts down between seconds; TR and DR move on each second while bypassed.
    bool follows_time(size_t offset) const override;
    /// Leaves initialisation mode and write access; the calendar and settings stay.
    void reset(ResetKind kind);

    /// The calendar now (the stopped one while in initialisation mode).
    RtcCalendar calendar() const;
    /// Sets the calendar as the backup battery would have kept it (for tests and tools).
    void set_calendar(const RtcCalendar& calendar);
    bool write_protected() const { return unlock_stage_ != 2; }
    bool in_init_mode() const { return init_; }

  private:
    struct Registers {
        uint32_t tr;
        uint32_t dr;
        uint32_t ssr;
    };

    bool writable() const;
    /// The calendar counts on from `calendar` now.
    void start_calendar(const RtcCalendar& calendar);
    uint32_t prediv_s() const;
    Registers registers_at(uint64_t calendar_ns) const;
    uint32_t encode_time(const RtcCalendar& calendar) const;
    Registers live_registers() const;
    Registers shadow_registers();
    void write_icsr(uint32_t value);
    void enter_init();
    void leave_init();
    void clear_rsf();
    void schedule_shadow_copy();
    uint32_t icsr() const;

    BackupDomain& domain_;
    const PowerController& power_;
    std::function<bool()> clock_running_;
    uint8_t unlock_stage_ = 0; // 0 locked, 1 after the first key, 2 open
    bool init_ = false;
    bool initf_ = false;
    bool rsf_ = false;
    // The calendar registers while the calendar stands in initialisation mode.
    uint32_t init_tr_ = 0;
    uint32_t init_dr_ = 0;
    // The shadow copies: taken at `shadow_ns_` on the calendar while RSF is clear or a read
    // froze them, the live calendar otherwise.
    bool shadow_frozen_ = false;
    bool shadow_read_lock_ = false;
    Registers shadow_{};
    EventId init_event_ = 0;
    EventId shadow_event_ = 0;
};

class BackupRegisters : public BlockModel<KoviTampRegisters> {
  public:
    BackupRegisters(BackupDomain& domain, const PowerController& power);
    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;

  private:
    /// The backup register at `offset`, or null for the tamper configuration.
    uint32_t* backup_register(size_t offset);

    BackupDomain& domain_;
    const PowerController& power_;
};

} // namespace sim
