// Value Change Dump writer.

#include "waveform_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// The "all" choice makes chosen() accept every group, and unmatched_groups() never reports it even
// when no model offers a signal.
constexpr const char* kAllGroups = "all";

// Accepts only non-empty names made of ASCII letters, digits and '_'; both the chosen groups and
// every built signal name must pass.
bool valid_name(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

/// The file's time unit as the header writes it ("1 ns", "100 ps"); empty when not 1, 10 or 100
/// of ps, ns, us, ms or s.
std::string timescale_text(Picoseconds unit) {
    static const char* const kUnits[] = {"ps", "ns", "us", "ms", "s"};
    // The scale starts at 1 ps and grows a thousandfold per unit. For example, 100000 ps fails
    // every factor at "ps", then matches 1000 × 100 and gives "100 ns".
    Picoseconds scale = 1;
    for (const char* name : kUnits) {
        for (Picoseconds factor : {1, 10, 100}) {
            if (unit == scale * factor) {
                return std::to_string(factor) + " " + name;
            }
        }
        scale *= 1000;
    }
    return {};
}

/// Short identifier codes from the printable range '!'..'~', as the format asks.
std::string identifier_code(uint32_t index) {
    constexpr uint32_t kFirst = '!';
    constexpr uint32_t kCount = '~' - '!' + 1;
    std::string code;
    // Writes the index in base 94, least significant digit first. Index 0 gives "!", 93 gives "~"
    // and 94 gives "!\"". Each index gets its own code.
    do {
        code.push_back(static_cast<char>(kFirst + index % kCount));
        index /= kCount;
    } while (index != 0);
    return code;
}

} // namespace

void WaveSignal::set(Picoseconds at, bool high) const {
    // A default-constructed or unchosen signal has no recorder, so its changes are dropped here.
    if (recorder_ != nullptr) {
        recorder_->record(index_, at, high);
    }
}

WaveformRecorder::WaveformRecorder(std::vector<std::string> groups, Picoseconds timescale_ps)
    : groups_(std::move(groups)), group_offered_(groups_.size(), false),
      timescale_ps_(timescale_ps) {
    for (const std::string& group : groups_) {
        if (!valid_name(group)) {
            throw std::invalid_argument(
                "waveform: \"" + group + "\" is not a pin or bus name (letters, digits, '_')"
            );
        }
    }
    if (timescale_text(timescale_ps).empty()) {
        throw std::invalid_argument(
            "waveform: time unit of " + std::to_string(timescale_ps) +
            " ps is not 1, 10 or 100 of ps, ns, us, ms or s"
        );
    }
}

bool WaveformRecorder::chosen(const std::string& group) const {
    return std::any_of(groups_.begin(), groups_.end(), [&](const std::string& choice) {
        return choice == group || choice == kAllGroups;
    });
}

WaveSignal
WaveformRecorder::signal(const std::string& group, const std::string& line, bool initial_high) {
    // Marks an offered group before checking whether it was chosen, so a group the run asked for
    // counts as matched even under "all".
    for (size_t index = 0; index < groups_.size(); ++index) {
        if (groups_[index] == group) {
            group_offered_[index] = true;
        }
    }
    if (!chosen(group)) {
        return {};
    }
    // For example, group "uart0" with line "tx" becomes "uart0_tx", and an empty line leaves the
    // pin's own name.
    const std::string name = line.empty() ? group : group + "_" + line;
    if (!valid_name(name)) {
        throw std::logic_error(
            "waveform: signal name \"" + name + "\" is not letters, digits, '_'"
        );
    }
    for (const Line& existing : lines_) {
        if (existing.name == name) {
            throw std::logic_error("waveform: two models offer the signal \"" + name + "\"");
        }
    }
    // The index is both the line's slot in lines_ and the source of its code; the returned
    // WaveSignal carries it back into record().
    const auto index = static_cast<uint32_t>(lines_.size());
    lines_.push_back({name, identifier_code(index), initial_high});
    return WaveSignal(this, index);
}

std::vector<std::string> WaveformRecorder::unmatched_groups() const {
    std::vector<std::string> unmatched;
    for (size_t index = 0; index < groups_.size(); ++index) {
        if (!group_offered_[index] && groups_[index] != kAllGroups) {
            unmatched.push_back(groups_[index]);
        }
    }
    return unmatched;
}

void WaveformRecorder::record(uint32_t line, Picoseconds at, bool high) {
    // Changes are kept in arrival order; text() sorts them later, so a model may record ahead of
    // the current time.
    changes_.push_back({at, line, high});
}

std::string WaveformRecorder::text(Picoseconds end) const {
    std::string out = "$version waveform recorder $end\n$timescale " +
                      timescale_text(timescale_ps_) + " $end\n$scope module board $end\n";
    for (const Line& line : lines_) {
        out += "$var wire 1 " + line.code + " " + line.name + " $end\n";
    }
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    std::vector<bool> level;
    for (const Line& line : lines_) {
        level.push_back(line.initial_high);
        out += (line.initial_high ? "1" : "0") + line.code + "\n";
    }
    out += "$end\n";

    std::vector<Change> ordered = changes_;
    // A stable sort keeps changes at the same instant in the order they were recorded.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Change& a, const Change& b) {
        return a.at < b.at;
    });
    // Rounds to the nearest unit. With a 1000 ps unit, 1499 ps becomes 1 and 1500 ps becomes 2.
    const auto units = [this](Picoseconds at) { return (at + timescale_ps_ / 2) / timescale_ps_; };
    uint64_t written_time = 0;
    for (const Change& change : ordered) {
        if (change.at > end) {
            break;
        }
        // A change that repeats the line's current level is skipped, so the file holds only real
        // transitions.
        if (level[change.line] == change.high) {
            continue;
        }
        level[change.line] = change.high;
        const uint64_t time = units(change.at);
        // written_time starts at 0 because "#0" is already written; changes that round to the same
        // unit share one timestamp line.
        if (time != written_time) {
            out += "#" + std::to_string(time) + "\n";
            written_time = time;
        }
        out += (change.high ? "1" : "0") + lines_[change.line].code + "\n";
    }
    // The closing timestamp lets viewers show the final levels up to `end`.
    if (units(end) > written_time) {
        out += "#" + std::to_string(units(end)) + "\n";
    }
    return out;
}

bool WaveformRecorder::write(const std::string& path, Picoseconds end, std::string* error) const {
    const std::string content = text(end);
    FILE* file = std::fopen(path.c_str(), "wb");
    // `error` must point to a string; it is filled only when false is returned.
    if (file == nullptr) {
        *error = "waveform: cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // errno is captured before fclose, which may overwrite it. If only the close failed, the errno
    // from fclose is reported instead.
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error =
            "waveform: cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
        return false;
    }
    return true;
}

} // namespace sim
