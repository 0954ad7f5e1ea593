// Virtual clock and event queue.

#include <algorithm>

#include "core_state.h"

namespace sim {
namespace detail {

CoreState& state() {
    static CoreState core_state;
    return core_state;
}

namespace {
constexpr unsigned __int128 kPicosecondsPerSecond = 1000000000000ull;
} // namespace

uint64_t exact_period_ps(uint32_t hz) {
    return kPicosecondsPerSecond % hz == 0 ? static_cast<uint64_t>(kPicosecondsPerSecond / hz) : 0;
}

uint64_t cycles_now() {
    const CoreState& s = state();
    if (s.exact_period_ps != 0) {
        return s.cycles_at_anchor + (s.now_ps - s.anchor_ps) / s.exact_period_ps;
    }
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
    const Picoseconds when_ps = std::max(when, s.now_ps);
    const EventId id = s.next_sequence++;
    s.events.emplace(std::make_pair(when_ps, id), std::move(action));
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

void charge_cycles(uint32_t cycles) {
    auto& s = state();
    s.now_ps = detail::time_of_cycle(detail::cycles_now() + cycles);
    deliver();
}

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
    }
    return "?";
}

} // namespace sim
