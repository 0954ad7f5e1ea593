// The JSON configuration file on the real storage service.

#include "toolbox_test_support.h"

#include <lib/toolbox/json_helper.h>

#include <gtest/gtest.h>

#include <string>

using namespace toolbox_test;

namespace {

// Passed by pointer. Reads that pass nullptr instead have no default.
const int32_t kDefault = 255;

TEST(JsonConfig, MissingFileWithDefaultLeavesAFileWithTheKey) {
    const std::string path = "/ext/json_missing.json";
    // Removed first, so the case starts without the file whatever earlier runs left behind.
    storage_common_remove(storage(), path.c_str());
    int32_t value = 0;
    EXPECT_EQ(
        json_config_read_single_int(path.c_str(), "brightness", &value, &kDefault),
        JsonConfigStatusMissing
    );
    EXPECT_EQ(value, kDefault);
    const std::string written = read_file(path);
    EXPECT_NE(written.find("\"brightness\""), std::string::npos) << written;
    EXPECT_NE(written.find("255"), std::string::npos) << written;

    // This second read passes no default, so Ok and 255 can only come from the file written by the
    // first read.
    value = 0;
    EXPECT_EQ(
        json_config_read_single_int(path.c_str(), "brightness", &value, nullptr), JsonConfigStatusOk
    );
    EXPECT_EQ(value, kDefault);
}

TEST(JsonConfig, ReadTable) {
    struct Case {
        const char* content;
        JsonConfigStatus status;
        int32_t value;
        bool rewritten;
    };
    // The last field says whether the file is rewritten. Only a missing key or a non-number value
    // writes the default back, so the string "42" counts as missing.
    const Case cases[] = {
        {"{\"brightness\": 40}", JsonConfigStatusOk, 40, false},
        {"{\"BRIGHTNESS\": 41}", JsonConfigStatusOk, 41, false}, // keys match ignoring case
        {"{\"brightness\": \"42\"}", JsonConfigStatusMissing, kDefault, true},
        {"{\"other\": 1}", JsonConfigStatusMissing, kDefault, true},
        {"not json at all", JsonConfigStatusMissing, kDefault, true},
        {"", JsonConfigStatusMissing, kDefault, true},
    };
    const std::string path = "/ext/json_table.json";
    for (const Case& c : cases) {
        write_file(path, std::string(c.content));
        int32_t value = 0;
        EXPECT_EQ(
            json_config_read_single_int(path.c_str(), "brightness", &value, &kDefault), c.status
        ) << c.content;
        EXPECT_EQ(value, c.value) << c.content;
        // Compared with the original text, so any rewrite shows up as a change, even one that
        // keeps the same key.
        EXPECT_EQ(read_file(path) != c.content, c.rewritten) << c.content;
    }
}

TEST(JsonConfig, WriteKeepsOtherKeysAndReplacesTheValue) {
    const std::string path = "/ext/json_write.json";
    write_file(path, std::string("{\"brightness\": 3, \"keep\": 7}"));
    // Reading both keys back afterwards shows the write merged into the existing object instead of
    // replacing it.
    EXPECT_EQ(json_config_write_single_int(path.c_str(), "brightness", 200), JsonConfigStatusOk);
    int32_t value = 0;
    EXPECT_EQ(
        json_config_read_single_int(path.c_str(), "brightness", &value, nullptr), JsonConfigStatusOk
    );
    EXPECT_EQ(value, 200);
    EXPECT_EQ(
        json_config_read_single_int(path.c_str(), "keep", &value, nullptr), JsonConfigStatusOk
    );
    EXPECT_EQ(value, 7);
}

TEST(JsonConfig, UnopenableFileGivesTheDefaultAndAnError) {
    int32_t value = 0;
    // No such volume: the open fails and nothing can be written back.
    EXPECT_EQ(
        json_config_read_single_int("/nowhere/config.json", "brightness", &value, &kDefault),
        JsonConfigStatusError
    );
    // Even when the read fails, the default is stored in the output.
    EXPECT_EQ(value, kDefault);
    EXPECT_EQ(
        json_config_write_single_int("/nowhere/config.json", "brightness", 1), JsonConfigStatusError
    );
}

} // namespace
