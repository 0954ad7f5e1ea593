// The version banner for a record with and without the dirty flag, and without a record.

#include <startup/vantrel.h>

#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr Version record(bool dirty) {
    return {
        .magic = 0xBE40,
        .major = 1,
        .minor = 1,
        .git_hash = "0123abcd",
        .git_branch = "feature/x",
        .build_date = "2026-01-02",
        .version = "unknown (RAM)",
        .target = 21,
        .build_is_dirty = dirty,
        .firmware_origin = "Official",
        .git_origin = "https://example.org/vantrel.git",
    };
}

TEST(VersionBanner, ShowsTheRecordOrSaysThereIsNone) {
    const Version clean = record(false);
    const Version dirty = record(true);
    struct Case {
        const char* name;
        const Version* version;
        const char* text;
    };
    const Case cases[] = {
        {"clean build",
         &clean,
         "[I][Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t2026-01-02"
         "\r\n\tGit Commit:\t\t0123abcd (0)\r\n\tGit Branch:\t\tfeature/x\r\n"},
        {"dirty build",
         &dirty,
         "[I][Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t2026-01-02"
         "\r\n\tGit Commit:\t\t0123abcd (0) (dirty)\r\n\tGit Branch:\t\tfeature/x\r\n"},
        {"no record", nullptr, "[I][Vantrel] \x1b[0mNo build info for Firmware\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_test::LogCapture log;
        vantrel_print_version("Firmware", c.version);
        const std::string text = log.text();
        const size_t tag = text.find("[I][Vantrel]");
        ASSERT_NE(tag, std::string::npos) << text;
        EXPECT_EQ(text.substr(tag), c.text);
    }
}

} // namespace
