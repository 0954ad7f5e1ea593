// The device runner: boots the system's image on the simulated board from a state folder (internal
// flash, backup SRAM and domain, option bytes, SD card image), as the device's boot code starts it
// (boot mode recorded in the backup block, then the reset entry), prints the debug console live,
// and ends on a reset, a halt, a stall, a fault or a time limit with a one-line summary on
// standard error and an exit status per outcome. The state is written back when the run ends.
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

constexpr const char* kUsage = R"(usage: runner --state DIR [options]

Boots the updater image on the simulated board. DIR holds the device's persistent state:
flash.bin, backup_sram.bin, backup_domain.txt, option_bytes.txt and sd.img (the SD card).

  --state DIR         the state folder (required)
  --new-state         first write DIR as a new board's: erased flash, the factory's option
                      bytes, a cleared backup domain (needs --sd for the card)
  --sd IMAGE          the SD card's image instead of DIR/sd.img (written in place)
  --card FILE         the card's description (key = value lines: kind, capacity, ...)
  --boot-mode N       the boot mode the boot code records: 0 normal, 1 update
  --debug on|off      set or clear the persistent debug flag (Debug log lines, debug link)
  --time-limit MS     end the run after MS milliseconds of virtual time
  --pace SPEED        pace virtual time to the wall clock (1 = real time, 2 = twice as fast)
  --reboots N         after a reset, boot again from the state written back, up to N times
  --no-write-back     leave the state folder and the SD image as they were
  --uart-pty PORT     bridge serial port PORT (usart1 ... usart6) to a host pseudo-terminal
  --coprocessor DIR   put the co-processor's boot-loader on USART2's lines; the images it
                      installs are kept as files in the folder DIR and read back on the next run
  --wave FILE         record the board's pins and buses as a VCD file
  --wave-signals A,B  only these pins, buses or groups
  --help              this text

Exit status: 0 reset, 3 time limit, 4 halted (crash), 5 stalled, 6 fault, 7 jumped to another
image, 8 power cut; 2 bad input; 1 the state could not be written back.

Examples:
  runner --state demo --new-state --sd demo.img --boot-mode 1 --reboots 1 --time-limit 2000
  runner --state demo --debug on --time-limit 500 --no-write-back
  runner --state demo --uart-pty usart2 --pace 1
)";

constexpr int kStatusWriteBackFailed = 1;
constexpr int kStatusBadInput = 2;

struct Options {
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

/// Reads the command line; answers an error text, empty when it is fine.
std::string parse(int argc, char** argv, Options* options, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        std::string error;
        int taken = sim::parse_waveform_option(argc, argv, i, &options->wave, &error);
        taken = taken != 0 ? taken
                           : sim::parse_uart_pty_option(argc, argv, i, &options->uart_ptys, &error);
        if (taken < 0) {
            return error;
        }
        if (taken > 0) {
            i += taken - 1;
            continue;
        }
        if (option == "--help") {
            *help = true;
            return {};
        }
        if (option == "--new-state") {
            options->new_state = true;
            continue;
        }
        if (option == "--no-write-back") {
            options->write_back = false;
            continue;
        }
        const bool takes_value = option == "--state" || option == "--sd" || option == "--card" ||
                                 option == "--boot-mode" || option == "--debug" ||
                                 option == "--time-limit" || option == "--pace" ||
                                 option == "--reboots" || option == "--coprocessor";
        if (!takes_value) {
            return "unknown option " + option;
        }
        if (i + 1 >= argc) {
            return option + " needs a value";
        }
        const char* value = argv[++i];
        uint64_t number = 0;
        if (option == "--state") {
            options->state = value;
        } else if (option == "--sd") {
            options->sd_image = value;
        } else if (option == "--card") {
            options->card = value;
        } else if (option == "--boot-mode") {
            if (!parse_number(value, KoviHalNvmBootModeUpdate, &number)) {
                return "--boot-mode takes 0 (normal) or 1 (update), not " + std::string(value);
            }
            options->boot_mode = static_cast<KoviHalNvmBootMode>(number);
        } else if (option == "--debug") {
            if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) {
                return "--debug takes on or off, not " + std::string(value);
            }
            options->debug = std::strcmp(value, "on") == 0;
        } else if (option == "--time-limit") {
            if (!parse_number(value, UINT64_MAX / 1'000'000, &number) || number == 0) {
                return "--time-limit takes a number of milliseconds above 0, not " +
                       std::string(value);
            }
            options->time_limit_ms = number;
        } else if (option == "--coprocessor") {
            if (!std::filesystem::is_directory(value)) {
                return "--coprocessor takes an existing folder for the co-processor's images, "
                       "not " +
                       std::string(value);
            }
            options->coprocessor_slots = value;
        } else if (option == "--pace") {
            char* end = nullptr;
            options->pace = std::strtod(value, &end);
            if (*value == '\0' || *end != '\0' || !(options->pace > 0.0)) {
                return "--pace takes a speed above 0, not " + std::string(value);
            }
        } else {
            if (!parse_number(value, 1000, &number)) {
                return "--reboots takes a count from 0 to 1000, not " + std::string(value);
            }
            options->reboots = static_cast<uint32_t>(number);
        }
    }
    if (options->state.empty()) {
        return "--state DIR is required";
    }
    if (options->reboots > 0 && !options->write_back) {
        return "--reboots boots from the state the last boot wrote back: drop --no-write-back";
    }
    if (options->new_state && options->sd_image.empty()) {
        return "--new-state needs --sd IMAGE for the card";
    }
    std::string error;
    if (!sim::check_waveform_options(&options->wave, &error)) {
        return error;
    }
    return {};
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
    bool help = false;
    const std::string error = parse(argc, argv, &options, &help);
    if (help) {
        std::fputs(kUsage, stdout);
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
