#pragma once
// Internal state of the simulated core, shared by the clock, the exception model and the core
// access functions. Touched only by the thread holding the core.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core.h"
#include "cortex_nvic.h"

namespace sim::detail {

struct SysTickState {
    uint32_t ctrl = 0;
    uint32_t load = 0;
    // The counter held `anchor_value` at `anchor_cycles` (core cycles since reset).
    uint64_t anchor_cycles = 0;
    uint32_t anchor_value = 0;
    bool count_flag = false;
    EventId zero_event = 0;
    uint64_t zero_cycle = 0; // the cycle the queued zero event stands for
};

struct CoreState {
    BootOptions options;

    // Clock.
    uint64_t now_ps = 0;
    uint32_t frequency_hz = 4000000;
    uint64_t exact_period_ps = 250000; // 0 when a cycle is not a whole number of picoseconds
    uint64_t cycles_at_anchor = 0;     // core cycles since reset at time anchor_ps
    uint64_t anchor_ps = 0;
    uint64_t next_sequence = 1;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events; // (time, sequence)
    std::unordered_map<EventId, uint64_t> event_times;

    // Exceptions.
    uint32_t primask = 0;
    uint32_t basepri = 0;
    std::array<bool, KOVI_CORE_EXCEPTION_COUNT> pending{};
    std::array<bool, KOVI_CORE_EXCEPTION_COUNT> active{};
    std::array<bool, KOVI_CORE_EXCEPTION_COUNT> enabled{};
    std::array<int, KOVI_CORE_EXCEPTION_COUNT> priority{};
    // Low bits of the 4-bit priority that are sub-priority (AIRCR.PRIGROUP): they order pending
    // exceptions but never let one pre-empt another.
    uint32_t subpriority_bits = 0;
    // Level of each interrupt line as its peripheral drives it (see interrupt_line.h).
    std::array<bool, KOVI_NVIC_LINE_COUNT> line_asserted{};
    std::vector<uint32_t> active_stack;
    const KoviCoreVector* vectors = nullptr;
    bool delivering_events = false;

    SysTickState systick;
    Stats stats{};
    int peers = 0;
    uint64_t time_limit_ps = 0; // 0: none

    // Polling: the register last read, its value, and how often it was read again with nothing
    // else happening (no event run, no exception taken, no register written) in between.
    uint64_t activity = 0;
    const void* poll_register = nullptr;
    uint32_t poll_value = 0;
    uint64_t poll_activity = 0;
    uint32_t poll_repeats = 0;

    // Counted at every delivery point; the watchdog thread reads it.
    std::atomic<uint64_t> delivery_points{0};
    // Set while the core waits on the wall clock (pacing, an outside peer): not a hang.
    std::atomic<bool> waiting_on_wall_clock{false};
};

CoreState& state();

/// The length of one cycle at `hz` when it is a whole number of picoseconds, else 0.
uint64_t exact_period_ps(uint32_t hz);
/// Core cycles since reset at the current time (whole cycles completed).
uint64_t cycles_now();
/// The time at which core cycle `cycle` (counted since reset) starts; exact at any frequency.
uint64_t time_of_cycle(uint64_t cycle);
/// Moves virtual time to `ps` (never backwards); reaching the run's time limit ends the run.
void advance_to(uint64_t ps);
/// A register read returned `value`: notes it and, when the reader is polling, skips time to
/// the read that first comes at or after the next event.
void note_register_read(const void* reg, uint32_t value, bool follows_time);
/// Something happened that a polling reader may be waiting for.
inline void note_activity() {
    ++state().activity;
}
/// What the watchdog says about the thread holding the core (thread-safe).
std::string running_thread_report();
/// Returns from the innermost active exception (used by a thread resuming after a switch).
void exception_return();
/// Waits (wall clock) while the run is paced; returns true when outside input arrived.
bool pace_until(uint64_t target_ps);
void drain_outside_posts();
bool outside_posts_waiting();

} // namespace sim::detail
