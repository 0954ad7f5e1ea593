// The device runner: boots the system's image on the simulated board from a state folder (internal
// flash, backup SRAM and domain, option bytes, SD card image), as the device's boot code starts it
// (boot mode recorded in the backup block, then the reset entry), prints the debug console live,
// and ends on a reset, a halt, a stall, a fault or a time limit with a one-line summary on
// standard error and an exit status per outcome. The state is written back when the run ends.
// Faults (the SD card pulled, data CRC errors and time-outs, a card or charger that stops
// answering, the co-processor's boot-loader misbehaving) and a USB Power Delivery source in the
// Type-C port with its misbehaviours are options too: data handed to the models at each boot. What
// the two displays show can be kept as PNG files and watched live on the terminal. Each boot runs
// in its own child process: a process holds one device for its life.

#include <hal/nvm/nvm.h>
#include <startup/startup.h>

#include <core/memmgr.h>

#include <backup_sram.h>
#include <board.h>
#include <core.h>
#include <persistent_state.h>
#include <picture_capture.h>
#include <sd_card.h>
#include <terminal_view.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The opening of the --help text; usage() adds one entry per row of kRunnerOptions after it and
// kUsageTail after the last one.
constexpr const char* kUsageHead = R"(usage: runner --state DIR [options]

Boots the updater image on the simulated board. DIR holds the device's persistent state:
flash.bin, backup_sram.bin, backup_domain.txt, option_bytes.txt and sd.img (the SD card).
Fault times and counts start again with each boot.

)";

// The exit statuses listed here must match kOutcomeStatus and the two constants below, since main
// and run_boots return those numbers.
constexpr const char* kUsageTail = R"(
Exit status: 0 reset, 3 time limit, 4 halted (crash), 5 stalled, 6 fault, 7 jumped to another
image, 8 power cut; 2 bad input; 1 the state could not be written back.
)";

// Used for more than a failed write-back: run_boots also returns it when fork fails or a boot ends
// other than by exiting, and status_of falls back to it for an outcome missing from
// kOutcomeStatus.
constexpr int kStatusWriteBackFailed = 1;
constexpr int kStatusBadInput = 2;
// The largest millisecond count that can be multiplied by 1'000'000 without overflowing uint64_t
// nanoseconds; every millisecond option is bounded by it before that multiplication.
constexpr uint64_t kMaxMilliseconds = UINT64_MAX / 1'000'000;

/// A data block the card spoils once: after `good_blocks` more blocks go well.
struct SdDataFault {
    // The number of data blocks that go well before the faulty one; 0 spoils the very next block.
    uint64_t good_blocks;
    sim::SdDataResult how;
};

// Everything the command line sets, filled in by the apply functions of kRunnerOptions and then
// checked as a whole by check(); each boot process gets a copy of it when run_boots forks.
struct Options {
    bool help = false;
    std::string state;
    bool new_state = false;
    std::string sd_image;
    std::string card;
    // Left empty when --boot-mode is not given, so record_boot keeps the mode already stored in a
    // valid backup block.
    std::optional<KoviHalNvmBootMode> boot_mode;
    std::optional<bool> debug;
    uint64_t time_limit_ms = 0;
    // 0.0 unless --pace is given, because that option accepts only speeds above 0.
    double pace = 0.0;
    // How many extra boots may follow a reset; run_boots stops when the boot number reaches this
    // value.
    uint32_t reboots = 0;
    bool write_back = true;
    std::vector<std::string> uart_ptys;
    // The co-processor's boot-loader (with --coprocessor: its slot folder) and its misbehaviours;
    // the first misbehaviour option given, to name it when there is no boot-loader.
    sim::CoprocessorOptions coprocessor;
    // Points at a string literal in kRunnerOptions, so it stays valid for the whole run; check()
    // names it when --coprocessor is missing.
    const char* coprocessor_misbehaviour = nullptr;
    // A USB Power Delivery source in the Type-C port (with --usb-pd-source: its capabilities) and
    // its misbehaviours, likewise.
    bool usb_pd_plugged = false;
    sim::UsbPdSourceOptions usb_pd;
    // Same role for the USB-PD options: the first --usb-pd-* setting given, reported if
    // --usb-pd-source never came.
    const char* usb_pd_setting = nullptr;
    sim::WaveformOptions wave;
    std::string display_capture_folder;
    // Left empty unless --display-frames is given; check() uses that to demand --display-capture,
    // and DisplayOutput then falls back to LastFrame.
    std::optional<sim::CapturePolicy> display_frames;
    bool display_live = false;
    // Faults, injected into the board's models at each boot.
    std::optional<uint64_t> sd_remove_at_ms;
    // A fault counted in block transfers rather than time, handed to the card model through
    // sim_sd_card_fail_after.
    std::optional<uint64_t> sd_stop_after_transfers;
    // At most one data fault; sd_data_fault_into refuses a second one, whether it comes from
    // --sd-crc-error or --sd-data-timeout.
    std::optional<SdDataFault> sd_data_fault;
    bool charger_absent = false;
    // Kept in milliseconds; boot_once turns it into nanoseconds and passes 0 when the option is
    // absent.
    std::optional<uint64_t> charger_stop_at_ms;
};

struct OutcomeStatus {
    sim::Outcome outcome;
    int status;
};

// Maps each run outcome to the process exit status; sim::Outcome::exited has no row because
// status_of passes that outcome's own exit code through.
constexpr OutcomeStatus kOutcomeStatus[] = {
    {sim::Outcome::reset, 0},
    {sim::Outcome::time_limit, 3},
    {sim::Outcome::halted, 4},
    {sim::Outcome::stalled, 5},
    {sim::Outcome::fault, 6},
    {sim::Outcome::jumped, 7},
    {sim::Outcome::power_cut, 8},
};

// The exit status of one boot: the firmware's own exit code when it exited, otherwise the status
// from kOutcomeStatus; run_boots reads a 0 as a reset and boots again.
int status_of(const sim::RunResult& result) {
    if (result.outcome == sim::Outcome::exited) {
        return result.exit_code;
    }
    for (const OutcomeStatus& entry : kOutcomeStatus) {
        if (entry.outcome == result.outcome) {
            return entry.status;
        }
    }
    // Reached only for an outcome that has no row in the table.
    return kStatusWriteBackFailed;
}

// Parses a decimal count from 0 to `max`; on failure `value` is left unchanged.
bool parse_number(const char* text, uint64_t max, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // These checks reject an empty text, a leading minus (which strtoull would accept and wrap
    // round), trailing characters such as "12ms", overflow (strtoull sets errno) and anything
    // above `max`.
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

/// A whole number of milliseconds or a count from 0 to `max` into `target`; an error text naming
/// the option and what it takes otherwise.
std::string number_into(
    const char* option,
    const char* what,
    const char* value,
    uint64_t max,
    std::optional<uint64_t>* target
) {
    uint64_t number = 0;
    if (!parse_number(value, max, &number)) {
        return std::string(option) + " takes " + what + ", not " + value;
    }
    *target = number;
    return {};
}

/// A board helper's option (waveform, serial port) given as the pair it parses.
template <typename Target>
std::string board_option(
    const char* option,
    const char* value,
    Target* target,
    int (*parse)(int, char**, int, Target*, std::string*)
) {
    std::string name = option;
    std::string text = value;
    char* arguments[] = {name.data(), text.data()};
    std::string error;
    return parse(2, arguments, 0, target, &error) < 0 ? error : std::string{};
}

std::string
sd_data_fault_into(const char* option, const char* value, sim::SdDataResult how, Options* options) {
    if (options->sd_data_fault) {
        return std::string(option) + ": the card takes one data fault, and --sd-crc-error or "
                                     "--sd-data-timeout gave it already";
    }
    std::optional<uint64_t> blocks;
    // SIZE_MAX as the bound makes the later cast to size_t in inject_faults lossless.
    std::string error = number_into(option, "a count of blocks", value, SIZE_MAX, &blocks);
    if (error.empty()) {
        options->sd_data_fault = SdDataFault{*blocks, how};
    }
    return error;
}

/// A decimal number with up to three places ("9", "3.25") in thousandths, at most `max`.
bool parse_thousandths(const std::string& text, uint64_t max, uint64_t* value) {
    // Example: "3.25" splits into whole "3" and places "25"; a text without a point has point ==
    // npos, so whole is the entire text and places is empty.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string places = point == std::string::npos ? "" : text.substr(point + 1);
    // Rejects a missing whole part (".5"), a point with nothing after it ("3."), more than three
    // places, any non-digit, and more than nine whole digits; that last limit keeps stoull(whole)
    // * 1000 well inside uint64_t.
    if (whole.empty() || places.size() > 3 || (point != std::string::npos && places.empty()) ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        places.find_first_not_of("0123456789") != std::string::npos || whole.size() > 9) {
        return false;
    }
    // Pads the places to thousandths, so "25" becomes "250" and "3.25" yields 3 * 1000 + 250 =
    // 3250.
    places.resize(3, '0');
    *value = std::stoull(whole) * 1000 + std::stoull(places);
    return *value <= max;
}

/// One power data object a source announces: fixed "9V2A" (50 mV and 10 mA steps) or
/// programmable "3.3-11V3A" (100 mV and 50 mA steps); false for any other text.
bool parse_power_object(const std::string& text, uint32_t* object) {
    // The text has to be volts, a 'V', a current and a final 'A'; the size test demands at least
    // one character between the 'V' and the 'A', so "9VA" fails.
    const size_t volts_end = text.find('V');
    if (volts_end == std::string::npos || text.size() < volts_end + 3 || text.back() != 'A') {
        return false;
    }
    const std::string volts = text.substr(0, volts_end);
    uint64_t milliamps = 0;
    // The current sits between the 'V' and the final 'A', in amps with up to three places, so its
    // value is in milliamps: "9V2A" gives 2000.
    if (!parse_thousandths(
            text.substr(volts_end + 1, text.size() - volts_end - 2), 10230, &milliamps
        )) {
        return false;
    }
    const size_t dash = volts.find('-');
    if (dash == std::string::npos) {
        uint64_t millivolts = 0;
        // A fixed object packs the voltage in 50 mV units above bit 10 and the current in 10 mA
        // units in the low 10 bits; the bounds 51150 and 10230 are the largest values whose unit
        // counts, 1023, still fit ten bits. Worked: 9V2A gives 9000/50 = 180 shifted left by 10,
        // or'ed with 2000/10 = 200, so 184520.
        if (!parse_thousandths(volts, 51150, &millivolts) || millivolts % 50 != 0 ||
            milliamps % 10 != 0) {
            return false;
        }
        *object = static_cast<uint32_t>((millivolts / 50) << 10 | milliamps / 10);
        return true;
    }
    uint64_t minimum = 0;
    uint64_t maximum = 0;
    // A programmable object keeps maximum volts at bit 17 and minimum volts at bit 8, both in 100
    // mV units within 8 bits (25500 / 100 = 255), and the current in 50 mA units in 7 bits (6350 /
    // 50 = 127). A range must not run downwards.
    if (!parse_thousandths(volts.substr(0, dash), 25500, &minimum) ||
        !parse_thousandths(volts.substr(dash + 1), 25500, &maximum) || minimum % 100 != 0 ||
        maximum % 100 != 0 || minimum > maximum || milliamps % 50 != 0 || milliamps > 6350) {
        return false;
    }
    // Sets the top two bits of the object, which a fixed object leaves clear, since its voltage
    // uses at most bits 10 to 19.
    constexpr uint32_t kAugmented = 3u << 30;
    *object = static_cast<uint32_t>(
        kAugmented | (maximum / 100) << 17 | (minimum / 100) << 8 | milliamps / 50
    );
    return true;
}

/// The source's capabilities: one to seven power data objects, the first the fixed 5 V one.
std::string power_objects_into(const char* value, Options* options) {
    constexpr size_t kMostObjects = 7;
    // 5000 mV / 50 = 100 units at bit 10; the test below masks off the low 10 current bits, so 5V
    // with any current passes as the first capability.
    constexpr uint32_t kSafe5V = 100u << 10; // fixed, 5 V, its current in the low bits
    std::vector<uint32_t> objects;
    std::stringstream list(value);
    std::string text;
    while (std::getline(list, text, ',')) {
        uint32_t object = 0;
        if (!parse_power_object(text, &object)) {
            return "--usb-pd-source takes capabilities such as 5V3A (fixed: 50 mV and 10 mA "
                   "steps) or 3.3-11V3A (programmable: 100 mV and 50 mA steps), not " +
                   text;
        }
        objects.push_back(object);
    }
    if (objects.empty() || objects.size() > kMostObjects) {
        return "--usb-pd-source takes one to seven capabilities, not " + std::string(value);
    }
    // Only the first object is held to this rule; the error quotes the first comma-separated item
    // of the value.
    if ((objects.front() & ~0x3FFu) != kSafe5V) {
        return "--usb-pd-source: a source's first capability is fixed 5 V, not " +
               std::string(value).substr(0, std::string(value).find(','));
    }
    options->usb_pd_plugged = true;
    options->usb_pd.pdos = objects;
    return {};
}

/// A byte of the co-processor's transfer lost or changed: "drop:N" or "corrupt:N", "@BAUD" for
/// one rate only.
std::string line_fault_into(const char* value, Options* options) {
    const std::string text = value;
    const size_t colon = text.find(':');
    const size_t at = text.find('@');
    const std::string kind = text.substr(0, colon);
    sim::CoprocessorLineFault fault;
    uint64_t byte = 0;
    uint64_t baud = 0;
    // Example "corrupt:5@115200": colon is 7 and at is 9, so the byte is text.substr(8, 1) = "5".
    // Without '@', at is npos and the substr length wraps round, taking the rest of the text. Byte
    // 0 is refused because bytes count from 1.
    if (colon == std::string::npos || (kind != "drop" && kind != "corrupt") ||
        !parse_number(text.substr(colon + 1, at - colon - 1).c_str(), UINT64_MAX, &byte) ||
        byte == 0 ||
        (at != std::string::npos &&
         (!parse_number(text.substr(at + 1).c_str(), UINT32_MAX, &baud) || baud == 0))) {
        return "--coprocessor-line-fault takes drop:N or corrupt:N (the N-th byte of the "
               "transfer from 1), with @BAUD for one rate only, not " +
               text;
    }
    fault.kind = kind == "drop" ? sim::CoprocessorLineFault::Kind::drop
                                : sim::CoprocessorLineFault::Kind::corrupt;
    fault.byte = byte;
    // baud stays 0 when no @BAUD was given.
    fault.baud = static_cast<uint32_t>(baud);
    options->coprocessor.line_faults.push_back(fault);
    return {};
}

/// A pause inside a text the boot-loader prints: "MS:AT:TEXT".
std::string text_pause_into(const char* value, Options* options) {
    const std::string text = value;
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    uint64_t pause_ms = 0;
    uint64_t at = 0;
    // Example "50:5:Upgradation": first is 2 and second is 4, so there is a 50 ms pause after 5
    // characters of the 11-character "Upgradation". AT must be below the text's length, which puts
    // the pause inside the text and never at its end; a TEXT holding colons is fine because only
    // the first two are split on.
    if (second == std::string::npos ||
        !parse_number(text.substr(0, first).c_str(), kMaxMilliseconds, &pause_ms) ||
        !parse_number(text.substr(first + 1, second - first - 1).c_str(), SIZE_MAX, &at) ||
        at == 0 || at >= text.size() - second - 1) {
        return "--coprocessor-text-pause takes MS:AT:TEXT (a pause of MS milliseconds after the "
               "first AT characters of TEXT, inside it), not " +
               text;
    }
    // The pause is stored in nanoseconds; pause_ms is at most kMaxMilliseconds, so the product
    // cannot overflow.
    options->coprocessor.text_pauses.push_back(
        {text.substr(second + 1), static_cast<size_t>(at), pause_ms * 1'000'000}
    );
    return {};
}

/// Notes the first co-processor misbehaviour given, for check(); answers no error.
std::string coprocessor_misbehaviour(const char* option, Options* options) {
    if (options->coprocessor_misbehaviour == nullptr) {
        options->coprocessor_misbehaviour = option;
    }
    return {};
}

/// Notes the first USB-PD source setting given, for check(); answers no error.
std::string usb_pd_setting(const char* option, Options* options) {
    if (options->usb_pd_setting == nullptr) {
        options->usb_pd_setting = option;
    }
    return {};
}

/// One command-line option: its name, its value's placeholder (none for a switch), what it does
/// (a '\n' continues the text on the next line), an example and what it does to the options
/// (an error text, empty when the value is fine). --help is printed from this table.
struct RunnerOption {
    const char* name;
    const char* value;
    const char* help;
    const char* example;
    std::string (*apply)(const char* value, Options* options);
};

// Looked up by exact name in find_option and printed in this order by usage(). A row whose value
// is nullptr is a switch and takes no argument. Each apply answers an empty string on success, and
// the first non-empty answer stops parse().
const RunnerOption kRunnerOptions[] = {
    {"--state",
     "DIR",
     "the state folder (required)",
     "--state demo --time-limit 500",
     [](const char* value, Options* o) {
         o->state = value;
         return std::string{};
     }},
    {"--new-state",
     nullptr,
     "first write DIR as a new board's: erased flash, the factory's option\n"
     "bytes, a cleared backup domain (needs --sd for the card)",
     "--state demo --new-state --sd demo.img",
     [](const char*, Options* o) {
         o->new_state = true;
         return std::string{};
     }},
    {"--sd",
     "IMAGE",
     "the SD card's image instead of DIR/sd.img (written in place)",
     "--state demo --sd cards/300M.img",
     [](const char* value, Options* o) {
         o->sd_image = value;
         return std::string{};
     }},
    {"--card",
     "FILE",
     "the card's description (key = value lines: kind, capacity, ...)",
     "--state demo --card sdsc_1g.txt",
     [](const char* value, Options* o) {
         o->card = value;
         return std::string{};
     }},
    {"--boot-mode",
     "N",
     "the boot mode the boot code records: 0 normal, 1 update",
     "--state demo --boot-mode 1",
     [](const char* value, Options* o) {
         uint64_t number = 0;
         // KoviHalNvmBootModeUpdate serves as the upper bound, so every number from 0 up to it is
         // accepted and cast straight to the enum.
         if (!parse_number(value, KoviHalNvmBootModeUpdate, &number)) {
             return "--boot-mode takes 0 (normal) or 1 (update), not " + std::string(value);
         }
         o->boot_mode = static_cast<KoviHalNvmBootMode>(number);
         return std::string{};
     }},
    {"--debug",
     "on|off",
     "set or clear the persistent debug flag (Debug log lines, debug link)",
     "--state demo --debug on",
     [](const char* value, Options* o) {
         if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) {
             return "--debug takes on or off, not " + std::string(value);
         }
         o->debug = std::strcmp(value, "on") == 0;
         return std::string{};
     }},
    {"--time-limit",
     "MS",
     "end the run after MS milliseconds of virtual time",
     "--state demo --time-limit 2000",
     [](const char* value, Options* o) {
         uint64_t number = 0;
         // 0 is refused here, so time_limit_ms keeps 0 only when the option is absent.
         if (!parse_number(value, kMaxMilliseconds, &number) || number == 0) {
             return "--time-limit takes a number of milliseconds above 0, not " +
                    std::string(value);
         }
         o->time_limit_ms = number;
         return std::string{};
     }},
    {"--pace",
     "SPEED",
     "pace virtual time to the wall clock (1 = real time, 2 = twice as fast)",
     "--state demo --pace 1",
     [](const char* value, Options* o) {
         char* end = nullptr;
         o->pace = std::strtod(value, &end);
         // !(pace > 0.0) also rejects a NaN, because every comparison with NaN is false.
         if (*value == '\0' || *end != '\0' || !(o->pace > 0.0)) {
             return "--pace takes a speed above 0, not " + std::string(value);
         }
         return std::string{};
     }},
    {"--reboots",
     "N",
     "after a reset, boot again from the state written back, up to N times",
     "--state demo --reboots 1",
     [](const char* value, Options* o) {
         uint64_t number = 0;
         // With a bound of 1000, the cast to uint32_t below cannot lose bits.
         if (!parse_number(value, 1000, &number)) {
             return "--reboots takes a count from 0 to 1000, not " + std::string(value);
         }
         o->reboots = static_cast<uint32_t>(number);
         return std::string{};
     }},
    {"--no-write-back",
     nullptr,
     "leave the state folder and the SD image as they were",
     "--state demo --no-write-back",
     [](const char*, Options* o) {
         o->write_back = false;
         return std::string{};
     }},
    {"--uart-pty",
     "PORT",
     "bridge serial port PORT (usart1 ... usart6) to a host pseudo-terminal",
     "--state demo --uart-pty usart2 --pace 1",
     [](const char* value, Options* o) {
         // May be given more than once; each use goes through the board's own parser, which adds
         // to the uart_ptys list.
         return board_option("--uart-pty", value, &o->uart_ptys, sim::parse_uart_pty_option);
     }},
    {"--coprocessor",
     "DIR",
     "put the co-processor's boot-loader on USART2's lines; the images it\n"
     "installs are kept as files in the folder DIR and read back on the next run",
     "--state demo --coprocessor demo/coprocessor",
     [](const char* value, Options* o) {
         // The folder has to exist already; it is checked now, at parse time, not when the boot
         // starts.
         if (!std::filesystem::is_directory(value)) {
             return "--coprocessor takes an existing folder for the co-processor's images, not " +
                    std::string(value);
         }
         o->coprocessor.slot_folder = value;
         return std::string{};
     }},
    {"--coprocessor-silent",
     nullptr,
     "the co-processor's boot-loader never says a word (needs --coprocessor)",
     "--state demo --coprocessor demo/coprocessor --coprocessor-silent",
     [](const char*, Options* o) {
         o->coprocessor.silent = true;
         return coprocessor_misbehaviour("--coprocessor-silent", o);
     }},
    {"--coprocessor-line-fault",
     "KIND:N[@BAUD]",
     "byte N (from 1) of an image transfer to the co-processor is lost (drop)\n"
     "or changed (corrupt) on the line, at any rate or only at BAUD; may be\n"
     "given again for more bytes",
     "--state demo --coprocessor demo/coprocessor --coprocessor-line-fault corrupt:5000",
     [](const char* value, Options* o) {
         // A misbehaviour is noted only when the value parsed, so check() never names an option
         // that was itself rejected.
         const std::string error = line_fault_into(value, o);
         return error.empty() ? coprocessor_misbehaviour("--coprocessor-line-fault", o) : error;
     }},
    {"--coprocessor-refuse-packet",
     "N",
     "the boot-loader answers the N-th Kermit packet (from 1) with a NAK\n"
     "although it arrived whole; may be given again",
     "--state demo --coprocessor demo/coprocessor --coprocessor-refuse-packet 3",
     [](const char* value, Options* o) {
         uint64_t packet = 0;
         if (!parse_number(value, UINT64_MAX, &packet) || packet == 0) {
             return "--coprocessor-refuse-packet takes a packet number from 1, not " +
                    std::string(value);
         }
         o->coprocessor.kermit.refused_packets.push_back(packet);
         return coprocessor_misbehaviour("--coprocessor-refuse-packet", o);
     }},
    {"--coprocessor-install-time",
     "MS",
     "the boot-loader takes MS milliseconds to install an image (2000 unless\n"
     "given)",
     "--state demo --coprocessor demo/coprocessor --coprocessor-install-time 20000",
     [](const char* value, Options* o) {
         std::optional<uint64_t> milliseconds;
         std::string error = number_into(
             "--coprocessor-install-time",
             "a number of milliseconds",
             value,
             kMaxMilliseconds,
             &milliseconds
         );
         if (!error.empty()) {
             return error;
         }
         // Giving the time counts as a misbehaviour, so it also needs --coprocessor.
         o->coprocessor.install_ns = *milliseconds * 1'000'000;
         return coprocessor_misbehaviour("--coprocessor-install-time", o);
     }},
    {"--coprocessor-min-image",
     "BYTES",
     "the boot-loader refuses an image shorter than BYTES (\"Upgradation\n"
     "Failed\")",
     "--state demo --coprocessor demo/coprocessor --coprocessor-min-image 65536",
     [](const char* value, Options* o) {
         uint64_t bytes = 0;
         if (!parse_number(value, SIZE_MAX, &bytes)) {
             return "--coprocessor-min-image takes a number of bytes, not " + std::string(value);
         }
         o->coprocessor.image_rule.min_size = static_cast<size_t>(bytes);
         return coprocessor_misbehaviour("--coprocessor-min-image", o);
     }},
    {"--coprocessor-text-pause",
     "MS:AT:TEXT",
     "the boot-loader pauses MS milliseconds after the first AT characters of\n"
     "TEXT wherever it prints TEXT; may be given again",
     "--state demo --coprocessor demo/coprocessor --coprocessor-text-pause 50:5:Upgradation",
     [](const char* value, Options* o) {
         const std::string error = text_pause_into(value, o);
         return error.empty() ? coprocessor_misbehaviour("--coprocessor-text-pause", o) : error;
     }},
    {"--usb-pd-source",
     "CAPS",
     "plug a USB Power Delivery source into the Type-C port at the start,\n"
     "announcing the capabilities CAPS: fixed ones as 9V2A, programmable ones as\n"
     "3.3-11V3A, separated by commas, the first fixed 5 V",
     "--state demo --usb-pd-source 5V3A,9V2A,15V3A,3.3-11V3A",
     [](const char* value, Options* o) { return power_objects_into(value, o); }},
    {"--usb-pd-cc",
     "1|2",
     "the CC line the source's Rp is on (1 unless given)",
     "--state demo --usb-pd-source 5V3A --usb-pd-cc 2",
     [](const char* value, Options* o) {
         uint64_t line = 0;
         if (!parse_number(value, 2, &line) || line == 0) {
             return "--usb-pd-cc takes 1 or 2, not " + std::string(value);
         }
         o->usb_pd.cc_line = static_cast<unsigned>(line);
         return usb_pd_setting("--usb-pd-cc", o);
     }},
    {"--usb-pd-rp",
     "default|1.5A|3A",
     "the current the source's Rp advertises (3A unless given)",
     "--state demo --usb-pd-source 5V3A --usb-pd-rp 1.5A",
     [](const char* value, Options* o) {
         const char* const levels[] = {"default", "1.5A", "3A"};
         for (uint8_t level = 0; level < std::size(levels); ++level) {
             if (std::strcmp(value, levels[level]) == 0) {
                 // Stored as 1 to 3 in the order default, 1.5A, 3A, which is the loop index plus
                 // one.
                 o->usb_pd.rp_level = level + 1;
                 return usb_pd_setting("--usb-pd-rp", o);
             }
         }
         return "--usb-pd-rp takes default, 1.5A or 3A, not " + std::string(value);
     }},
    {"--usb-pd-revision",
     "2.0|3.0",
     "the revision the source's message headers carry (3.0 unless given)",
     "--state demo --usb-pd-source 5V3A,9V2A --usb-pd-revision 2.0",
     [](const char* value, Options* o) {
         if (std::strcmp(value, "2.0") != 0 && std::strcmp(value, "3.0") != 0) {
             return "--usb-pd-revision takes 2.0 or 3.0, not " + std::string(value);
         }
         // Stored as 1 for "2.0" and 2 for "3.0".
         o->usb_pd.revision = std::strcmp(value, "2.0") == 0 ? 1 : 2;
         return usb_pd_setting("--usb-pd-revision", o);
     }},
    {"--usb-pd-rp-both-lines",
     nullptr,
     "a faulty cable: the source's Rp shows on both CC lines",
     "--state demo --usb-pd-source 5V3A --usb-pd-rp-both-lines",
     [](const char*, Options* o) {
         o->usb_pd.rp_on_both_lines = true;
         return usb_pd_setting("--usb-pd-rp-both-lines", o);
     }},
    {"--usb-pd-no-goodcrc",
     nullptr,
     "the source never acknowledges the device's messages with GoodCRC",
     "--state demo --usb-pd-source 5V3A,9V2A --usb-pd-no-goodcrc",
     [](const char*, Options* o) {
         o->usb_pd.no_goodcrc = true;
         return usb_pd_setting("--usb-pd-no-goodcrc", o);
     }},
    {"--usb-pd-silent",
     nullptr,
     "the source never sends a message, its capabilities included",
     "--state demo --usb-pd-source 5V3A --usb-pd-silent",
     [](const char*, Options* o) {
         o->usb_pd.silent = true;
         return usb_pd_setting("--usb-pd-silent", o);
     }},
    {"--usb-pd-hard-resets",
     "N",
     "the source sends a hard reset after each PS_RDY, N times in all",
     "--state demo --usb-pd-source 5V3A,9V2A --usb-pd-hard-resets 3",
     [](const char* value, Options* o) {
         uint64_t count = 0;
         if (!parse_number(value, UINT32_MAX, &count) || count == 0) {
             return "--usb-pd-hard-resets takes a count above 0, not " + std::string(value);
         }
         o->usb_pd.hard_resets_after_contract = static_cast<unsigned>(count);
         return usb_pd_setting("--usb-pd-hard-resets", o);
     }},
    {"--wave",
     "FILE",
     "record the board's pins and buses as a VCD file",
     "--state demo --wave boot.vcd",
     [](const char* value, Options* o) {
         return board_option("--wave", value, &o->wave, sim::parse_waveform_option);
     }},
    {"--wave-signals",
     "A,B",
     "only these pins, buses or groups (needs --wave)",
     "--state demo --wave boot.vcd --wave-signals sd,usart6_tx",
     [](const char* value, Options* o) {
         return board_option("--wave-signals", value, &o->wave, sim::parse_waveform_option);
     }},
    {"--display-capture",
     "DIR",
     "write what the displays show as PNG files into the folder DIR (made if\n"
     "missing): front_display and back_display, as --display-frames says; the\n"
     "files of a second or later boot end in -boot2, -boot3, ...",
     "--state demo --display-capture shots --display-frames every",
     [](const char* value, Options* o) {
         // An empty folder name would fail only later, in main's create_directories, so it is
         // refused here.
         if (*value == '\0') {
             return std::string("--display-capture takes a folder for the pictures");
         }
         o->display_capture_folder = value;
         return std::string{};
     }},
    {"--display-frames",
     "every|last",
     "every: each picture that differs from the one before, numbered from\n"
     "NAME-00000.png (the first is the display at the boot's start); last\n"
     "(default): the picture shown at the end of the boot, NAME.png",
     "--state demo --display-capture shots --display-frames last",
     [](const char* value, Options* o) {
         // capture_policy_from_text answers an empty optional for unknown text, which leaves
         // display_frames empty and produces the error below.
         o->display_frames = sim::capture_policy_from_text(value);
         if (!o->display_frames) {
             return "--display-frames takes every or last, not " + std::string(value);
         }
         return std::string{};
     }},
    {"--display-live",
     nullptr,
     "show both displays side by side at the top of the terminal (true colour,\n"
     "two pixel rows a line) with the console scrolling beneath; needs a terminal\n"
     "on standard output, without one the run goes on without the view",
     "--state demo --display-live --pace 1",
     [](const char*, Options* o) {
         o->display_live = true;
         return std::string{};
     }},
    {"--sd-remove-at",
     "MS",
     "pull the SD card out of its slot MS milliseconds into the boot (a\n"
     "block being programmed then keeps its old contents)",
     "--state demo --sd-remove-at 100",
     [](const char* value, Options* o) {
         return number_into(
             "--sd-remove-at",
             "a number of milliseconds",
             value,
             kMaxMilliseconds,
             &o->sd_remove_at_ms
         );
     }},
    {"--sd-stop-after",
     "N",
     "the card stops answering after N more block transfers: every later\n"
     "command times out until a power-on reset",
     "--state demo --sd-stop-after 0",
     [](const char* value, Options* o) {
         return number_into(
             "--sd-stop-after", "a count of transfers", value, SIZE_MAX, &o->sd_stop_after_transfers
         );
     }},
    {"--sd-crc-error",
     "N",
     "after N good data blocks the card sends (or answers) the next one once\n"
     "with a data CRC error",
     "--state demo --sd-crc-error 0",
     [](const char* value, Options* o) {
         return sd_data_fault_into("--sd-crc-error", value, sim::SdDataResult::crc_error, o);
     }},
    {"--sd-data-timeout",
     "N",
     "after N good data blocks the card leaves the next one out once (the\n"
     "host's data time-out)",
     "--state demo --sd-data-timeout 16",
     [](const char* value, Options* o) {
         return sd_data_fault_into("--sd-data-timeout", value, sim::SdDataResult::timeout, o);
     }},
    {"--no-charger",
     nullptr,
     "the battery charger is absent: nothing answers at its I2C address",
     "--state demo --no-charger",
     [](const char*, Options* o) {
         o->charger_absent = true;
         return std::string{};
     }},
    {"--charger-stop-at",
     "MS",
     "the charger stops answering on I2C MS milliseconds into the boot",
     "--state demo --charger-stop-at 500",
     [](const char* value, Options* o) {
         std::string error = number_into(
             "--charger-stop-at",
             "a number of milliseconds above 0",
             value,
             kMaxMilliseconds,
             &o->charger_stop_at_ms
         );
         // number_into has already stored the 0 at this point, but returning the error ends
         // parsing, so the stored value is never used.
         return error.empty() && *o->charger_stop_at_ms == 0
                    ? "--charger-stop-at takes a number of milliseconds above 0, not 0"
                    : error;
     }},
    {"--help",
     nullptr,
     "this text",
     "--help",
     [](const char*, Options* o) {
         o->help = true;
         return std::string{};
     }},
};

// The column where help texts start: a left part such as "  --state DIR" (13 characters) is padded
// with 9 spaces to reach it.
constexpr size_t kHelpColumn = 22;

/// The usage text: the head, one entry per option with its example, the exit statuses.
std::string usage() {
    std::string text = kUsageHead;
    const std::string indent(kHelpColumn, ' ');
    for (const RunnerOption& option : kRunnerOptions) {
        std::string left = std::string("  ") + option.name;
        if (option.value != nullptr) {
            left += std::string(" ") + option.value;
        }
        text += left;
        // If the name and its placeholder leave no room for at least one space before the column,
        // the help text starts on the next line at the column, as with "--coprocessor-line-fault
        // KIND:N[@BAUD]".
        if (left.size() + 1 > kHelpColumn) {
            text += "\n" + indent;
        } else {
            text += std::string(kHelpColumn - left.size(), ' ');
        }
        // Each '\n' in a help text is followed by the indent, so continuation lines line up under
        // the column.
        for (const char* c = option.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') {
                text += indent;
            }
        }
        text += "\n" + indent + "example: runner " + option.example + "\n";
    }
    return text + kUsageTail;
}

const RunnerOption* find_option(const std::string& name) {
    for (const RunnerOption& option : kRunnerOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

/// Checks the options as a whole; answers an error text, empty when they are fine.
std::string check(Options* options) {
    // The checks run in this order and only the first failure is reported, so a command line with
    // several problems shows one at a time.
    if (options->state.empty()) {
        return "--state DIR is required";
    }
    if (options->reboots > 0 && !options->write_back) {
        return "--reboots boots from the state the last boot wrote back: drop --no-write-back";
    }
    if (options->new_state && options->sd_image.empty()) {
        return "--new-state needs --sd IMAGE for the card";
    }
    if (options->charger_absent && options->charger_stop_at_ms) {
        return "--charger-stop-at needs a charger: drop --no-charger";
    }
    if (options->coprocessor_misbehaviour != nullptr && options->coprocessor.slot_folder.empty()) {
        return std::string(options->coprocessor_misbehaviour) + " needs --coprocessor DIR";
    }
    if (options->usb_pd_setting != nullptr && !options->usb_pd_plugged) {
        return std::string(options->usb_pd_setting) + " needs --usb-pd-source CAPS";
    }
    if (options->display_frames && options->display_capture_folder.empty()) {
        return "--display-frames needs --display-capture DIR";
    }
    // The waveform rules come last, after the runner's own rules, and are checked by the board's
    // helper with its own error text.
    std::string error;
    if (!sim::check_waveform_options(&options->wave, &error)) {
        return error;
    }
    return {};
}

/// Reads the command line; answers an error text, empty when it is fine. --help ends the reading.
std::string parse(int argc, char** argv, Options* options) {
    // Options may come in any order and may repeat; a repeated plain option simply overwrites the
    // earlier value.
    for (int i = 1; i < argc; ++i) {
        const RunnerOption* option = find_option(argv[i]);
        if (option == nullptr) {
            return "unknown option " + std::string(argv[i]);
        }
        const char* value = nullptr;
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                return std::string(option->name) + " needs a value";
            }
            // Takes the next argument as the value whatever it looks like, so "--state --help"
            // sets the state folder to "--help".
            value = argv[++i];
        }
        const std::string error = option->apply(value, options);
        if (!error.empty()) {
            return error;
        }
        // --help stops reading at once: later arguments are never examined and check() is skipped,
        // so main prints the usage even if required options are missing.
        if (options->help) {
            return {};
        }
    }
    // Reached only after every argument has parsed on its own.
    return check(options);
}

/// The faults of the options, armed in the board's models for this boot.
void inject_faults(const Options& options) {
    if (options.sd_remove_at_ms) {
        // Scheduled in virtual nanoseconds from the boot's start; each boot is a new process with
        // time starting again, so the removal happens again in every boot.
        sim::schedule_at(*options.sd_remove_at_ms * 1'000'000, [] { sim_sd_card_remove(); });
    }
    if (options.sd_stop_after_transfers) {
        // Both card faults are armed after sim_sd_card_insert in boot_once, so they apply to the
        // card that was just inserted.
        sim_sd_card_fail_after(static_cast<size_t>(*options.sd_stop_after_transfers));
    }
    if (options.sd_data_fault) {
        sim_sd_card_fail_block_after(
            static_cast<size_t>(options.sd_data_fault->good_blocks), options.sd_data_fault->how
        );
    }
}

/// The boot code's part of the backup block: a valid block with the boot mode and debug flag.
void record_boot(sim::Board& board, const Options& options) {
    NvmData block{};
    // The block is the first sizeof(NvmData) bytes of backup SRAM, which state_load has just
    // filled from the state folder; copying into a local avoids reading the raw bytes through a
    // misaligned pointer.
    std::memcpy(&block, board.backup_sram().bytes().data(), sizeof block);
    // A block with the wrong magic or version, as on a new board, is replaced by a zeroed one with
    // a valid header; otherwise all of its fields are kept and only the options given change them.
    if (block.header.magic != KOVI_HAL_NVM_MAGIC || block.header.version != KOVI_HAL_NVM_VERSION) {
        block = NvmData{};
        block.header = {KOVI_HAL_NVM_MAGIC, KOVI_HAL_NVM_VERSION};
    }
    // Without --boot-mode the stored mode stays, so a mode that a previous boot left in the backup
    // block carries over into a reboot.
    if (options.boot_mode) {
        block.boot_mode = *options.boot_mode;
    }
    if (options.debug) {
        const uint32_t bit = 1u << KoviHalNvmFlagDebug;
        // Sets or clears only the debug bit; all other flag bits keep their stored values.
        block.flags = *options.debug ? block.flags | bit : block.flags & ~bit;
    }
    // Writing the block back is what makes it visible to the firmware started by Reset_Handler.
    std::memcpy(board.backup_sram().bytes().data(), &block, sizeof block);
}

/// The card's image for this boot: the given one, or a scratch copy when nothing is written back.
std::string card_image(const Options& options, std::string* error) {
    // Without --sd, the card's image is the sd.img file inside the state folder.
    const std::string image = options.sd_image.empty()
                                  ? sim::state_file(options.state, sim::kStateSdCardFile)
                                  : options.sd_image;
    if (options.write_back) {
        return image;
    }
    // This runs inside the boot's child process, so the pid makes the name unique to the boot; the
    // run-end handler deletes the copy, and the original image is left untouched.
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("runner-sd-" + std::to_string(getpid())))
            .string();
    std::error_code code;
    std::filesystem::copy_file(
        image, scratch, std::filesystem::copy_options::overwrite_existing, code
    );
    // An empty return tells boot_once that copying failed, with the reason in `error`.
    if (code) {
        *error = "cannot copy the SD image " + image + ": " + code.message();
        return {};
    }
    return scratch;
}

// Starts from the card model's default identity and overrides it from the --card file if one is
// given; a parse error is prefixed with the file's name.
bool card_identity(const Options& options, SimSdCardIdentity* identity, std::string* error) {
    *identity = sim_sd_card_default_identity();
    if (options.card.empty()) {
        return true;
    }
    std::ifstream file(options.card);
    if (!file) {
        *error = "cannot read the card description " + options.card;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!sim_sd_card_parse_description(text.str(), identity, error)) {
        *error = options.card + ": " + *error;
        return false;
    }
    return true;
}

/// What the displays show during one boot, kept as PNG files and drawn on the terminal.
class DisplayOutput {
  public:
    DisplayOutput(const Options& options, uint32_t boot) {
        if (!options.display_capture_folder.empty()) {
            // The first boot's files have no suffix; boot 1, the first reboot, writes names ending
            // in "-boot2", matching the help text of --display-capture.
            const std::string suffix = boot == 0 ? "" : "-boot" + std::to_string(boot + 1);
            const sim::CapturePolicy policy =
                options.display_frames.value_or(sim::CapturePolicy::LastFrame);
            for (size_t display = 0; display < kDisplays; ++display) {
                // One capture per display in the same folder, named front_display and back_display
                // plus the suffix, both using the same policy.
                captures_[display].emplace(
                    options.display_capture_folder, kNames[display] + suffix, policy
                );
            }
        }
        if (options.display_live) {
            // The live view starts with a blank picture for each display at that display's size
            // and format: the LED matrix in RGB and the SSD1320 panel in grey.
            view_.emplace(
                std::cout,
                std::vector<sim::Picture>{
                    sim::Picture::blank(
                        sim::LedMatrix::kWidth, sim::LedMatrix::kHeight, sim::PictureFormat::Rgb888
                    ),
                    sim::Picture::blank(
                        sim::Ssd1320::kPanelWidth,
                        sim::Ssd1320::kPanelHeight,
                        sim::PictureFormat::Grey8
                    )}
            );
        }
    }

    /// Listens to the board's displays from the picture each shows now on.
    void attach(sim::Board& board) {
        // Without a capture or a view, no callbacks are registered.
        if (!captures_[kFront] && !captures_[kBack] && !view_) {
            return; // nobody looks: the board computes no pictures
        }
        // The current pictures are fed in first, so frame 00000 of an "every" capture is the
        // display as the boot starts, before any change.
        frame(kFront, board.front_display_picture());
        frame(kBack, board.back_display().shown());
        // The callbacks hold `this`; that is sound only because boot_once keeps this object static
        // for the life of the process.
        board.on_front_display_frame([this](const sim::Picture& picture) { frame(kFront, picture); }
        );
        board.back_display().on_frame([this](const sim::Picture& picture) { frame(kBack, picture); }
        );
    }

    /// The end of the boot: the last pictures written, the terminal given back to the console.
    void finish() {
        for (std::optional<sim::PictureCapture>& capture : captures_) {
            if (capture) {
                // finish() may return an error, for instance when writing the last picture fails;
                // report() prints nothing for an empty one.
                report(capture->finish());
            }
        }
        // Destroying the view hands the terminal back to the console before the summary line is
        // printed.
        view_.reset();
        std::cout.flush();
    }

  private:
    static constexpr size_t kFront = 0;
    static constexpr size_t kBack = 1;
    static constexpr size_t kDisplays = 2;
    inline static const std::string kNames[kDisplays] = {"front_display", "back_display"};

    void frame(size_t display, const sim::Picture& picture) {
        if (captures_[display]) {
            const std::string error = captures_[display]->frame(picture);
            if (!error.empty()) {
                report(error);
                // After its first error a capture is dropped, so a failing folder produces one
                // line, not one line per frame.
                captures_[display].reset(); // one line, not one a frame
            }
        }
        if (view_) {
            view_->show(display, picture);
            std::cout.flush();
        }
    }

    static void report(const std::string& error) {
        if (!error.empty()) {
            std::fprintf(stderr, "runner: %s\n", error.c_str());
        }
    }

    std::optional<sim::PictureCapture> captures_[kDisplays];
    std::optional<sim::TerminalView> view_;
};

// Used only inside a boot's child process: _exit skips atexit handlers and static destructors, and
// status 2 makes run_boots stop without a reboot.
[[noreturn]] void fail_boot(const std::string& error) {
    std::fprintf(stderr, "runner: %s\n", error.c_str());
    std::fflush(stderr);
    _exit(kStatusBadInput);
}

/// One boot of the device (`boot` from 0), in this (child) process; never returns.
[[noreturn]] void boot_once(const Options& options, uint32_t boot_number) {
    // The boot settings go to sim::boot before the board is built; time_limit_ms is at most
    // kMaxMilliseconds, so converting it to nanoseconds cannot overflow.
    sim::BootOptions boot;
    boot.pacing = options.pace;
    boot.time_limit_ns = options.time_limit_ms * 1'000'000;
    sim::boot(boot);

    sim::BoardOptions board_options;
    // The console is written character by character and flushed at each newline, so lines show up
    // live even when standard output is a pipe.
    board_options.console_output = [](char c) {
        std::fputc(c, stdout);
        if (c == '\n') {
            std::fflush(stdout);
        }
    };
    board_options.uart_ptys = options.uart_ptys;
    // The co-processor and the USB-PD source are attached only when their main option was given;
    // check() has already refused their settings when it was not.
    if (!options.coprocessor.slot_folder.empty()) {
        board_options.coprocessor = options.coprocessor;
    }
    if (options.usb_pd_plugged) {
        board_options.usb_pd_source = options.usb_pd;
    }
    board_options.waveform_groups = options.wave.groups;
    board_options.charger.present = !options.charger_absent;
    // 0 is passed when --charger-stop-at is absent, because that option refuses 0 itself.
    board_options.charger.stops_answering_after_ns =
        options.charger_stop_at_ms.value_or(0) * 1'000'000;
    std::unique_ptr<sim::Board> made;
    try {
        // A Board constructor that throws, for example on a bad serial port or waveform group,
        // ends the boot with a bad-input status.
        made = std::make_unique<sim::Board>(board_options);
    } catch (const std::exception& bad) {
        fail_boot(bad.what());
    }
    // These are static because the run-end handler below captures nothing and reaches the board,
    // models, image and displays through static storage; the unique_ptr `made` itself is never
    // destroyed, because boot_once does not return.
    static sim::Board* board = made.get();
    static sim::PersistentModels models = sim::persistent_models(*board);
    models.sd_card = nullptr; // inserted from its own image below

    std::string error;
    // Loading comes before record_boot, so the boot mode and debug flag are applied on top of the
    // saved backup SRAM rather than being overwritten by it.
    if (!sim::state_load(options.state, models, &error)) {
        fail_boot("cannot read the state in " + options.state + ": " + error);
    }
    SimSdCardIdentity identity{};
    // Static for the run-end handler, which deletes this file when nothing is written back.
    static std::string image;
    image = card_image(options, &error);
    // Either failure, a copy that failed or a card description that cannot be read, ends the boot
    // here with the reason from `error`.
    if (image.empty() || !card_identity(options, &identity, &error)) {
        fail_boot(error);
    }
    if (!sim_sd_card_insert(image.c_str(), identity)) {
        fail_boot("cannot insert the SD card: " + sim_sd_card_last_error());
    }
    // Faults are armed after the card is inserted and before the firmware starts, so fault times
    // count from the start of this boot.
    inject_faults(options);
    record_boot(*board, options);
    // Static because the board's display callbacks and the run-end handler both refer to it after
    // boot_once has handed control to the firmware.
    static DisplayOutput displays(options, boot_number);
    displays.attach(*board);
    // Reports which host pseudo-terminal each bridged port (usart1 to usart6) was given, so a user
    // can connect to it.
    for (int number = 1; number <= 6; ++number) {
        if (const sim::UartPtyBridge* bridge = board->uart_pty(number)) {
            std::fprintf(stderr, "runner: serial port %d on %s\n", number, bridge->path().c_str());
        }
    }

    // The start of wall-clock time for the summary line; it is taken after the board and state are
    // set up, so that setup is not counted.
    static const auto wall_start = std::chrono::steady_clock::now();
    static const Options* run_options = &options;
    // Runs once, when the simulation ends for any reason, and ends the process itself with _exit,
    // so the status it computes is what run_boots sees. A failed state save overrides the
    // outcome's status with 1.
    sim::set_run_end_handler([](const sim::RunResult& result) {
        const Options& o = *run_options;
        displays.finish();
        std::fflush(stdout);
        int status = status_of(result);
        std::string write_error;
        // With --no-write-back, `image` is the scratch copy, so removing it leaves the real image
        // as it was.
        if (!o.write_back) {
            std::filesystem::remove(image);
        } else if (!sim::state_save(o.state, models, &write_error)) {
            std::fprintf(stderr, "runner: cannot write the state back: %s\n", write_error.c_str());
            // A failed save wins over the outcome: even a reset then stops further reboots.
            status = kStatusWriteBackFailed;
        }
        // The waveform is written whatever the outcome and status; a failure only prints a line.
        if (!o.wave.path.empty() && !board->write_waveform(o.wave.path, &write_error)) {
            std::fprintf(stderr, "runner: %s\n", write_error.c_str());
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        // The heap peak is the total heap size minus the minimum free ever seen.
        const size_t total = xPortGetTotalHeapSize();
        const size_t minimum_free = xPortGetMinimumEverFreeHeapSize();
        std::fprintf(
            stderr,
            "runner: %s%s%s after %.6f s virtual, %.3f s wall; heap peak %zu bytes, minimum "
            "free %zu bytes\n",
            sim::outcome_name(result.outcome),
            result.message.empty() ? "" : ": ",
            result.message.c_str(),
            static_cast<double>(sim::now()) / 1e9,
            wall,
            total - minimum_free,
            minimum_free
        );
        std::fflush(stderr);
        // _exit skips the static destructors of the board and the models after the state is saved.
        _exit(status);
    });
    // Hands control to the firmware's reset entry; the process ends only inside the run-end
    // handler.
    Reset_Handler();
}

// Runs each boot in a fresh child process and waits for it. A reset (exit status 0) leads to
// another boot from the state it wrote back, until `reboots` more boots have run; with --reboots
// 1, boot 0 resetting leads to boot 1, whose status is returned.
int run_boots(const Options& options) {
    for (uint32_t boot = 0;; ++boot) {
        // Flushing before fork keeps output still buffered in the parent from being printed a
        // second time by the child.
        std::fflush(stdout);
        std::fflush(stderr);
        // Each boot needs its own process because the simulated device, its statics and the
        // firmware's state cannot be set up again inside one process.
        const pid_t child = fork();
        if (child < 0) {
            std::perror("runner: fork");
            return kStatusWriteBackFailed;
        }
        if (child == 0) {
            boot_once(options, boot);
        }
        int wait_status = 0;
        // A child killed by a signal never reached the run-end handler, so the state may not have
        // been written back; that is reported as status 1.
        if (waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
            std::fprintf(stderr, "runner: the boot ended abnormally\n");
            return kStatusWriteBackFailed;
        }
        const int status = WEXITSTATUS(wait_status);
        // Any exit status 0 counts as a reset, including a firmware exit with code 0, because
        // status_of passes that code through.
        const bool was_reset = status == 0;
        // Any other outcome, such as a time limit, a crash or a bad input in the child, ends the
        // runs at once with that boot's status.
        if (!was_reset || boot == options.reboots) {
            return status;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // The options are parsed once in the parent; every boot process inherits the same parsed copy.
    const std::string error = parse(argc, argv, &options);
    // Help is checked before the error, because parse() answers an empty error as soon as --help
    // is read.
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "runner: %s (runner --help lists the options)\n", error.c_str());
        return kStatusBadInput;
    }
    // Done in the parent before any boot, so the warning appears only once and every boot runs
    // without the view.
    if (options.display_live && isatty(STDOUT_FILENO) == 0) {
        std::fprintf(
            stderr, "runner: standard output is not a terminal: the displays are not shown live\n"
        );
        options.display_live = false;
    }
    // The capture folder is made once here, so the boot processes only write files into it.
    if (!options.display_capture_folder.empty()) {
        std::error_code code;
        std::filesystem::create_directories(options.display_capture_folder, code);
        if (code) {
            std::fprintf(
                stderr,
                "runner: cannot make the folder %s for the pictures: %s\n",
                options.display_capture_folder.c_str(),
                code.message().c_str()
            );
            return kStatusBadInput;
        }
    }
    // The new state is written once, before the first boot, and reboots use the state that boot
    // wrote back; the SD card image comes from --sd, which check() requires along with
    // --new-state.
    if (options.new_state) {
        std::string create_error;
        if (!sim::state_create(options.state, 1, &create_error)) {
            std::fprintf(stderr, "runner: cannot create the state: %s\n", create_error.c_str());
            return kStatusBadInput;
        }
    }
    // The process exit status is that of the last boot, or 1 if a boot could not be run or ended
    // abnormally.
    return run_boots(options);
}
