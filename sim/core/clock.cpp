// Virtual clock and event queue.

#include <algorithm>
#include <cstdio>

#include "core_state.h"

namespace sim {
namespace detail {

// A function-local static: one CoreState per process, built on first use and shared by the clock,
// the exception model and the core functions.
CoreState& state() {
    static CoreState core_state;
    return core_state;
}

namespace {
constexpr unsigned __int128 kPicosecondsPerSecond = 1000000000000ull;
} // namespace

// 4 MHz gives 250000 ps; 3 MHz gives 0, since 10^12 / 3e6 is not whole, and conversions then take
// the 128-bit path.
uint64_t exact_period_ps(uint32_t hz) {
    return kPicosecondsPerSecond % hz == 0 ? static_cast<uint64_t>(kPicosecondsPerSecond / hz) : 0;
}

uint64_t cycles_now() {
    const CoreState& s = state();
    if (s.exact_period_ps != 0) {
        // Floors to whole cycles completed: at 4 MHz, 1000000 ps past the anchor adds 4.
        return s.cycles_at_anchor + (s.now_ps - s.anchor_ps) / s.exact_period_ps;
    }
    // 128-bit because picoseconds times hertz passes 2^64 soon: one second at 160 MHz is already
    // 1.6e20.
    const auto elapsed = static_cast<unsigned __int128>(s.now_ps - s.anchor_ps);
    return s.cycles_at_anchor +
           static_cast<uint64_t>(elapsed * s.frequency_hz / kPicosecondsPerSecond);
}

uint64_t time_of_cycle(uint64_t cycle) {
    const CoreState& s = state();
    if (s.exact_period_ps != 0) {
        return s.anchor_ps + (cycle - s.cycles_at_anchor) * s.exact_period_ps;
    }
    const auto cycles = static_cast<unsigned __int128>(cycle - s.cycles_at_anchor);
    // Rounds up so that cycles_now at the result returns at least `cycle`. At 3 MHz cycle 1 maps
    // to 333334 ps, which reads back as 1; rounding down to 333333 would read back as 0.
    return s.anchor_ps + static_cast<uint64_t>(
                             (cycles * kPicosecondsPerSecond + s.frequency_hz - 1) / s.frequency_hz
                         );
}

} // namespace detail

using detail::state;

Nanoseconds now() {
    return state().now_ps / 1000;
}

Picoseconds now_ps() {
    return state().now_ps;
}

EventId schedule_at_ps(Picoseconds when, std::function<void()> action) {
    auto& s = state();
    // A time already past is clamped to now. The map key (time, sequence) breaks ties in insertion
    // order.
    const Picoseconds when_ps = std::max(when, s.now_ps);
    const EventId id = s.next_sequence++;
    s.events.emplace(std::make_pair(when_ps, id), std::move(action));
    // Maps the id back to its time so that cancel can rebuild the map key. run_due_events erases
    // this entry too, so cancelling an event that already ran returns false.
    s.event_times.emplace(id, when_ps);
    return id;
}

EventId schedule_at(Nanoseconds when, std::function<void()> action) {
    return schedule_at_ps(when * 1000, std::move(action));
}

EventId schedule_after(Nanoseconds delay, std::function<void()> action) {
    return schedule_at(now() + delay, std::move(action));
}

bool cancel(EventId id) {
    auto& s = state();
    const auto found = s.event_times.find(id);
    if (found == s.event_times.end()) {
        return false;
    }
    s.events.erase({found->second, id});
    s.event_times.erase(found);
    return true;
}

uint32_t core_frequency() {
    return state().frequency_hz;
}

namespace detail {
void systick_reanchor();
void systick_reschedule();
} // namespace detail

// end_run does not return. SysTick is re-anchored first, while the old frequency and anchor still
// hold. The cycle count at now then becomes the new anchor, and SysTick is rescheduled only after
// the new period is set.
void set_core_frequency(uint32_t hz) {
    auto& s = state();
    if (hz == 0) {
        end_run(Outcome::fault, 1, "core frequency 0");
    }
    detail::systick_reanchor();
    s.cycles_at_anchor = detail::cycles_now();
    s.anchor_ps = s.now_ps;
    s.frequency_hz = hz;
    s.exact_period_ps = detail::exact_period_ps(hz);
    detail::systick_reschedule();
}

uint64_t core_cycles() {
    return detail::cycles_now();
}

void charge_cycles(uint32_t cycles) {
    // Time moves to the start of cycle cycles_now() + cycles, so a fraction of a cycle that has
    // already elapsed counts toward the charge.
    detail::advance_to(detail::time_of_cycle(detail::cycles_now() + cycles));
    deliver();
}

void set_time_limit(Nanoseconds limit) {
    state().time_limit_ps = limit * 1000;
}

namespace detail {

void advance_to(uint64_t ps) {
    auto& s = state();
    // Time stops at the limit itself rather than past it, and end_run does not return, so the
    // assignment below is not reached.
    if (s.time_limit_ps != 0 && ps >= s.time_limit_ps) {
        s.now_ps = std::max(s.now_ps, s.time_limit_ps);
        char text[64];
        std::snprintf(
            text,
            sizeof text,
            "virtual time limit of %.6f ms reached",
            static_cast<double>(s.time_limit_ps) / 1e9
        );
        end_run(Outcome::time_limit, 1, text);
    }
    s.now_ps = std::max(s.now_ps, ps);
}

namespace {

/// The first core cycle that starts at or after `ps`.
uint64_t first_cycle_at_or_after(uint64_t ps) {
    const CoreState& s = state();
    // Rounds up, the inverse of the floor in cycles_now.
    const auto elapsed = static_cast<unsigned __int128>(ps - s.anchor_ps);
    return s.cycles_at_anchor +
           static_cast<uint64_t>(
               (elapsed * s.frequency_hz + kPicosecondsPerSecond - 1) / kPicosecondsPerSecond
           );
}

/// A poller reads every kAccessCycles cycles; the first read at or after the next event sees
/// what the event changed. Time moves to the last read before it (whose own cost then reaches
/// the event), exactly where reading on and on would have been.
void skip_polling_to_next_event() {
    auto& s = state();
    if (s.events.empty()) {
        return;
    }
    const uint64_t cycles = cycles_now();
    const uint64_t event_cycle = first_cycle_at_or_after(s.events.begin()->first.first);
    // The event falls within the next read's cost, so there is nothing to skip.
    if (event_cycle <= cycles + kAccessCycles) {
        return;
    }
    // Counts the reads that end before the event. For cycles 100, event 120 and 4 cycles per read:
    // (120 - 100 - 1) / 4 = 4, so time moves to cycle 116 and the next read's 4 cycles reach 120.
    const uint64_t reads_before = (event_cycle - cycles - 1) / kAccessCycles;
    const uint64_t target_ps = time_of_cycle(cycles + reads_before * kAccessCycles);
    // While paced, pace_until waits on the wall clock. It returns true when outside input arrived,
    // and then time does not jump.
    if (!pace_until(target_ps)) {
        advance_to(target_ps);
    }
}

} // namespace

void note_register_read(const void* reg, uint32_t value, bool follows_time) {
    auto& s = state();
    // A read counts as a repeat only for the same register and value with no activity since. A
    // follows_time read clears poll_register, so the next read always starts a new count.
    if (follows_time || reg != s.poll_register || value != s.poll_value ||
        s.activity != s.poll_activity) {
        s.poll_register = follows_time ? nullptr : reg;
        s.poll_value = value;
        s.poll_activity = s.activity;
        s.poll_repeats = 0;
        return;
    }
    // After 16 repeats the count restarts and time skips ahead, so a poll that continues skips
    // again 16 reads later.
    if (++s.poll_repeats >= kPollsBeforeSkip) {
        s.poll_repeats = 0;
        skip_polling_to_next_event();
    }
}

} // namespace detail

Stats stats() {
    return state().stats;
}
void count_context_switch() {
    ++state().stats.context_switches;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::exited:
        return "exited";
    case Outcome::reset:
        return "reset";
    case Outcome::halted:
        return "halted";
    case Outcome::stalled:
        return "stalled";
    case Outcome::fault:
        return "fault";
    case Outcome::time_limit:
        return "time limit";
    case Outcome::power_cut:
        return "power cut";
    case Outcome::jumped:
        return "jumped";
    }
    // The name for a value outside the enum.
    return "?";
}

} // namespace sim
