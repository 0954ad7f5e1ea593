// Boot, the end of a run, outside input and pacing.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core_state.h"
#include "runtime.h"

namespace sim {
using detail::state;

namespace {

// Optional hook that finish_run calls with the stored result before the default handler; if it
// returns, the default handler still reports and exits.
std::function<void(const RunResult&)> run_end_handler;
// Written by end_run and read later by finish_run, possibly on the reset thread after the thread
// that ended the run has stopped.
RunResult run_result{Outcome::exited, 0, {}};

// Guards outside_posts. post appends under it, and drain_outside_posts swaps the whole queue out
// before running anything, so actions run unlocked and may post again.
std::mutex outside_mutex;
std::condition_variable outside_signal;
std::vector<std::function<void()>> outside_posts;

using WallClock = std::chrono::steady_clock;
// Pacing maps virtual to wall time from these two anchors: wall = wall anchor + (ps − virtual
// anchor) / 1e12 / speed.
WallClock::time_point pacing_wall_anchor;
uint64_t pacing_virtual_anchor_ps = 0;

// Maps the outcome to an exit code: exited uses its own code (for example 3 gives 3), reset,
// power_cut and jumped give 0, and anything else gives 1. stdout is flushed first because _exit
// skips stdio flushing and atexit handlers.
void default_run_end(const RunResult& result) {
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "sim: run ended: %s%s%s\n",
        outcome_name(result.outcome),
        result.message.empty() ? "" : ": ",
        result.message.c_str()
    );
    std::fflush(stderr);
    int code = 1;
    if (result.outcome == Outcome::exited) {
        code = result.exit_code;
    } else if (result.outcome == Outcome::reset || result.outcome == Outcome::power_cut || result.outcome == Outcome::jumped) {
        code = 0;
    }
    _exit(code);
}

/// The hang watchdog: a host thread that looks at the core's count of delivery points a few
/// times per period and reports once when it stood still for a whole period.
class Watchdog {
  public:
    // Starts the host thread only once, on the first positive period. Later calls only swap the
    // period and reporter and wake the thread so it re-reads them. A period of 0 leaves the thread
    // running but idle.
    void configure(double seconds, std::function<void(const std::string&)> report) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seconds_ = seconds;
            report_ = std::move(report);
            if (!started_ && seconds > 0) {
                started_ = true;
                std::thread([this] { watch(); }).detach();
            }
        }
        changed_.notify_all();
    }

  private:
    // Checks every period/8. With seconds 2, it checks every 0.25 s and reports once the count has
    // stood still for 2 s. `reported` keeps it to one report per stall until the count moves
    // again.
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t seen = state().delivery_points.load(std::memory_order_relaxed);
        auto still_since = WallClock::now();
        bool reported = false;
        for (;;) {
            // Falls back to 1 s when disabled so the wait still has a finite timeout.
            const double period = seconds_ > 0 ? seconds_ : 1.0;
            changed_.wait_for(lock, std::chrono::duration<double>(period / 8));
            const uint64_t points = state().delivery_points.load(std::memory_order_relaxed);
            const auto now = WallClock::now();
            if (points != seen || state().waiting_on_wall_clock.load() || seconds_ <= 0) {
                seen = points;
                still_since = now;
                reported = false;
                continue;
            }
            const double still = std::chrono::duration<double>(now - still_since).count();
            if (reported || still < seconds_) {
                continue;
            }
            reported = true;
            char text[96];
            std::snprintf(
                text, sizeof text, "sim: no delivery point for %.1f s of wall time: ", still
            );
            const std::string line = text + detail::running_thread_report();
            // The reporter is copied and the non-recursive lock released so a reporter that calls
            // set_watchdog does not deadlock in configure.
            const auto report = report_;
            lock.unlock();
            if (report) {
                report(line);
            } else {
                std::fprintf(stderr, "%s\n", line.c_str());
                std::fflush(stderr);
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    double seconds_ = 0;
    std::function<void(const std::string&)> report_;
};

Watchdog& watchdog() {
    // Never destroyed, so exit-time destructors cannot tear down the mutex under the detached
    // thread.
    static Watchdog* instance = new Watchdog; // its thread runs to the process's end
    return *instance;
}

// An explicit positive option wins. Otherwise attached peers force real time (1.0), and 0 means
// unpaced.
double pacing_speed() {
    const double speed = state().options.pacing;
    return speed > 0 ? speed : (state().peers > 0 ? 1.0 : 0.0);
}

} // namespace

// Options are stored first because later steps and pacing_speed read them. Pacing is re-anchored
// at virtual time 0.
void boot(const BootOptions& options) {
    auto& s = state();
    s.options = options;
    s.now_ps = 0;
    s.cycles_at_anchor = 0;
    s.anchor_ps = 0;
    s.events.clear();
    s.event_times.clear();
    s.stats = {};
    s.frequency_hz = options.core_frequency_hz;
    s.exact_period_ps = detail::exact_period_ps(options.core_frequency_hz);
    s.peers = 0;
    // Nanoseconds to picoseconds.
    s.time_limit_ps = options.time_limit_ns * 1000;
    s.activity = 0;
    s.poll_register = nullptr;
    s.poll_repeats = 0;
    detail::reset_exceptions();
    detail::reset_systick();
    detail::reset_threads();
    pacing_wall_anchor = WallClock::now();
    pacing_virtual_anchor_ps = 0;
    set_watchdog(options.watchdog_seconds);
}

void set_watchdog(double seconds, std::function<void(const std::string&)> report) {
    watchdog().configure(seconds, std::move(report));
}

void set_run_end_handler(std::function<void(const RunResult&)> handler) {
    run_end_handler = std::move(handler);
}

// Does not return. On the reset thread it finishes directly. Otherwise it stops the running
// thread, which wakes the reset thread waiting in sim_thread_start_first to call finish_run.
void end_run(Outcome outcome, int exit_code, std::string message) {
    run_result = RunResult{outcome, exit_code, std::move(message)};
    if (detail::on_reset_thread()) {
        detail::finish_run();
    }
    detail::stop_running_thread();
}

namespace detail {

void finish_run() {
    if (run_end_handler) {
        run_end_handler(run_result);
    }
    default_run_end(run_result);
    _exit(1); // not reached: the default handler exits
}

void drain_outside_posts() {
    std::vector<std::function<void()>> posts;
    {
        std::lock_guard<std::mutex> lock(outside_mutex);
        posts.swap(outside_posts);
    }
    for (auto& action : posts) {
        action();
    }
}

bool outside_posts_waiting() {
    std::lock_guard<std::mutex> lock(outside_mutex);
    return !outside_posts.empty();
}

// Returns true when outside input is queued, either already or after arriving during the wait.
// Returns false when unpaced or when the wall clock reaches target_ps. UINT64_MAX waits for input
// alone.
bool pace_until(uint64_t target_ps) {
    const double speed = pacing_speed();
    std::unique_lock<std::mutex> lock(outside_mutex);
    if (!outside_posts.empty()) {
        return true;
    }
    if (speed <= 0) {
        return false;
    }
    auto& s = state();
    auto wall_for = [&](uint64_t ps) {
        const double seconds = static_cast<double>(ps - pacing_virtual_anchor_ps) / 1e12 / speed;
        return pacing_wall_anchor + std::chrono::duration_cast<WallClock::duration>(
                                        std::chrono::duration<double>(seconds)
                                    );
    };
    // Keeps ps − anchor from wrapping as unsigned when virtual time is below the anchor.
    if (s.now_ps < pacing_virtual_anchor_ps) {
        pacing_virtual_anchor_ps = s.now_ps;
    }
    bool input = false;
    // Waiting for the wall clock or a peer is not a hang.
    s.waiting_on_wall_clock = true;
    if (target_ps == UINT64_MAX) {
        outside_signal.wait(lock, [] { return !outside_posts.empty(); });
        input = true;
    } else {
        input = outside_signal.wait_until(lock, wall_for(target_ps), [] {
            return !outside_posts.empty();
        });
    }
    s.waiting_on_wall_clock = false;
    if (input) {
        // Outside input arrives at the virtual time that corresponds to now on the wall.
        const double elapsed =
            std::chrono::duration<double>(WallClock::now() - pacing_wall_anchor).count();
        const auto wall_ps =
            pacing_virtual_anchor_ps + static_cast<uint64_t>(elapsed * speed * 1e12);
        // Example: speed 1 and 2 ms of wall time since anchor 0 give wall_ps 2e9; with target 5e9,
        // now becomes 2e9. The min keeps time from passing the target, and the max keeps it from
        // going backwards.
        s.now_ps = std::max(s.now_ps, std::min(wall_ps, target_ps));
    }
    return input;
}

} // namespace detail

// Callable from any host thread; the notify wakes a pace_until wait.
void post(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(outside_mutex);
        outside_posts.push_back(std::move(action));
    }
    outside_signal.notify_all();
}

// Only the first peer re-anchors, so unpaced time before it is not counted as lag.
void attach_peer() {
    auto& s = state();
    if (s.peers++ == 0) {
        pacing_wall_anchor = WallClock::now();
        pacing_virtual_anchor_ps = s.now_ps;
    }
}

// Extra detaches are ignored, so the count never drops below zero.
void detach_peer() {
    if (state().peers > 0) {
        --state().peers;
    }
}

} // namespace sim
