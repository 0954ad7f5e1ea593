// Loading an update package: the pointer file, the manifest's parsing and every check in order.

#include "storage_test_support.h"
#include "toolbox_test_support.h"

#include <lib/toolbox/path.h>
#include <lib/toolbox/update_lib/update_config.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <zlib.h>

using namespace toolbox_test;

namespace {

// Written as the package's updater.bin before every load; manifests meant to pass carry its CRC.
const std::string kStageContent = "the updater stage image";

// zlib's CRC-32 of the stage content, seeded with 0, as decimal text. A 32-bit value needs at most
// ten digits, so sixteen characters hold it with the terminator.
std::string stage_crc_text() {
    char text[16];
    std::snprintf(
        text,
        sizeof(text),
        "%lu",
        crc32(0, reinterpret_cast<const Bytef*>(kStageContent.data()), kStageContent.size())
    );
    return text;
}

// Wraps bare fields in braces, so each case lists only the fields it needs.
std::string manifest(const std::string& fields) {
    return "{" + fields + "}";
}

// Version 1 and target 21 are what the checks expect, as the table's logs show ("expected 1",
// "device is '21'"). The file names are relative and come back joined to the manifest's folder.
std::string valid_fields() {
    return "\"version\": 1, \"target\": 21, \"updater_stage\": \"updater.bin\", "
           "\"updater_stage_crc32\": " +
           stage_crc_text() + ", \"updater_dfu\": \"firmware.dfu\", \"update_name\": \"test\"";
}

// Copies of what one load gave, taken before the config is freed.
struct LoadResult {
    UpdateConfigValidation validation;
    std::string log; // what the load logged
    std::string stage;
    std::string dfu;
    std::string resources;
};

// Rewrites the stage file and the manifest on every call, so each case starts from the same
// package whatever the previous case wrote. The log is cut from a mark taken just before the load,
// so it holds only this load's lines. The paths are read back even when a check failed.
LoadResult
load(const std::string& manifest_text, const std::string& manifest_path = "/ext/pkg/update.json") {
    storage_simply_mkdir(storage(), "/ext/pkg");
    write_file("/ext/pkg/updater.bin", kStageContent);
    write_file(manifest_path, manifest_text);
    const size_t log_start = storage_test::console_log().size();
    UpdateConfig* config = update_config_alloc();
    LoadResult result;
    result.validation = update_config_load(config, manifest_path.c_str());
    result.log = storage_test::console_log().substr(log_start);
    const UpdateManifest* loaded = update_config_get_manifest(config);
    // Copied while the config is still alive; it is freed below.
    result.stage = kovi_string_get_cstr(loaded->updater_stage);
    result.dfu = kovi_string_get_cstr(loaded->updater_dfu);
    result.resources = kovi_string_get_cstr(loaded->updater_resources);
    update_config_free(config);
    return result;
}

TEST(UpdateConfig, ValidPackageLoadsWithAbsolutePaths) {
    const LoadResult result = load(manifest(valid_fields()));
    EXPECT_EQ(result.validation, UpdateConfigValidationOK) << result.log;
    EXPECT_EQ(result.stage, "/ext/pkg/updater.bin");
    EXPECT_EQ(result.dfu, "/ext/pkg/firmware.dfu");
    EXPECT_EQ(result.resources, "") << "absent parts stay empty";
    EXPECT_NE(
        result.log.find("[I][Updater] Updater stage from manifest: /ext/pkg/updater.bin"),
        std::string::npos
    ) << result.log;
}

// Each case is built to fail at one check, so the table shows the order. A version of 2 fails on
// the version even though everything after it is valid. A manifest that parses with no stage path
// gets past version and target and stops at the stage.
TEST(UpdateConfig, ChecksInOrderTable) {
    const std::string crc = stage_crc_text();
    struct Case {
        const char* what;
        std::string manifest;
        UpdateConfigValidation validation;
        std::string log;
    };
    // Worked numbers: a version given as a string and a missing target are both read as 0. Target
    // 277 is 256 + 21, so as an 8-bit value it matches the device, and the load goes on to the
    // missing stage path. The CRC case matches its log only up to "got ", so the computed CRC's
    // text is not pinned. Upper-case keys still load. So does a stage path with spaces and a
    // leading slash, which resolves to /ext/pkg/updater.bin.
    const Case cases[] = {
        {"not JSON",
         "{ version: 1",
         UpdateConfigValidationManifestInvalid,
         "[E][Updater] Failed to read manifest '/ext/pkg/update.json'"},
        {"empty manifest",
         "",
         UpdateConfigValidationManifestInvalid,
         "[E][Updater] Failed to read manifest '/ext/pkg/update.json'"},
        {"version 2 with everything else valid",
         manifest(
             "\"version\": 2, \"target\": 21, \"updater_stage\": \"updater.bin\", "
             "\"updater_stage_crc32\": " +
             crc
         ),
         UpdateConfigValidationOutdatedManifestVersion,
         "[E][Updater] Manifest version mismatch: expected 1, got 2"},
        {"version as a string",
         manifest("\"version\": \"1\", \"target\": 21"),
         UpdateConfigValidationOutdatedManifestVersion,
         "[E][Updater] Manifest version mismatch: expected 1, got 0"},
        {"other target",
         manifest("\"version\": 1, \"target\": 20"),
         UpdateConfigValidationTargetMismatch,
         "[E][Updater] Target mismatch: manifest for '20', device is '21'"},
        {"missing target",
         manifest("\"version\": 1"),
         UpdateConfigValidationTargetMismatch,
         "[E][Updater] Target mismatch: manifest for '0', device is '21'"},
        {"target 277 is 21",
         manifest("\"version\": 1, \"target\": 277"),
         UpdateConfigValidationStageMissing,
         "[E][Updater] Stage path is empty in manifest"},
        {"stage file missing",
         manifest("\"version\": 1, \"target\": 21, \"updater_stage\": \"nothing.bin\""),
         UpdateConfigValidationStageMissing,
         "[E][Updater] Failed to open stage file /ext/pkg/nothing.bin"},
        {"CRC mismatch",
         manifest("\"version\": 1, \"target\": 21, \"updater_stage\": \"updater.bin\", "
                  "\"updater_stage_crc32\": 305419896"),
         UpdateConfigValidationStageIntegrityError,
         "[E][Updater] Stage /ext/pkg/updater.bin CRC mismatch: expected 12345678, got "},
        {"upper-case keys",
         manifest(
             "\"VERSION\": 1, \"Target\": 21, \"UPDATER_STAGE\": \"updater.bin\", "
             "\"Updater_Stage_CRC32\": " +
             crc
         ),
         UpdateConfigValidationOK,
         "Updater stage from manifest: /ext/pkg/updater.bin"},
        {"paths with a leading slash and spaces",
         manifest(
             "\"version\": 1, \"target\": 21, \"updater_stage\": \"  /updater.bin \", "
             "\"updater_stage_crc32\": " +
             crc
         ),
         UpdateConfigValidationOK,
         "Updater stage from manifest: /ext/pkg/updater.bin"},
    };
    for (const Case& c : cases) {
        const LoadResult result = load(c.manifest);
        EXPECT_EQ(result.validation, c.validation) << c.what << "\n" << result.log;
        EXPECT_NE(result.log.find(c.log), std::string::npos) << c.what << "\n" << result.log;
    }
}

// A manifest file that does not exist is a path error. This is told apart from a file that exists
// but does not parse, which the table reports as ManifestInvalid.
TEST(UpdateConfig, ManifestThatCannotBeOpened) {
    const size_t log_start = storage_test::console_log().size();
    UpdateConfig* config = update_config_alloc();
    EXPECT_EQ(
        update_config_load(config, "/ext/pkg/none.json"), UpdateConfigValidationManifestPathInvalid
    );
    update_config_free(config);
    EXPECT_NE(
        storage_test::console_log().find(
            "[E][Updater] Failed to open manifest '/ext/pkg/none.json'", log_start
        ),
        std::string::npos
    );
}

// path_extract_dirname on a name with no folder yields the name itself, which then becomes the
// prefix: s.bin turns into update.json/s.bin. The leading and trailing slashes of /r.tar/ are
// dropped before joining.
TEST(UpdateConfig, ManifestPathWithoutAFolderIsItsOwnPrefix) {
    UpdateManifest* manifest = updater_manifest_alloc();
    const std::string json = "{\"updater_stage\": \"s.bin\", \"updater_sil_fw\": \"\", "
                             "\"updater_resources\": \"/r.tar/\"}";
    ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json.data(), json.size()));
    KoviString* folder = kovi_string_alloc();
    path_extract_dirname("update.json", folder);
    updater_manifest_prefix_paths(manifest, kovi_string_get_cstr(folder));
    EXPECT_STREQ(
        kovi_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage)),
        "update.json/s.bin"
    );
    EXPECT_STREQ(
        kovi_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources)),
        "update.json/r.tar"
    );
    // UpdateManifestPath917 is expected to stay empty after prefixing, and a kind of 5 gives
    // nullptr.
    EXPECT_STREQ(
        kovi_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPath917)), ""
    );
    EXPECT_EQ(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)), nullptr);
    kovi_string_free(folder);
    updater_manifest_free(manifest);
}

TEST(UpdateConfig, NumbersConvertWithoutSurprises) {
    struct Case {
        const char* json;
        uint32_t version;
        uint8_t target;
        uint32_t crc;
    };
    // What out-of-range numbers become. 4294967295 fits the 32-bit CRC; 4294967296 wraps to 0. -1
    // becomes 0xFFFFFFFF as version and 255 as the 8-bit target, and 277 becomes 21. 1e300 becomes
    // a version of 0, 2.9 is cut to 2, and a CRC given as a string reads as 0.
    const Case cases[] = {
        {"{\"version\": 1, \"target\": 277, \"updater_stage_crc32\": 4294967295}",
         1,
         21,
         0xFFFFFFFF},
        {"{\"version\": -1, \"target\": -1, \"updater_stage_crc32\": 4294967296}",
         0xFFFFFFFF,
         255,
         0},
        {"{\"version\": 1e300, \"target\": 2.9, \"updater_stage_crc32\": \"12\"}", 0, 2, 0},
    };
    for (const Case& c : cases) {
        UpdateManifest* manifest = updater_manifest_alloc();
        ASSERT_TRUE(updater_manifest_init_from_memory(manifest, c.json, std::string(c.json).size()))
            << c.json;
        EXPECT_EQ(updater_manifest_get_version(manifest), c.version) << c.json;
        EXPECT_EQ(updater_manifest_get_target(manifest), c.target) << c.json;
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), c.crc) << c.json;
        updater_manifest_free(manifest);
    }
}

TEST(UpdatePointer, ReadTable) {
    struct Case {
        const char* what;
        const char* content; // null: no pointer file
        bool result;
        std::string path;
        std::string log;
    };
    // The path starts as "stale" so each case shows the read replacing it, and a failed read
    // leaves it empty. The file's bytes are taken as they are, so a trailing line feed stays in
    // the path. An empty file fails with zero bytes read; a missing file fails at the open with
    // the storage error text.
    const Case cases[] = {
        {"plain path", "/ext/pkg/update.json", true, "/ext/pkg/update.json", ""},
        {"trailing line feed is kept",
         "/ext/pkg/update.json\n",
         true,
         "/ext/pkg/update.json\n",
         ""},
        {"empty file", "", false, "", "[E][Updater] Ptr read failed: OK, Bytes: 0"},
        {"no pointer file",
         nullptr,
         false,
         "",
         "[E][Updater] Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"},
    };
    for (const Case& c : cases) {
        if (c.content) {
            write_file("/ext/.sys_update.txt", std::string(c.content));
        } else {
            storage_common_remove(storage(), "/ext/.sys_update.txt");
        }
        const size_t log_start = storage_test::console_log().size();
        KoviString* path = kovi_string_alloc_set_str("stale");
        EXPECT_EQ(update_config_read_pointer_file(storage(), path), c.result) << c.what;
        EXPECT_EQ(kovi_string_get_cstr(path), c.path) << c.what;
        EXPECT_NE(storage_test::console_log().find(c.log, log_start), std::string::npos)
            << c.what << "\n"
            << storage_test::console_log().substr(log_start);
        kovi_string_free(path);
    }

    // A pointer ending in a line feed leads to a manifest that cannot be opened.
    write_file("/ext/.sys_update.txt", std::string("/ext/pkg/update.json\n"));
    KoviString* path = kovi_string_alloc();
    ASSERT_TRUE(update_config_read_pointer_file(storage(), path));
    UpdateConfig* config = update_config_alloc();
    EXPECT_EQ(
        update_config_load(config, kovi_string_get_cstr(path)),
        UpdateConfigValidationManifestPathInvalid
    );
    update_config_free(config);
    kovi_string_free(path);
}

} // namespace
