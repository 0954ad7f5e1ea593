// The device runner: boots the system's image on the simulated board from a state folder (internal
// flash, backup SRAM and domain, option bytes, SD card image), as the device's boot code starts it
// (boot mode recorded in the backup block, then the reset entry), prints the debug console live,
// and ends on a reset, a halt, a stall, a fault or a time limit with a one-line summary on
// standard error and an exit status per outcome. The state is written back when the run ends.
// Faults (the SD card pulled, data CRC errors and time-outs, a card or charger that stops
// answering) are options too: data handed to the models at each boot.
// Each boot runs in its own child process: a process holds one device for its life.

#include <hal/nvm/nvm.h>
#include <startup/startup.h>

#include <core/memmgr.h>

#include <backup_sram.h>
#include <board.h>
#include <core.h>
#include <persistent_state.h>
#include <sd_card.h>

#include <chrono>
#include <cstdio>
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

constexpr const char* kUsageHead = R"(usage: runner --state DIR [options]

Boots the updater image on the simulated board. DIR holds the device's persistent state:
flash.bin, backup_sram.bin, backup_domain.txt, option_bytes.txt and sd.img (the SD card).
Fault times and counts start again with each boot.

)";

constexpr const char* kUsageTail = R"(
Exit status: 0 reset, 3 time limit, 4 halted (crash), 5 stalled, 6 fault, 7 jumped to another
image, 8 power cut; 2 bad input; 1 the state could not be written back.
)";

constexpr int kStatusWriteBackFailed = 1;
constexpr int kStatusBadInput = 2;
constexpr uint64_t kMaxMilliseconds = UINT64_MAX / 1'000'000;

/// A data block the card spoils once: after `good_blocks` more blocks go well.
struct SdDataFault {
    uint64_t good_blocks;
    sim::SdDataResult how;
};

struct Options {
    bool help = false;
    std::string state;
    bool new_state = false;
    std::string sd_image;
    std::string card;
    std::optional<KoviHalNvmBootMode> boot_mode;
    std::optional<bool> debug;
    uint64_t time_limit_ms = 0;
    double pace = 0.0;
    uint32_t reboots = 0;
    bool write_back = true;
    std::vector<std::string> uart_ptys;
    std::string coprocessor_slots;
    sim::WaveformOptions wave;
    // Faults, injected into the board's models at each boot.
    std::optional<uint64_t> sd_remove_at_ms;
    std::optional<uint64_t> sd_stop_after_transfers;
    std::optional<SdDataFault> sd_data_fault;
    bool charger_absent = false;
    std::optional<uint64_t> charger_stop_at_ms;
};

struct OutcomeStatus {
    sim::Outcome outcome;
    int status;
};

constexpr OutcomeStatus kOutcomeStatus[] = {
    {sim::Outcome::reset, 0},
    {sim::Outcome::time_limit, 3},
    {sim::Outcome::halted, 4},
    {sim::Outcome::stalled, 5},
    {sim::Outcome::fault, 6},
    {sim::Outcome::jumped, 7},
    {sim::Outcome::power_cut, 8},
};

int status_of(const sim::RunResult& result) {
    if (result.outcome == sim::Outcome::exited) {
        return result.exit_code;
    }
    for (const OutcomeStatus& entry : kOutcomeStatus) {
        if (entry.outcome == result.outcome) {
            return entry.status;
        }
    }
    return kStatusWriteBackFailed;
}

bool parse_number(const char* text, uint64_t max, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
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
    std::string error = number_into(option, "a count of blocks", value, SIZE_MAX, &blocks);
    if (error.empty()) {
        options->sd_data_fault = SdDataFault{*blocks, how};
    }
    return error;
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
         return board_option("--uart-pty", value, &o->uart_ptys, sim::parse_uart_pty_option);
     }},
    {"--coprocessor",
     "DIR",
     "put the co-processor's boot-loader on USART2's lines; the images it\n"
     "installs are kept as files in the folder DIR and read back on the next run",
     "--state demo --coprocessor demo/coprocessor",
     [](const char* value, Options* o) {
         if (!std::filesystem::is_directory(value)) {
             return "--coprocessor takes an existing folder for the co-processor's images, not " +
                    std::string(value);
         }
         o->coprocessor_slots = value;
         return std::string{};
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
        if (left.size() + 1 > kHelpColumn) {
            text += "\n" + indent;
        } else {
            text += std::string(kHelpColumn - left.size(), ' ');
        }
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
    std::string error;
    if (!sim::check_waveform_options(&options->wave, &error)) {
        return error;
    }
    return {};
}

/// Reads the command line; answers an error text, empty when it is fine. --help ends the reading.
std::string parse(int argc, char** argv, Options* options) {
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
            value = argv[++i];
        }
        const std::string error = option->apply(value, options);
        if (!error.empty()) {
            return error;
        }
        if (options->help) {
            return {};
        }
    }
    return check(options);
}

/// The faults of the options, armed in the board's models for this boot.
void inject_faults(const Options& options) {
    if (options.sd_remove_at_ms) {
        sim::schedule_at(*options.sd_remove_at_ms * 1'000'000, [] { sim_sd_card_remove(); });
    }
    if (options.sd_stop_after_transfers) {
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
    std::memcpy(&block, board.backup_sram().bytes().data(), sizeof block);
    if (block.header.magic != KOVI_HAL_NVM_MAGIC || block.header.version != KOVI_HAL_NVM_VERSION) {
        block = NvmData{};
        block.header = {KOVI_HAL_NVM_MAGIC, KOVI_HAL_NVM_VERSION};
    }
    if (options.boot_mode) {
        block.boot_mode = *options.boot_mode;
    }
    if (options.debug) {
        const uint32_t bit = 1u << KoviHalNvmFlagDebug;
        block.flags = *options.debug ? block.flags | bit : block.flags & ~bit;
    }
    std::memcpy(board.backup_sram().bytes().data(), &block, sizeof block);
}

/// The card's image for this boot: the given one, or a scratch copy when nothing is written back.
std::string card_image(const Options& options, std::string* error) {
    const std::string image = options.sd_image.empty()
                                  ? sim::state_file(options.state, sim::kStateSdCardFile)
                                  : options.sd_image;
    if (options.write_back) {
        return image;
    }
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("runner-sd-" + std::to_string(getpid())))
            .string();
    std::error_code code;
    std::filesystem::copy_file(
        image, scratch, std::filesystem::copy_options::overwrite_existing, code
    );
    if (code) {
        *error = "cannot copy the SD image " + image + ": " + code.message();
        return {};
    }
    return scratch;
}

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

[[noreturn]] void fail_boot(const std::string& error) {
    std::fprintf(stderr, "runner: %s\n", error.c_str());
    std::fflush(stderr);
    _exit(kStatusBadInput);
}

/// One boot of the device, in this (child) process; never returns.
[[noreturn]] void boot_once(const Options& options) {
    sim::BootOptions boot;
    boot.pacing = options.pace;
    boot.time_limit_ns = options.time_limit_ms * 1'000'000;
    sim::boot(boot);

    sim::BoardOptions board_options;
    board_options.console_output = [](char c) {
        std::fputc(c, stdout);
        if (c == '\n') {
            std::fflush(stdout);
        }
    };
    board_options.uart_ptys = options.uart_ptys;
    if (!options.coprocessor_slots.empty()) {
        sim::CoprocessorOptions coprocessor;
        coprocessor.slot_folder = options.coprocessor_slots;
        board_options.coprocessor = coprocessor;
    }
    board_options.waveform_groups = options.wave.groups;
    board_options.charger.present = !options.charger_absent;
    board_options.charger.stops_answering_after_ns =
        options.charger_stop_at_ms.value_or(0) * 1'000'000;
    std::unique_ptr<sim::Board> made;
    try {
        made = std::make_unique<sim::Board>(board_options);
    } catch (const std::exception& bad) {
        fail_boot(bad.what());
    }
    static sim::Board* board = made.get();
    static sim::PersistentModels models = sim::persistent_models(*board);
    models.sd_card = nullptr; // inserted from its own image below

    std::string error;
    if (!sim::state_load(options.state, models, &error)) {
        fail_boot("cannot read the state in " + options.state + ": " + error);
    }
    SimSdCardIdentity identity{};
    static std::string image;
    image = card_image(options, &error);
    if (image.empty() || !card_identity(options, &identity, &error)) {
        fail_boot(error);
    }
    if (!sim_sd_card_insert(image.c_str(), identity)) {
        fail_boot("cannot insert the SD card: " + sim_sd_card_last_error());
    }
    inject_faults(options);
    record_boot(*board, options);
    for (int number = 1; number <= 6; ++number) {
        if (const sim::UartPtyBridge* bridge = board->uart_pty(number)) {
            std::fprintf(stderr, "runner: serial port %d on %s\n", number, bridge->path().c_str());
        }
    }

    static const auto wall_start = std::chrono::steady_clock::now();
    static const Options* run_options = &options;
    sim::set_run_end_handler([](const sim::RunResult& result) {
        const Options& o = *run_options;
        std::fflush(stdout);
        int status = status_of(result);
        std::string write_error;
        if (!o.write_back) {
            std::filesystem::remove(image);
        } else if (!sim::state_save(o.state, models, &write_error)) {
            std::fprintf(stderr, "runner: cannot write the state back: %s\n", write_error.c_str());
            status = kStatusWriteBackFailed;
        }
        if (!o.wave.path.empty() && !board->write_waveform(o.wave.path, &write_error)) {
            std::fprintf(stderr, "runner: %s\n", write_error.c_str());
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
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
        _exit(status);
    });
    Reset_Handler();
}

int run_boots(const Options& options) {
    for (uint32_t boot = 0;; ++boot) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("runner: fork");
            return kStatusWriteBackFailed;
        }
        if (child == 0) {
            boot_once(options);
        }
        int wait_status = 0;
        if (waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status)) {
            std::fprintf(stderr, "runner: the boot ended abnormally\n");
            return kStatusWriteBackFailed;
        }
        const int status = WEXITSTATUS(wait_status);
        const bool was_reset = status == 0;
        if (!was_reset || boot == options.reboots) {
            return status;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string error = parse(argc, argv, &options);
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "runner: %s (runner --help lists the options)\n", error.c_str());
        return kStatusBadInput;
    }
    if (options.new_state) {
        std::string create_error;
        if (!sim::state_create(options.state, 1, &create_error)) {
            std::fprintf(stderr, "runner: cannot create the state: %s\n", create_error.c_str());
            return kStatusBadInput;
        }
    }
    return run_boots(options);
}
