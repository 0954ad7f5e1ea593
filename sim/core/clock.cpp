// Virtual clock and event queue.

#include <cstdio>

#include "core_state.h"

namespace sim {
namespace detail {

CoreState& state() {
    static CoreState core_state;
    return core_state;
}

uint64_t cycles_now() {
    const CoreState& s = state();
    return s.cycles_at_anchor + (s.now_ps - s.anchor_ps) / s.period_ps;
}

} // namespace detail

using detail::state;

Nanoseconds now() {
    return state().now_ps / 1000;
}

EventId schedule_at(Nanoseconds when, std::function<void()> action) {
    auto& s = state();
    uint64_t when_ps = when * 1000;
    if (when_ps < s.now_ps) {
        when_ps = s.now_ps;
    }
    const EventId id = s.next_sequence++;
    s.events.emplace(std::make_pair(when_ps, id), std::move(action));
    s.event_times.emplace(id, when_ps);
    return id;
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
    s.period_ps = 1000000000000ull / hz;
    detail::systick_reschedule();
}

void charge_cycles(uint32_t cycles) {
    state().now_ps += static_cast<uint64_t>(cycles) * state().period_ps;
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
