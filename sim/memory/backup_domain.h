#pragma once
// The rest of the backup domain that outlives a power cut: the 32 backup registers and the RTC,
// whose calendar keeps counting on the backup supply. The RTC and tamper models keep their
// state here; a run saves and loads it as a small text file:
//
//   rtc_ns = <nanoseconds since 2000-01-01 00:00:00 on the RTC's calendar>
//   bkp<n> = <32-bit value>            (n = 0..31; hexadecimal with 0x, or decimal)
//
// '#' starts a comment; keys left out keep their reset value (0).

#include <array>
#include <cstdint>
#include <string>

namespace sim {

inline constexpr size_t kBackupRegisterCount = 32;

class BackupDomain {
  public:
    std::array<uint32_t, kBackupRegisterCount> registers{};

    /// The RTC's calendar now, from its value when the run booted and the virtual time since.
    uint64_t rtc_ns() const;
    void set_rtc_ns(uint64_t calendar_ns);

    /// On bad input answers false, says which line is wrong and changes nothing.
    bool parse(const std::string& text, std::string* error);
    std::string describe() const;
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error) const;

  private:
    // The calendar at virtual time 0 of this run.
    uint64_t rtc_at_boot_ns_ = 0;
};

} // namespace sim
