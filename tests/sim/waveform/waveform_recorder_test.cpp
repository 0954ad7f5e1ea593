// The waveform recorder: which signals a choice records, the file it writes (order, rounding,
// redundant changes, the end of the recording) and the errors of a bad choice.

#include "waveform_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::Picoseconds;
using sim::WaveformRecorder;
using Strings = std::vector<std::string>;

// Picoseconds per nanosecond, since set and text take times in picoseconds; with the default unit
// of 1 ns that the first test's header shows, 1500 * kNs is written as #1500.
constexpr Picoseconds kNs = 1000;

/// The part of the file after the definitions: initial values and changes.
std::string changes_of(const std::string& text) {
    // The tests compare only the text after this marker line, which begins at #0 with the
    // $dumpvars block of initial levels, so the header need not be repeated in each expectation.
    const std::string marker = "$enddefinitions $end\n";
    return text.substr(text.find(marker) + marker.size());
}

// Only signals whose group is in the choice get a $var line; a signal with an empty line name is
// called by its group alone ("reset"), others group_line ("uart1_tx"). Codes are handed out in
// order of the recorded signals, '!' then '"', and the third argument of signal is the level
// written in $dumpvars.
TEST(WaveformRecorder, WritesChosenSignalsWithHeaderAndInitialLevels) {
    WaveformRecorder recorder({"uart1", "reset"});
    const auto tx = recorder.signal("uart1", "tx", true);
    // Not chosen, so its fall at 1600 ns leaves no trace in the text, not even a bare #1600 time
    // stamp.
    const auto scl = recorder.signal("i2c2", "scl", true); // not chosen
    const auto reset = recorder.signal("reset", "", false);
    EXPECT_TRUE(tx.recording());
    EXPECT_FALSE(scl.recording());
    tx.set(1500 * kNs, false);
    scl.set(1600 * kNs, false);
    reset.set(2000 * kNs, true);
    EXPECT_EQ(
        recorder.text(3000 * kNs),
        "$version waveform recorder $end\n"
        "$timescale 1 ns $end\n"
        "$scope module board $end\n"
        "$var wire 1 ! uart1_tx $end\n"
        "$var wire 1 \" reset $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n$dumpvars\n1!\n0\"\n$end\n"
        "#1500\n0!\n"
        "#2000\n1\"\n"
        "#3000\n"
    );
}

// "all" matches every group offered, and it is not itself reported as unmatched even though no
// group is called "all".
TEST(WaveformRecorder, AllChoosesEverySignal) {
    WaveformRecorder recorder({"all"});
    EXPECT_TRUE(recorder.signal("uart1", "tx", true).recording());
    EXPECT_TRUE(recorder.signal("spi1", "clk", false).recording());
    EXPECT_TRUE(recorder.unmatched_groups().empty());
}

// Changes are written sorted by time, whatever order the signals recorded them in; changes at one
// instant share a single time stamp and keep the order they were recorded in.
TEST(WaveformRecorder, ChangesRecordedAheadAreWrittenInTimeOrder) {
    WaveformRecorder recorder({"all"});
    const auto a = recorder.signal("bus", "a", false);
    const auto b = recorder.signal("bus", "b", false);
    // A byte-level bus records a whole character at once, ahead of the other line.
    a.set(10 * kNs, true);
    a.set(30 * kNs, false);
    b.set(20 * kNs, true);
    b.set(30 * kNs, false); // the same instant as a's fall, recorded later: written after it
    EXPECT_EQ(
        changes_of(recorder.text(40 * kNs)),
        "#0\n$dumpvars\n0!\n0\"\n$end\n#10\n1!\n#20\n1\"\n#30\n0!\n0\"\n#40\n"
    );
}

// One case for a single line that starts low; its changes are applied in order, and expected is
// the dump that follows the initial block.
struct TimingCase {
    const char* name;
    Picoseconds timescale;
    std::vector<std::pair<Picoseconds, bool>> changes;
    Picoseconds end;
    std::string expected;
};

// At 1 ns, 1085069 ps is 1085.069 units and is written as #1085; at 100 ps it is 10850.69 units
// and is written as #10851, which shows the time is rounded to the nearest unit, not cut. Likewise
// the end of 3000 ns becomes #30000 at 100 ps.
TEST(WaveformRecorder, TimesRoundToTheUnitAndRedundantOrLateChangesAreLeftOut) {
    const std::vector<TimingCase> cases = {
        {"rounds to the nearest nanosecond",
         kNs,
         {{1085069, true}, {2170139, false}},
         3000 * kNs,
         "#1085\n1!\n#2170\n0!\n#3000\n"},
        {"100 ps keeps a tenth of a nanosecond",
         100,
         {{1085069, true}, {2170139, false}},
         3000 * kNs,
         "#10851\n1!\n#21701\n0!\n#30000\n"},
        {"a change to the level the line has is not a change",
         kNs,
         {{5 * kNs, false}, {6 * kNs, true}, {7 * kNs, true}},
         8 * kNs,
         "#6\n1!\n#8\n"},
        {"changes after the end are left out",
         kNs,
         {{5 * kNs, true}, {9 * kNs, false}},
         8 * kNs,
         "#5\n1!\n#8\n"},
        {"an end at the last change adds no time stamp",
         kNs,
         {{5 * kNs, true}},
         5 * kNs,
         "#5\n1!\n"},
    };
    for (const TimingCase& c : cases) {
        // Choosing "line" picks the only signal; with an empty line name it is called "line" and
        // gets code '!'.
        WaveformRecorder recorder({"line"}, c.timescale);
        const auto line = recorder.signal("line", "", false);
        for (const auto& [at, high] : c.changes) {
            line.set(at, high);
        }
        // Every case expects the same initial block because the line is always created low.
        EXPECT_EQ(changes_of(recorder.text(c.end)), "#0\n$dumpvars\n0!\n$end\n" + c.expected)
            << c.name;
    }
}

// The unit is written as 1, 10 or 100 of a named unit: 10'000'000 ps is written as "10 us", and
// 100'000'000'000'000 ps as "100 s".
TEST(WaveformRecorder, TimescaleHeaderForEachUnit) {
    const std::vector<std::pair<Picoseconds, std::string>> cases = {
        {1, "1 ps"},
        {100, "100 ps"},
        {1000, "1 ns"},
        {10'000'000, "10 us"},
        {1'000'000'000'000, "1 s"},
        {100'000'000'000'000, "100 s"},
    };
    for (const auto& [unit, text] : cases) {
        WaveformRecorder recorder({"all"}, unit);
        EXPECT_NE(recorder.text(0).find("$timescale " + text + " $end\n"), std::string::npos)
            << text;
    }
}

// 200 signals are more than the 94 printable characters from '!' to '~', so some codes must be
// longer than one character. The codes are read back from the $var lines, checked for duplicates
// after sorting, and each of their characters is checked to be printable.
TEST(WaveformRecorder, IdentifierCodesStayDistinctPastOneCharacter) {
    WaveformRecorder recorder({"all"});
    std::vector<sim::WaveSignal> signals;
    for (int index = 0; index < 200; ++index) {
        signals.push_back(recorder.signal("pin" + std::to_string(index), "", false));
    }
    const std::string text = recorder.text(0);
    std::vector<std::string> codes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("$var wire 1 ", 0) == 0) {
            // Offset 12 is just past "$var wire 1 "; the code runs up to the next space, which
            // comes before the signal name.
            codes.push_back(line.substr(12, line.find(' ', 12) - 12));
        }
    }
    ASSERT_EQ(codes.size(), 200u);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    for (const std::string& code : codes) {
        for (char c : code) {
            EXPECT_TRUE(c >= '!' && c <= '~') << code;
        }
    }
}

struct ChoiceErrorCase {
    const char* name;
    Strings groups;
    Picoseconds timescale;
    const char* message;
};

// Each message is checked as a prefix, because rfind(message, 0) is 0 only when what() starts with
// it; only the start of each error text is fixed here.
TEST(WaveformRecorder, BadChoicesAreRefusedWithTheirReason) {
    const std::vector<ChoiceErrorCase> cases = {
        {"empty name", {""}, kNs, "waveform: \"\" is not a pin or bus name (letters, digits, '_')"},
        {"dot", {"uart1.tx"}, kNs, "waveform: \"uart1.tx\" is not a pin or bus name"},
        {"space", {"uart1", "i2c 1"}, kNs, "waveform: \"i2c 1\" is not a pin or bus name"},
        {"unit not a power of ten", {"all"}, 250, "waveform: time unit of 250 ps is not 1, 10"},
        {"unit zero", {"all"}, 0, "waveform: time unit of 0 ps"},
        {"unit above 100 s", {"all"}, 1'000'000'000'000'000, "waveform: time unit of"},
    };
    // Constructing the recorder alone must throw; a recorder that builds without throwing counts
    // as a failure of that case.
    for (const ChoiceErrorCase& c : cases) {
        try {
            WaveformRecorder recorder(c.groups, c.timescale);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << c.name << ": " << error.what();
        }
    }
}

// "uart9" was chosen, but no signal was ever offered under that group, so it is the only name
// listed; the groups that matched are left out.
TEST(WaveformRecorder, UnmatchedChoicesAreListed) {
    WaveformRecorder recorder({"uart1", "uart9", "reset"});
    recorder.signal("uart1", "", true);
    recorder.signal("reset", "", true);
    EXPECT_EQ(recorder.unmatched_groups(), Strings{"uart9"});
}

// A duplicate name is a std::logic_error, unlike the std::invalid_argument raised for a bad
// choice. "spi1_clk" with an empty line name and group "spi1" with line "clk" both come out as the
// name spi1_clk.
TEST(WaveformRecorder, TwoModelsOfferingOneSignalIsAWiringFault) {
    WaveformRecorder recorder({"all"});
    recorder.signal("uart1", "tx", true);
    EXPECT_THROW(recorder.signal("uart1", "tx", true), std::logic_error);
    // A group and line that join to an existing pin's name collide as well.
    recorder.signal("spi1_clk", "", true);
    EXPECT_THROW(recorder.signal("spi1", "clk", true), std::logic_error);
}

// write stores exactly text(end) at the path and returns true; when it cannot, it returns false
// and sets error to a message that names the path and the system's reason.
TEST(WaveformRecorder, WritesTheFileAndReportsWhereItCannot) {
    WaveformRecorder recorder({"all"});
    recorder.signal("line", "", false).set(kNs, true);
    const std::string path = testing::TempDir() + "waveform_recorder_test.vcd";
    std::string error;
    ASSERT_TRUE(recorder.write(path, 2 * kNs, &error)) << error;
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), recorder.text(2 * kNs));
    // The temporary file is deleted so that later runs start without it.
    std::remove(path.c_str());

    // The folder does not exist, so creating the file fails and the message ends with the system's
    // text for that failure.
    EXPECT_FALSE(recorder.write("/nonexistent-folder/line.vcd", 2 * kNs, &error));
    EXPECT_EQ(
        error, "waveform: cannot create /nonexistent-folder/line.vcd: No such file or directory"
    );
}

} // namespace
