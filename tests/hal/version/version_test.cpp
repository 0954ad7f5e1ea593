// The build's version record and the hardware target check.

#include <hal/version/version.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

// The HAL getter and version_get must return the very same record. Its fixed fields are checked
// against the values this build is made with.
TEST(Version, BuildRecord) {
    const Version* version = kovi_hal_version_get_firmware_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version, version_get());
    EXPECT_EQ(version->magic, 0xBE40);
    EXPECT_EQ(version->major, 1);
    EXPECT_EQ(version->minor, 1);
    EXPECT_STREQ(version->version, "unknown (RAM)");
    EXPECT_STREQ(version->firmware_origin, "Official");
    EXPECT_EQ(version->target, 21);
    // The pattern bounds the month to 01 to 12 and the day to 01 to 31, but not the day per month.
    // For example, 2023-02-31 would still match.
    EXPECT_TRUE(std::regex_match(
        version->build_date, std::regex("20[0-9]{2}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])")
    )) << "YYYY-MM-DD: "
       << version->build_date;
}

TEST(Version, HashNamesACommitOfTheSourceTree) {
    const std::string hash = version_get()->git_hash;
    if (hash == "unknown") {
        // Built outside a git checkout: then git cannot name the commit either.
        EXPECT_NE(std::system(("git -C " KOVI_SOURCE_DIR " rev-parse HEAD >/dev/null 2>&1")), 0);
        return;
    }
    // The hash must be exactly eight lowercase hex digits. cat-file -e with ^{commit} then exits 0
    // only if that abbreviation resolves to a commit in the source tree.
    ASSERT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{8}"))) << hash;
    const std::string command =
        "git -C " KOVI_SOURCE_DIR " cat-file -e " + hash + "^{commit} 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << hash << " is no commit of " KOVI_SOURCE_DIR;
}

TEST(Version, HardwareTarget) {
    EXPECT_EQ(kovi_hal_version_get_hw_target(), 21);
    EXPECT_TRUE(kovi_hal_version_do_i_belong_here());
}

// Each getter reads the fields of the record it is given. Given nullptr, it answers from the
// build's own record instead.
TEST(Version, GettersAnswerForAGivenRecordOrForTheBuild) {
    const Version other = {
        .magic = 0xBE40,
        .major = 2,
        .minor = 0,
        .git_hash = "abc",
        .git_branch = "feature",
        .build_date = "2024-02-23",
        .version = "2.0",
        .target = 20,
        .build_is_dirty = true,
        .firmware_origin = "Official",
        .git_origin = "origin",
    };
    EXPECT_STREQ(version_get_githash(&other), "abc");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature");
    EXPECT_STREQ(version_get_builddate(&other), "2024-02-23");
    EXPECT_STREQ(version_get_version(&other), "2.0");
    EXPECT_EQ(version_get_target(&other), 20);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    // The branch number is "0" both for the given record with branch "feature" and for the build.
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");

    EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
    EXPECT_EQ(version_get_target(nullptr), 21);
    EXPECT_STREQ(version_get_githash(nullptr), version_get()->git_hash);
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}

} // namespace
