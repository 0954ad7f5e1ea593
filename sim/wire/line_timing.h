#pragma once
// Virtual time for line models: bit and clock edges in picoseconds, so that a bit at 921600 baud
// (1085069.4 ps) or a clock period at 3 MHz lands within half a picosecond of its true time,
// counted from where the line started running steadily, without adding up rounding.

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

/// The steady clock of a line: a transfer that follows the previous one without a gap goes on
/// counting periods from the same anchor, so a long run of back-to-back characters or bytes ends
/// exactly where the sum of their true lengths does.
class PeriodClock {
  public:
    explicit PeriodClock(uint32_t rate_hz) : rate_hz_(rate_hz) {}

    /// A new rate from the end of the last transfer on.
    void set_rate(uint32_t rate_hz) {
        reanchor(cursor());
        rate_hz_ = rate_hz;
    }
    uint32_t rate() const { return rate_hz_; }

    /// Starts a transfer at `now`, or at the end of the last one while that is still ahead.
    void begin(Picoseconds now) {
        if (now > cursor()) {
            reanchor(now);
        }
    }
    /// The time `count` periods after the transfer's cursor.
    Picoseconds at(uint64_t count) const { return anchor_ + periods(counted_ + count, rate_hz_); }
    /// Moves the cursor on by `count` periods.
    void advance(uint64_t count) { counted_ += count; }
    /// Moves the cursor on by a time that is no whole number of periods (a card's busy time).
    void advance_by(Picoseconds time) { reanchor(cursor() + time); }
    Picoseconds cursor() const { return at(0); }

  private:
    void reanchor(Picoseconds at) {
        anchor_ = at;
        counted_ = 0;
    }

    uint32_t rate_hz_;
    Picoseconds anchor_ = 0;
    uint64_t counted_ = 0;
};

} // namespace sim::wire
