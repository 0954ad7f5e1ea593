#pragma once
// Waveforms of chosen pins and bus lines, written as a Value Change Dump file: the format
// logic-analyser software opens.
//
// Models describe their lines, not their bytes: a UART line records its start, data, parity and
// stop bits, an I2C bus its SCL and SDA edges. A byte-level bus knows a whole character when it
// starts sending it, so it records that character's edges ahead of the current virtual time; the
// recorder therefore keeps every change and puts them in time order when it writes the file
// (changes at the same instant keep the order they were recorded in).
//
// A run chooses what to record by group: a pin's name or a bus's name, or "all". Every signal
// a model offers belongs to one group; a signal whose group was not chosen records nothing. The
// file names each signal "<group>_<line>" (or just the pin's name), because waveform decoders
// address channels by that name alone.
//
// The recorder keeps the whole recording in memory until it is written, and the signals it hands
// out point at it: whoever owns the models (the board) creates it first and lets it go last.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Picoseconds = uint64_t;

class WaveformRecorder;

/// One recorded line. A default-constructed or unchosen signal records nothing.
class WaveSignal {
  public:
    WaveSignal() = default;
    /// The line's level is `high` from `at` on.
    void set(Picoseconds at, bool high) const;
    bool recording() const { return recorder_ != nullptr; }

  private:
    friend class WaveformRecorder;
    WaveSignal(WaveformRecorder* recorder, uint32_t index) : recorder_(recorder), index_(index) {}

    WaveformRecorder* recorder_ = nullptr;
    uint32_t index_ = 0;
};

class WaveformRecorder {
  public:
    /// `groups`: the pins and buses to record (names of letters, digits and '_'), or {"all"}.
    /// `timescale_ps`: the file's time unit: 1, 10 or 100 ps, ns, us, ms or s; changes are
    /// rounded to the nearest unit. Throws std::invalid_argument naming a bad group or unit.
    WaveformRecorder(std::vector<std::string> groups, Picoseconds timescale_ps = kNanosecond);

    static constexpr Picoseconds kNanosecond = 1000;

    /// Offers a line of `group`; records it only when the group was chosen. `line` may be empty
    /// (a pin is its own group). The level is `initial_high` from time 0 until its first change.
    /// Two models offering the same name is a wiring fault: std::logic_error.
    WaveSignal signal(const std::string& group, const std::string& line, bool initial_high);

    /// Chosen groups no model offered a signal for: a misspelt choice shows up here.
    std::vector<std::string> unmatched_groups() const;

    /// The recording as Value Change Dump text, ending at `end` (later changes are left out).
    std::string text(Picoseconds end) const;
    /// Writes text(end) to `path`; on failure answers false and says why in `error`.
    bool write(const std::string& path, Picoseconds end, std::string* error) const;

  private:
    friend class WaveSignal;
    struct Line {
        std::string name;
        std::string code;
        bool initial_high;
    };
    struct Change {
        Picoseconds at;
        uint32_t line;
        bool high;
    };

    bool chosen(const std::string& group) const;
    void record(uint32_t line, Picoseconds at, bool high);

    std::vector<std::string> groups_;
    std::vector<bool> group_offered_;
    Picoseconds timescale_ps_;
    std::vector<Line> lines_;
    std::vector<Change> changes_;
};

} // namespace sim
