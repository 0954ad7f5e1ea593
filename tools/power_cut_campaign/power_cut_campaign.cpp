// Power-cut campaign driver. Runs a program that boots the simulated board (the device runner, a
// test firmware) once as a recording run that writes, at every cut point of a schedule, the
// state the cut would leave into a case folder; boots the program again from each case folder
// (several at a time) and collects the verdicts: a reboot that exits 0 passed.
//
// Usage:
//   power_cut_campaign --state DIR --work DIR --cuts SCHEDULE [--erase-tear T] [--program-tear T]
//                      [--sd-tear T] [--jobs N] [--keep] [--baseline]
//                      [--wave FILE [--wave-signals A,B,...]] -- PROGRAM [ARGS...]
//
// The program is started as `PROGRAM ARGS --state FOLDER [power-cut options]`: the recording run
// with `--record-cuts SCHEDULE --cases WORK` and the tears, announcing each case on stdout as
// "power cut case: FOLDER"; a reboot with its case folder only. The starting state is copied and
// never changed. A passed case's folder is removed unless --keep; a failed one keeps its folder
// with the reboot's output in console.txt. --baseline first times uncut runs of the program (the
// median of three) and reports each case's wall time as a multiple of one. --wave and
// --wave-signals go to the recording run only: it records the board's pins and buses into FILE.
//
// Exit status: 0 when every case passed, 1 when a case failed or the recording run did, 2 on
// bad arguments.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "power_cut.h"
#include "settings_text.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: power_cut_campaign --state DIR --work DIR --cuts SCHEDULE [--erase-tear T]\n"
    "         [--program-tear T] [--sd-tear T] [--jobs N] [--keep] [--baseline]\n"
    "         [--wave FILE [--wave-signals A,B,...]] -- PROGRAM [ARGS...]\n";
constexpr const char* kCaseAnnouncement = "power cut case: ";

using WallClock = std::chrono::steady_clock;

struct Options {
    std::string state;
    std::string work;
    std::string schedule;
    sim::TearPolicy tears;
    unsigned jobs = 2;
    bool keep = false;
    bool baseline = false;
    std::vector<std::string> recording_arguments; // the waveform options
    std::vector<std::string> program;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "power_cut_campaign: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

Options parse_arguments(int argc, char** argv) {
    Options options;
    std::string error;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (option == "--keep" || option == "--baseline") {
            (option == "--keep" ? options.keep : options.baseline) = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage_error(option + " needs a value");
        }
        const std::string value = argv[++i];
        bool good = true;
        if (option == "--state") {
            options.state = value;
        } else if (option == "--work") {
            options.work = value;
        } else if (option == "--cuts") {
            sim::CutSchedule schedule;
            good = sim::parse_cut_schedule(value, &schedule, &error);
            options.schedule = value;
        } else if (option == "--erase-tear") {
            good = sim::parse_erase_tear(value, &options.tears.erase, &error);
        } else if (option == "--program-tear") {
            good = sim::parse_program_tear(value, &options.tears.program, &error);
        } else if (option == "--sd-tear") {
            good = sim::parse_sd_write_tear(value, &options.tears.sd_write, &error);
        } else if (option == "--wave" || option == "--wave-signals") {
            options.recording_arguments.insert(options.recording_arguments.end(), {option, value});
        } else if (option == "--jobs") {
            uint64_t jobs = 0;
            good = sim::parse_settings_number(value, 64, &jobs) && jobs > 0;
            options.jobs = static_cast<unsigned>(jobs);
            error = "bad --jobs \"" + value + "\" (1 to 64)";
        } else {
            usage_error("unknown option " + option);
        }
        if (!good) {
            usage_error(error);
        }
    }
    for (++i; i < argc; ++i) {
        options.program.emplace_back(argv[i]);
    }
    if (options.state.empty() || options.work.empty() || options.schedule.empty()) {
        usage_error("--state, --work and --cuts are needed");
    }
    if (options.program.empty()) {
        usage_error("the program to run follows --");
    }
    return options;
}

// Starts `arguments` with stdout going to `stdout_fd` and stderr to `stderr_fd`.
pid_t spawn(const std::vector<std::string>& arguments, int stdout_fd, int stderr_fd) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(
            stderr, "power_cut_campaign: cannot start %s: %s\n", argv[0], std::strerror(failed)
        );
        std::exit(1);
    }
    return pid;
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string last_line(const std::string& path) {
    std::string text;
    std::string error;
    if (!sim::read_text_file(path, &text, &error)) {
        return error;
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

class Campaign {
  public:
    explicit Campaign(const Options& options) : options_(options) {}

    int run();

  private:
    std::vector<std::string> command(const std::string& state) const;
    double timed_baseline();
    void start_reboot(const std::string& folder);
    /// Waits for one child; answers false when none is left.
    bool reap_one();
    void finish_case(const std::string& folder, int code);

    const Options& options_;
    pid_t recorder_ = -1;
    int recorder_code_ = -1;
    std::map<pid_t, std::string> reboots_;
    uint64_t cases_ = 0;
    uint64_t passed_ = 0;
    std::vector<std::string> failures_;
};

std::vector<std::string> Campaign::command(const std::string& state) const {
    std::vector<std::string> arguments = options_.program;
    arguments.insert(arguments.end(), {"--state", state});
    return arguments;
}

double Campaign::timed_baseline() {
    // One uncut run is at the mercy of whatever else the machine does at that moment: the
    // median of a few, each from a fresh copy of the starting state, is the figure.
    constexpr int kRuns = 3;
    std::vector<double> seconds;
    for (int run = 1; run <= kRuns; ++run) {
        std::string error;
        const std::string folder = options_.work + "/baseline-" + std::to_string(run);
        if (!sim::state_copy(options_.state, folder, &error)) {
            usage_error(error);
        }
        const std::string console = folder + "/console.txt";
        const int log = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto start = WallClock::now();
        int status = 0;
        waitpid(spawn(command(folder), log, log), &status, 0);
        seconds.push_back(std::chrono::duration<double>(WallClock::now() - start).count());
        close(log);
        if (exit_code(status) != 0) {
            std::fprintf(
                stderr,
                "power_cut_campaign: the uncut run failed (exit %d), see %s\n",
                exit_code(status),
                console.c_str()
            );
            std::exit(1);
        }
        if (!options_.keep) {
            std::filesystem::remove_all(folder);
        }
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[kRuns / 2];
}

void Campaign::start_reboot(const std::string& folder) {
    while (reboots_.size() >= options_.jobs) {
        reap_one();
    }
    const int log = open((folder + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log < 0) {
        std::fprintf(stderr, "power_cut_campaign: cannot write %s/console.txt\n", folder.c_str());
        std::exit(1);
    }
    reboots_[spawn(command(folder), log, log)] = folder;
    close(log);
}

bool Campaign::reap_one() {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
        return false;
    }
    if (pid == recorder_) {
        recorder_code_ = exit_code(status);
        return true;
    }
    const auto it = reboots_.find(pid);
    if (it != reboots_.end()) {
        finish_case(it->second, exit_code(status));
        reboots_.erase(it);
    }
    return true;
}

void Campaign::finish_case(const std::string& folder, int code) {
    if (code == 0) {
        ++passed_;
        if (!options_.keep) {
            std::filesystem::remove_all(folder);
        }
        return;
    }
    failures_.push_back(
        folder + ": exit " + std::to_string(code) + ": " + last_line(folder + "/console.txt")
    );
}

int Campaign::run() {
    std::error_code code;
    std::filesystem::create_directories(options_.work, code);
    const double baseline_seconds = options_.baseline ? timed_baseline() : 0;

    std::string error;
    const std::string recording = options_.work + "/recording";
    if (!sim::state_copy(options_.state, recording, &error)) {
        usage_error(error);
    }
    std::vector<std::string> arguments = command(recording);
    arguments.insert(
        arguments.end(),
        {"--record-cuts",
         options_.schedule,
         "--cases",
         options_.work,
         "--erase-tear",
         sim::erase_tear_name(options_.tears.erase),
         "--program-tear",
         sim::program_tear_name(options_.tears.program),
         "--sd-tear",
         sim::sd_write_tear_name(options_.tears.sd_write)}
    );
    arguments.insert(
        arguments.end(), options_.recording_arguments.begin(), options_.recording_arguments.end()
    );
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::perror("power_cut_campaign: pipe");
        return 1;
    }
    const auto start = WallClock::now();
    recorder_ = spawn(arguments, pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[1]);
    FILE* announcements = fdopen(pipe_fds[0], "r");
    char line[4096];
    const size_t prefix = std::strlen(kCaseAnnouncement);
    while (std::fgets(line, sizeof line, announcements)) {
        std::string text(line);
        if (text.compare(0, prefix, kCaseAnnouncement) != 0) {
            continue;
        }
        text = text.substr(prefix);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        ++cases_;
        start_reboot(text);
    }
    std::fclose(announcements);
    while (reap_one()) {
    }
    const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();

    for (const std::string& failure : failures_) {
        std::printf("failed: %s\n", failure.c_str());
    }
    std::printf(
        "power cut campaign: %llu cases, %llu passed, %zu failed\n",
        static_cast<unsigned long long>(cases_),
        static_cast<unsigned long long>(passed_),
        failures_.size()
    );
    const double per_case = cases_ ? seconds / static_cast<double>(cases_) : 0;
    std::printf(
        "wall time: %.3f s in all, %.2f ms per cut-and-reboot case (%u jobs)\n",
        seconds,
        per_case * 1000,
        options_.jobs
    );
    if (options_.baseline) {
        std::printf(
            "uncut run (median of 3): %.2f ms; one cut-and-reboot case costs %.2f uncut runs\n",
            baseline_seconds * 1000,
            per_case / baseline_seconds
        );
    }
    if (recorder_code_ != 0) {
        std::printf("the recording run failed (exit %d)\n", recorder_code_);
        return 1;
    }
    if (cases_ == 0) {
        std::printf("the schedule met no cut point\n");
        return 1;
    }
    if (!options_.keep && failures_.empty()) {
        std::filesystem::remove_all(recording);
    }
    return failures_.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_arguments(argc, argv);
    return Campaign(options).run();
}
