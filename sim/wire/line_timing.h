#pragma once
// Virtual time for line models: bit and clock edges in picoseconds, so that a bit at 921600 baud
// (1085069.4 ps) or a clock period at 400 kHz lands within half a picosecond of its true time,
// counted from the start of the transfer without adding up rounding.

#include <cstdint>

#include "core.h"
#include "waveform_recorder.h"

namespace sim::wire {

inline Picoseconds now_ps() {
    return static_cast<Picoseconds>(now()) * 1000;
}

/// The length of `count` periods of a `rate_hz` clock (or bits at `rate_hz` baud), rounded to the
/// nearest picosecond.
inline Picoseconds periods(uint64_t count, uint32_t rate_hz) {
    const unsigned __int128 total = static_cast<unsigned __int128>(count) * 1000000000000ull;
    return static_cast<Picoseconds>((total + rate_hz / 2) / rate_hz);
}

/// Schedules `action` at the first nanosecond at or after `at` (events run in nanoseconds).
inline EventId schedule_at_ps(Picoseconds at, std::function<void()> action) {
    return schedule_at((at + 999) / 1000, std::move(action));
}

} // namespace sim::wire
