/*
 * Holds the backup domain's state and moves it to and from the key-value text. parse builds every
 * value in locals and commits them together only when the whole text parses, then calls the change
 * handler, as reset also does. describe writes every key, so a save followed by a load restores
 * the same state. The calendar is kept as an offset from virtual time, so rtc_ns keeps advancing
 * with now().
 */
#include "backup_domain.h"

#include <cstdio>

#include "core.h"
#include "settings_text.h"

namespace sim {
namespace {

// "bkp<n>" with n below the register count.
bool parse_register_key(const std::string& key, size_t* index) {
    uint64_t number = 0;
    // The number after the prefix is bounded by kBackupRegisterCount - 1, the last valid index
    // into registers.
    if (key.rfind("bkp", 0) != 0 ||
        !parse_settings_number(key.substr(3), kBackupRegisterCount - 1, &number)) {
        return false;
    }
    *index = static_cast<size_t>(number);
    return true;
}

} // namespace

uint64_t BackupDomain::rtc_ns() const {
    return rtc_at_boot_ns_ + now();
}

void BackupDomain::set_rtc_ns(uint64_t calendar_ns) {
    // Unsigned arithmetic wraps modulo 2^64, so a calendar value below now() still comes back:
    // with calendar 5 and now 10 the offset is 2^64 - 5, and rtc_ns gives 5.
    rtc_at_boot_ns_ = calendar_ns - now();
}

void BackupDomain::reset() {
    registers = {};
    clock_control = 0;
    rtc_control = 0;
    rtc_prescaler = kRtcPrescalerReset;
    rtc_weekday_at_epoch = kWeekdayReset;
    // The calendar reads 0 at this moment and counts up with virtual time from here.
    set_rtc_ns(0);
    notify_change();
}

void BackupDomain::notify_change() const {
    if (changed_) {
        changed_();
    }
}

bool BackupDomain::parse(const std::string& text, std::string* error) {
    // The defaults are reset values, not the current ones, so keys missing from the text reset
    // their fields.
    std::array<uint32_t, kBackupRegisterCount> parsed_registers{};
    uint64_t parsed_rtc = 0;
    uint64_t parsed_weekday = kWeekdayReset;
    uint64_t parsed_rtc_control = 0;
    uint64_t parsed_rtc_prescaler = kRtcPrescalerReset;
    uint64_t parsed_clock_control = 0;
    const bool parsed = parse_settings(
        text,
        "backup domain",
        [&](const std::string& key, const std::string& value) {
            uint64_t number = 0;
            size_t index = 0;
            if (key == "rtc_ns") {
                return parse_settings_number(value, UINT64_MAX, &parsed_rtc);
            }
            if (key == "rtc_weekday") {
                // The weekday must be 1..7; 0 is rejected.
                return parse_settings_number(value, 7, &parsed_weekday) && parsed_weekday >= 1;
            }
            if (key == "rtc_cr") {
                return parse_settings_number(value, UINT32_MAX, &parsed_rtc_control);
            }
            if (key == "rtc_prer") {
                return parse_settings_number(value, UINT32_MAX, &parsed_rtc_prescaler);
            }
            if (key == "bdcr") {
                return parse_settings_number(value, UINT32_MAX, &parsed_clock_control);
            }
            // Any key not matched above must be bkp<n>, so an unknown key fails the parse.
            if (!parse_register_key(key, &index) ||
                !parse_settings_number(value, UINT32_MAX, &number)) {
                return false;
            }
            parsed_registers[index] = static_cast<uint32_t>(number);
            return true;
        },
        error
    );
    if (parsed) {
        registers = parsed_registers;
        // The calendar value counts from the moment of parsing, not from boot.
        set_rtc_ns(parsed_rtc);
        rtc_weekday_at_epoch = static_cast<uint8_t>(parsed_weekday);
        rtc_control = static_cast<uint32_t>(parsed_rtc_control);
        rtc_prescaler = static_cast<uint32_t>(parsed_rtc_prescaler);
        clock_control = static_cast<uint32_t>(parsed_clock_control);
        notify_change();
    }
    return parsed;
}

std::string BackupDomain::describe() const {
    // The current calendar is written, so a later save records a later time.
    std::string text = "rtc_ns = " + std::to_string(rtc_ns()) + "\n";
    char line[40];
    std::snprintf(line, sizeof line, "rtc_weekday = %u\n", rtc_weekday_at_epoch);
    text += line;
    std::snprintf(line, sizeof line, "rtc_cr = 0x%08X\n", rtc_control);
    text += line;
    std::snprintf(line, sizeof line, "rtc_prer = 0x%08X\n", rtc_prescaler);
    text += line;
    std::snprintf(line, sizeof line, "bdcr = 0x%08X\n", clock_control);
    text += line;
    for (size_t i = 0; i < kBackupRegisterCount; ++i) {
        std::snprintf(line, sizeof line, "bkp%zu = 0x%08X\n", i, registers[i]);
        text += line;
    }
    return text;
}

bool BackupDomain::load(const std::string& path, std::string* error) {
    std::string text;
    // parse runs only if the read succeeds; error comes from whichever step fails.
    return read_text_file(path, &text, error) && parse(text, error);
}

bool BackupDomain::save(const std::string& path, std::string* error) const {
    return write_text_file(path, describe(), error);
}

} // namespace sim
