// The text forms of power cuts: cut points, schedules, tears, command-line options and the
// cut record a cut leaves in its state folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "power_cut.h"

namespace {

// Each text is parsed into a point preset to erase:99. Accepted texts must also survive a trip
// through cut_point_text, and refused ones must keep the value 99 and quote the text in the error.
// "program:0x10" giving 16 shows hex is accepted; "op:0" is refused while "time:0" is accepted, so
// operation counts start at 1 but time may be zero.
TEST(PowerCutText, CutPoints) {
    struct Case {
        const char* text;
        bool good;
        sim::CutTrigger trigger;
        uint64_t value;
    };
    const Case cases[] = {
        {"op:1", true, sim::CutTrigger::operation, 1},
        {"erase:12", true, sim::CutTrigger::erase, 12},
        {"program:0x10", true, sim::CutTrigger::program, 16},
        {"sd:3", true, sim::CutTrigger::sd_write, 3},
        {"time:0", true, sim::CutTrigger::time, 0},
        {"time:2500000", true, sim::CutTrigger::time, 2500000},
        {"op:0", false, {}, 0},
        {"op:", false, {}, 0},
        {"op:-1", false, {}, 0},
        {"write:1", false, {}, 0},
        {"program", false, {}, 0},
        {"time:1ms", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The value 99 matches no case, so a refused parse that wrote anything into the point
        // would show up below.
        sim::CutPoint point{sim::CutTrigger::erase, 99};
        std::string error;
        EXPECT_EQ(sim::parse_cut_point(c.text, &point, &error), c.good);
        if (c.good) {
            EXPECT_EQ(point.trigger, c.trigger);
            EXPECT_EQ(point.value, c.value);
            // Only the value is compared after the round trip; the trigger is checked once,
            // against the first parse.
            EXPECT_EQ(sim::parse_cut_point(sim::cut_point_text(point), &point, &error), true);
            EXPECT_EQ(point.value, c.value) << "the text form reads back";
        } else {
            EXPECT_NE(error.find(std::string("bad cut point \"") + c.text), std::string::npos);
            EXPECT_EQ(point.value, 99u) << "a refused text changes nothing";
        }
    }
}

// The time-step cases fix the arithmetic: 250 up to 1000 gives 250, 500, 750 and 1000, so the end
// counts when hit exactly. 300 up to 1000 stops at 900. A step of 2000 past an end of 1000 gives
// an empty list that is still accepted. A zero step, and a one-nanosecond step up to 2000000, are
// refused.
TEST(PowerCutText, Schedules) {
    struct Case {
        const char* text;
        bool good;
        bool every_operation;
        std::vector<uint64_t> times;
    };
    const std::vector<Case> cases = {
        {"every-op", true, true, {}},
        {"times:5", true, false, {5}},
        {"times:1000,20,0x30", true, false, {1000, 20, 48}},
        {"time-step:250:1000", true, false, {250, 500, 750, 1000}},
        {"time-step:300:1000", true, false, {300, 600, 900}},
        {"time-step:2000:1000", true, false, {}},
        {"time-step:0:1000", false, false, {}},
        {"time-step:1:2000000", false, false, {}},
        {"time-step:250", false, false, {}},
        {"times:", false, false, {}},
        {"times:5,,6", false, false, {}},
        {"every-operation", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::CutSchedule schedule;
        // The preset {7} must be replaced on success (every-op expects an empty list) and kept on
        // refusal.
        schedule.times_ns = {7};
        std::string error;
        EXPECT_EQ(sim::parse_cut_schedule(c.text, &schedule, &error), c.good);
        if (c.good) {
            EXPECT_EQ(schedule.every_operation, c.every_operation);
            EXPECT_EQ(schedule.times_ns, c.times);
        } else {
            EXPECT_NE(error.find("bad cut schedule"), std::string::npos) << error;
            EXPECT_EQ(schedule.times_ns, std::vector<uint64_t>{7});
        }
    }
}

// Every name a *_tear_name function produces must parse back to the same enumerator. A refused
// name keeps the earlier value and gets an error listing the accepted names.
TEST(PowerCutText, TearsReadBackAndRefuseOthers) {
    std::string error;
    for (auto tear : {sim::FlashEraseTear::erased, sim::FlashEraseTear::untouched}) {
        sim::FlashEraseTear parsed{};
        EXPECT_TRUE(sim::parse_erase_tear(sim::erase_tear_name(tear), &parsed, &error));
        EXPECT_EQ(parsed, tear);
    }
    for (auto tear :
         {sim::FlashProgramTear::half, sim::FlashProgramTear::none, sim::FlashProgramTear::all}) {
        sim::FlashProgramTear parsed{};
        EXPECT_TRUE(sim::parse_program_tear(sim::program_tear_name(tear), &parsed, &error));
        EXPECT_EQ(parsed, tear);
    }
    for (auto tear : {sim::SdWriteTear::old_data, sim::SdWriteTear::new_data}) {
        sim::SdWriteTear parsed{};
        EXPECT_TRUE(sim::parse_sd_write_tear(sim::sd_write_tear_name(tear), &parsed, &error));
        EXPECT_EQ(parsed, tear);
    }
    sim::FlashProgramTear program = sim::FlashProgramTear::none;
    EXPECT_FALSE(sim::parse_program_tear("quarter", &program, &error));
    EXPECT_EQ(error, "bad program tear \"quarter\" (one of half, none, all)");
    EXPECT_EQ(program, sim::FlashProgramTear::none);
}

// Each argument list is fed through parse_power_cut_option the way the firmware's main loop does:
// advance by the count it returns, stop on a negative count, and treat zero as "not a power-cut
// option". Rules that join options, such as --cut against --record-cuts, are judged only
// afterwards by check_power_cut_options.
TEST(PowerCutText, CommandLineOptions) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--cut", "sd:2"}, ""},
        {{"--record-cuts", "every-op", "--cases", "/tmp/cases", "--sd-tear", "new"}, ""},
        {{"--erase-tear", "untouched", "--program-tear", "all"}, ""},
        {{"--cut", "sd:2", "--record-cuts", "every-op", "--cases", "x"},
         "--cut and --record-cuts exclude each other"},
        {{"--record-cuts", "every-op"}, "--record-cuts and --cases go together"},
        {{"--cases", "x"}, "--record-cuts and --cases go together"},
        {{"--cut"}, "--cut needs a value"},
        {{"--cut", "soon"}, "bad cut point \"soon\""},
        {{"--sd-tear", "mixed"}, "bad SD write tear \"mixed\" (one of old, new)"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // argv[0] stands for the program name, so parsing starts at index 1, as in main.
        std::vector<char*> argv = {const_cast<char*>("program")};
        for (const std::string& argument : c.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
            joined += argument + " ";
        }
        SCOPED_TRACE(joined);
        sim::PowerCutOptions options;
        std::string error;
        int index = 1;
        bool parsed = true;
        while (parsed && index < static_cast<int>(argv.size())) {
            const int taken = sim::parse_power_cut_option(
                static_cast<int>(argv.size()), argv.data(), index, &options, &error
            );
            // A zero count would never advance the index and the loop would spin, so the test
            // stops here.
            ASSERT_NE(taken, 0) << "every argument here is a power-cut option";
            // A negative count ends the loop with parsed false, and the error stays as the parser
            // wrote it.
            parsed = taken > 0;
            index += taken;
        }
        // Runs only when every argument was taken, so its error never covers a parse error.
        parsed = parsed && sim::check_power_cut_options(options, &error);
        EXPECT_EQ(parsed, c.error.empty());
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // "--state" sits last without a value, yet the call still returns 0, not a "needs a value"
    // error: unknown options are left alone before their value is looked at.
    std::vector<char*> other = {const_cast<char*>("program"), const_cast<char*>("--state")};
    sim::PowerCutOptions options;
    std::string error;
    EXPECT_EQ(sim::parse_power_cut_option(2, other.data(), 1, &options, &error), 0)
        << "other options are left to the program";
}

// A full record is formatted and parsed, and must format to the same text again. The location
// 0x08104080 checks that a 32-bit hex address survives.
TEST(PowerCutText, CutRecordReadsBackAndRefusesBadFiles) {
    sim::CutRecord record;
    record.point = {sim::CutTrigger::program, 7};
    record.time_ns = 123456789;
    record.operations_done = 41;
    record.operation = sim::CutRecord::Operation::program;
    record.location = 0x08104080;
    record.size = 128;
    record.tears = {
        sim::FlashEraseTear::untouched, sim::FlashProgramTear::all, sim::SdWriteTear::new_data};
    const std::string text = sim::cut_record_text(record);
    sim::CutRecord parsed;
    std::string error;
    ASSERT_TRUE(sim::parse_cut_record(text, &parsed, &error)) << error;
    EXPECT_EQ(sim::cut_record_text(parsed), text);
    EXPECT_EQ(parsed.location, 0x08104080u);
    EXPECT_EQ(parsed.tears.sd_write, sim::SdWriteTear::new_data);

    struct Case {
        std::string text;
        std::string error;
    };
    // Cuts out everything from the first "size" up to "erase_tear", so the record loses its size
    // setting and parsing must name it as missing.
    const std::string without_size =
        text.substr(0, text.find("size")) + text.substr(text.find("erase_tear"));
    const std::vector<Case> cases = {
        {without_size, "cut record: \"size\" is missing"},
        {text + "colour = blue\n", "cut record line 10: bad setting \"colour = blue\""},
        {"operation = format\n", "cut record line 1"},
        {"location = 0x100000000\n", "cut record line 1"},
        {"cut = op:0\n", "cut record line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a copy of the good record; comparing texts afterwards shows that no field
        // was partly written.
        sim::CutRecord untouched = parsed;
        EXPECT_FALSE(sim::parse_cut_record(c.text, &untouched, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(sim::cut_record_text(untouched), text) << "a refused record changes nothing";
    }
    // A folder with no cut record fails with "cannot open". The firmware uses this same result to
    // tell a checking boot from a workload boot.
    EXPECT_FALSE(sim::load_cut_record(testing::TempDir() + "no_such_state", &parsed, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

} // namespace
