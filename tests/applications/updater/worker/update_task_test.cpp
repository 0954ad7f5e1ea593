// The update task and its worker on the simulated board: the storage service on a card laid out
// like the device's, the internal flash, and the co-processor's boot-loader model on USART2.
// Packages are written onto the card through the storage service.
// Covered: the error table; the progress arithmetic and the status texts through whole package
// checks; every error a package or a device fault can reach, each from its scenario; a whole
// update (flash byte-exact, both co-processor slots, resources with the stale ones removed); the
// co-processor's three attempts; the restart after a successful run, and none after a failure.

#include "update_task_i.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <hal/flash/flash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "coprocessor_bootloader.h"
#include "dfuse_builder.h"
#include "package.h"
#include "tar_writer.h"
#include "updater_device.h"

namespace {

using sim::CoprocessorBootloader;
using sim::CoprocessorLineFault;
using sim::CoprocessorOptions;
using updater_test::clear_log;
using updater_test::device;
using updater_test::logged;
using updater_test::seeded_bytes;
using ImageKind = CoprocessorBootloader::ImageKind;

// Nanoseconds in one millisecond, the unit sim::Nanoseconds counts; quick_install uses it to
// shorten the co-processor model's install time to 300 ms.
constexpr sim::Nanoseconds kMs = 1'000'000;
// The target every Package writes unless a case overrides it; the "other hardware" case writes 7,
// and the worker then stops while reading the manifest.
constexpr uint8_t kDeviceTarget = 21;
// Firmware in these tests goes at kFlashBase plus whole pages (40, 60, 80 and 100). The device and
// its flash last for the whole program, so distinct pages keep one test's writes out of another
// test's "before" snapshot.
constexpr uint32_t kFlashBase = 0x08000000;
// Page size used both to place images and to build the "element off a page boundary" case, whose
// element starts 256 bytes past a page start.
constexpr uint32_t kPageSize = 8192;

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Opened once and never closed; every helper below reaches the card through this one storage
// record.
Storage* storage() {
    static Storage* instance = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    return instance;
}

// Creates the file or truncates an existing one (FSOM_CREATE_ALWAYS). A failed ASSERT returns from
// put only, so the test goes on and its later checks show the result.
void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, bytes.data(), bytes.size()), bytes.size()) << path;
    storage_file_close(file);
    storage_file_free(file);
}

// Yields an empty vector when the file cannot be opened, so a missing file compares like an empty
// one. The second resize trims the vector to the bytes actually read.
std::vector<uint8_t> get(const std::string& path) {
    File* file = storage_file_alloc(storage());
    std::vector<uint8_t> bytes;
    if (storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        bytes.resize(storage_file_size(file));
        bytes.resize(storage_file_read(file, bytes.data(), bytes.size()));
        storage_file_close(file);
    }
    storage_file_free(file);
    return bytes;
}

bool exists(const std::string& path) {
    return storage_file_exists(storage(), path.c_str());
}

/// An update package in "/ext/update": the images a test gives, the stage file and the manifest,
/// and the pointer file naming it. Parts left empty are not carried.
struct Package {
    // Images default to empty, and an empty image is left out of the manifest, so `Package{}`
    // names only the stage file.
    std::vector<uint8_t> dfu = {};
    std::vector<uint8_t> radio = {};
    std::vector<uint8_t> application = {};
    std::vector<uint8_t> resources = {};
    // 1 is accepted; the "manifest version 2" case shows that 2 is refused.
    uint32_t version = 1;
    uint8_t target = kDeviceTarget;
    bool stage_crc_ok = true;
    // Matched against file names such as "firmware.dfu", not manifest keys. The key still goes
    // into the manifest, so the worker finds the part named but its file absent.
    std::vector<std::string> missing =
        {}; // names the manifest gives whose files are left off the card
    // With no_pointer the pointer file is removed and not written again, so the worker cannot find
    // the manifest.
    bool no_pointer = false;
    bool no_manifest = false;
};

const char kPackageFolder[] = "/ext/update";
const char kPointerPath[] = "/ext/.sys_update.txt";

// The pointer is removed first and written last, so a case with no_pointer never finds one left by
// an earlier case on the shared card.
void write_package(const Package& package) {
    storage_common_remove(storage(), kPointerPath);
    storage_simply_mkdir(storage(), kPackageFolder);
    // The stage file is the same 3000 seeded bytes on every call. Its zlib crc32 goes into the
    // manifest, and XOR with 1 flips bit 0, so only the stage CRC is wrong in that case.
    const std::vector<uint8_t> stage = seeded_bytes(3000, 7);
    put("/ext/update/updater.bin", stage);
    uint32_t crc = static_cast<uint32_t>(crc32(0, stage.data(), static_cast<uInt>(stage.size())));
    if (!package.stage_crc_ok) {
        crc ^= 1;
    }

    // Builds e.g. {"version": 1, "target": 21, "updater_stage": "updater.bin",
    // "updater_stage_crc32": <crc>, "updater_dfu": "firmware.dfu"} by hand; carried parts are
    // appended in the table's order before the closing brace.
    std::string json =
        "{\"version\": " + std::to_string(package.version) +
        ", \"target\": " + std::to_string(package.target) +
        ", \"updater_stage\": \"updater.bin\", \"updater_stage_crc32\": " + std::to_string(crc);
    // Each row binds a reference to one of the package's vectors, so nothing is copied; the table
    // lives only inside this call.
    const struct {
        const char* key;
        const char* file;
        const std::vector<uint8_t>& bytes;
    } parts[] = {
        {"updater_dfu", "firmware.dfu", package.dfu},
        {"updater_sil_radio_fw", "radio.rps", package.radio},
        {"updater_sil_fw", "application.rps", package.application},
        {"updater_resources", "resources.tar", package.resources},
    };
    for (const auto& part : parts) {
        const std::string path = std::string(kPackageFolder) + "/" + part.file;
        // The old file goes even when the part is not carried, so a file left by an earlier case
        // cannot stand in for a part that is missing or absent.
        storage_common_remove(storage(), path.c_str());
        if (part.bytes.empty()) {
            continue;
        }
        // The key is written whether or not the file is then put, which is what lets `missing`
        // produce a manifest that names an absent file.
        json += std::string(", \"") + part.key + "\": \"" + part.file + "\"";
        bool missing = false;
        for (const std::string& name : package.missing) {
            missing = missing || name == part.file;
        }
        if (!missing) {
            put(path, part.bytes);
        }
    }
    json += "}";
    // Removed before the optional write, so with no_manifest the pointer leads to a path that
    // holds nothing.
    storage_common_remove(storage(), "/ext/update/update.json");
    if (!package.no_manifest) {
        put("/ext/update/update.json", bytes_of(json));
    }
    if (!package.no_pointer) {
        // The pointer file holds only the manifest's path, with no trailing newline.
        put(kPointerPath, bytes_of("/ext/update/update.json"));
    }
}

// One call of the progress callback; tests compare whole sequences or the last one.
struct Report {
    std::string status;
    uint8_t percent;
    bool failed;
    bool operator==(const Report&) const = default;
};

// gtest uses this to print a Report in failure messages; int{} keeps the uint8_t percent from
// printing as a character.
std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << '"' << report.status << "\" " << int{report.percent}
               << (report.failed ? " failed" : "");
}

class UpdateTaskTest : public ::testing::Test {
  protected:
    // device() builds the shared board on the first test only. clear_log makes logged() see only
    // this test's output, and the callback stores every report in reports_.
    void SetUp() override {
        device();
        storage();
        clear_log();
        task_ = update_task_alloc();
        update_task_set_progress_cb(task_, record, this);
    }
    // The task is freed before the co-processor model is dropped; the next test's SetUp makes a
    // fresh task.
    void TearDown() override {
        update_task_free(task_);
        coprocessor_.reset();
    }

    /// A new task for the next run, as each boot of the updater makes one: the old one holds the
    /// package's firmware file open until it is freed.
    void renew_task() {
        update_task_free(task_);
        task_ = update_task_alloc();
        update_task_set_progress_cb(task_, record, this);
        reports_.clear();
    }

    // Static so it fits the C callback signature; `context` is the fixture passed in
    // set_progress_cb.
    static void record(const char* status, uint8_t percent, bool failed, void* context) {
        static_cast<UpdateTaskTest*>(context)->reports_.push_back({status, percent, failed});
    }

    // attach_coprocessor drops the previous model before the new one is put on the same serial
    // lines.
    void make_coprocessor(const CoprocessorOptions& options = {}) {
        updater_test::attach_coprocessor(coprocessor_, options);
    }

    /// Runs the worker's body on a thread of its own without the task's state callback, so that a
    /// successful run does not restart the device under the test.
    int32_t run_worker() {
        // The worker function runs with task_ as its argument. Its return code, 0 on success and
        // -1 on failure as the tests expect, is read after the join and before the thread is
        // freed.
        KoviThread* worker =
            kovi_thread_alloc_ex("UpdateWorker", 5120, update_task_worker_general, task_);
        kovi_thread_start(worker);
        kovi_thread_join(worker);
        const int32_t result = kovi_thread_get_return_code(worker);
        kovi_thread_free(worker);
        return result;
    }

    // Returns a reference into the task's state, valid only until renew_task or TearDown frees the
    // task.
    const UpdateTaskState& state() const { return *update_task_get_state(task_); }

    UpdateTask* task_ = nullptr;
    std::vector<Report> reports_;
    std::unique_ptr<CoprocessorBootloader> coprocessor_;
};

// A DfuSe file with a single element holding `firmware` at `address`.
std::vector<uint8_t> firmware_dfu(const std::vector<uint8_t>& firmware, uint32_t address) {
    return toolbox_test::build_dfuse({{address, firmware}});
}

// Reads the bytes straight from memory at `address`, so the result depends on the board model
// mapping its flash at that address in the test process.
std::vector<uint8_t> flash_bytes(uint32_t address, size_t size) {
    const auto* begin = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    return {begin, begin + size};
}

} // namespace

// update_task_get_error_message picks a text from the stage and its percentage; the rows probe the
// edges of each range.
TEST(UpdateTaskErrorTable, FirstCoveringRowNamesTheFailure) {
    struct Case {
        UpdateTaskStage stage;
        uint8_t percent;
        const char* text;
    };
    // Boundaries traced: ReadManifest 13 gives "Wrong Updater HW" and 14 gives "Manifest pointer
    // error"; 80 is the last "No Radio file" and 81 falls through to "Unknown error". Stages with
    // no covering row also give "Unknown error".
    const Case cases[] = {
        {UpdateTaskStageReadManifest, 0, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 20, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 31, "Wrong package version"},
        {UpdateTaskStageReadManifest, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 61, "No Radio file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 81, "Unknown error"},
        {UpdateTaskStage917Write, 0, "917 FW write: error"},
        {UpdateTaskStage917Write, 100, "917 FW write: error"},
        {UpdateTaskStage917Install, 10, "917 FW write: error"},
        {UpdateTaskStage917Install, 11, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 0, "Failed to start C2"},
        {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
        {UpdateTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"}, // two rows hold 1
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 97, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 40, "Flash write error"},
        {UpdateTaskStageFlashValidate, 100, "Flash compare error"},
        {UpdateTaskStageFlashValidate, 101, "Unknown error"},
        {UpdateTaskStageResourcesFileCleanup, 5, "SD I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 5, "SD I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 99, "SD I/O error"},
        {UpdateTaskStageProgress, 0, "Unknown error"},
        {UpdateTaskStageCompleted, 100, "Unknown error"},
    };
    // The trace puts the stage's number and percentage into any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.stage} << " at " << int{c.percent});
        EXPECT_STREQ(update_task_get_error_message(c.stage, c.percent), c.text);
    }
}

// An empty Package carries only the stage, so only the prepare group is set and no points are
// counted.
TEST_F(UpdateTaskTest, ManifestNamingOnlyTheStageRunsTheCheckAndStaysAtOnePercent) {
    write_package({});
    EXPECT_EQ(run_worker(), 0);
    EXPECT_EQ(state().groups, UpdateTaskStageGroupPrepare);
    EXPECT_EQ(state().total_progress_points, 0u);
    EXPECT_EQ(state().stage, UpdateTaskStageCompleted);
    ASSERT_FALSE(reports_.empty());
    // With zero total points the overall percentage never moves off 1, which every report shows.
    for (const Report& report : reports_) {
        EXPECT_EQ(report.percent, 1) << report;
        EXPECT_FALSE(report.failed);
    }
    // Without a state callback set by run_worker, "Restarting..." is still reported but no restart
    // follows.
    EXPECT_EQ(reports_.back(), (Report{"Restarting...", 1, false}));
}

// Each case rewrites the package, and update_task_parse_manifest is run again on the same task.
TEST_F(UpdateTaskTest, PackageCheckCountsThePointsOfTheGroupsItCarries) {
    struct Case {
        const char* name;
        Package package;
        uint8_t groups;
        uint32_t points;
    };
    const std::vector<uint8_t> some = {1, 2, 3};
    // Totals: firmware 24 is 15 (DFU check) + 5 (flash write) + 4 (flash validate), as traced in
    // the next test. All parts give 427 = 24 + 254 + 124 + 25, so the prepare group adds no
    // points.
    const Case cases[] = {
        {"firmware", {.dfu = some}, UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware, 24},
        {"radio", {.radio = some}, UpdateTaskStageGroupPrepare | UpdateTaskStageGroup917Radio, 254},
        {"application",
         {.application = some},
         UpdateTaskStageGroupPrepare | UpdateTaskStageGroup917,
         124},
        {"resources",
         {.resources = some},
         UpdateTaskStageGroupPrepare | UpdateTaskStageGroupResources,
         25},
        {"all",
         {.dfu = some, .radio = some, .application = some, .resources = some},
         UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware | UpdateTaskStageGroup917Radio |
             UpdateTaskStageGroup917 | UpdateTaskStageGroupResources,
         427},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_package(c.package);
        reports_.clear();
        // Parsing alone stops at ReadManifest with 100 stage progress; the first report comes
        // before any points are known, hence 1%.
        ASSERT_TRUE(update_task_parse_manifest(task_));
        EXPECT_EQ(state().groups, c.groups);
        EXPECT_EQ(state().total_progress_points, c.points);
        EXPECT_EQ(state().stage, UpdateTaskStageReadManifest);
        EXPECT_EQ(state().stage_progress, 100);
        EXPECT_EQ(reports_.front(), (Report{"Loading update manifest", 1, false}))
            << "no points yet";
    }
}

// A firmware-only package has 24 points, so each case's overall value is the points done × 100 ÷
// 24, truncated.
TEST_F(UpdateTaskTest, OverallPercentageWeighsTheStagesOfTheFirmwareOnlyPackage) {
    write_package({.dfu = {1, 2, 3}});
    ASSERT_TRUE(update_task_parse_manifest(task_));
    struct Case {
        UpdateTaskStage stage;
        uint8_t progress;
        uint8_t overall;
        const char* status;
    };
    // Worked: ProgressStage 50 during the DFU check is half of 15 points, truncated to 7, and 7 ×
    // 100 ÷ 24 = 29.16, giving 29. UpdateTaskStageProgress updates the current stage without
    // changing its status.
    const Case cases[] = {
        {UpdateTaskStageValidateDFUImage, 0, 0, "Checking DFU file"},
        {UpdateTaskStageProgress, 50, 29, "Checking DFU file"},  // 7 of 24 points
        {UpdateTaskStageProgress, 100, 62, "Checking DFU file"}, // 15 × 100 ÷ 24
        {UpdateTaskStageFlashWrite, 0, 62, "Writing flash"},
        {UpdateTaskStageProgress, 99, 79, "Writing flash"},         // (15 + 4) × 100 ÷ 24
        {UpdateTaskStageFlashValidate, 50, 91, "Validating flash"}, // (20 + 2) × 100 ÷ 24
        {UpdateTaskStageFlashValidate, 100, 100, "Validating flash"},
        {UpdateTaskStageProgress, 255, 100, "Validating flash"}, // capped
        {UpdateTaskStageCompleted, 0, 100, "Restarting..."},     // keeps the last overall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.stage} << " " << int{c.progress});
        reports_.clear();
        // Each call must report exactly once.
        update_task_set_progress(task_, c.stage, c.progress);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0], (Report{c.status, c.overall, false}));
        EXPECT_EQ(state().overall_progress, c.overall);
    }
}

// Only the radio and resource groups are carried, so the firmware and 917 application stages add
// nothing to completed points.
TEST_F(UpdateTaskTest, CompletedPointsCountOnlyTheStagesOfCarriedGroups) {
    write_package({.radio = {1}, .resources = {1}});
    ASSERT_TRUE(update_task_parse_manifest(task_));
    // 254 for the radio group + 25 for resources.
    ASSERT_EQ(state().total_progress_points, 279u);
    struct Case {
        UpdateTaskStage stage;
        uint32_t completed;
        uint8_t overall_at_half;
    };
    // Worked from the cases: radio write weighs 202 (half is 101); radio install weighs 52 (202 +
    // 26 = 228); the two cleanups take 254 to 261; unpacking weighs 18 (261 + 9 = 270, ×100 ÷ 279
    // = 96).
    const Case cases[] = {
        {UpdateTaskStage917RadioWrite, 0, 36},          // 101 × 100 ÷ 279
        {UpdateTaskStage917RadioInstall, 202, 81},      // 228
        {UpdateTaskStageResourcesFileCleanup, 254, 91}, // 255
        {UpdateTaskStageResourcesFileUnpack, 261, 96},  // 270
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.stage});
        update_task_set_progress(task_, c.stage, 50);
        EXPECT_EQ(state().completed_stages_points, c.completed);
        EXPECT_EQ(state().overall_progress, c.overall_at_half);
    }
}

// After an error the state is frozen: later error calls neither report again nor change the status
// or progress.
TEST_F(UpdateTaskTest, FirstErrorStaysAndNamesStageAndPercentage) {
    write_package({.dfu = {1, 2, 3}});
    ASSERT_TRUE(update_task_parse_manifest(task_));
    update_task_set_progress(task_, UpdateTaskStageValidateDFUImage, 100);
    update_task_set_progress(task_, UpdateTaskStageFlashWrite, 0);
    update_task_set_progress(task_, UpdateTaskStageProgress, 40);
    const uint8_t overall = state().overall_progress;
    // The flash write is 40% of its 5 points, truncated to 2: (15 + 2) × 100 ÷ 24 = 70.8, giving
    // 70.
    ASSERT_EQ(overall, 70); // (15 + 2) × 100 ÷ 24

    reports_.clear();
    // The error's own progress of 0 is ignored: the message names the stage as 3 and the stage
    // percentage of 40 held before. The overall percentage is carried into the failed report
    // unchanged.
    update_task_set_progress(task_, UpdateTaskStageError, 0);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], (Report{"Flash write error\n#[3-40]", overall, true}));
    EXPECT_EQ(state().stage, UpdateTaskStageError);
    EXPECT_EQ(state().stage_progress, 40);

    // 77 is dropped, so stage_progress keeps 40.
    update_task_set_progress(task_, UpdateTaskStageError, 77);
    EXPECT_EQ(reports_.size(), 1u) << "a second error report calls nobody";
    EXPECT_STREQ(kovi_string_get_cstr(state().status), "Flash write error\n#[3-40]");
    EXPECT_EQ(state().stage_progress, 40);
}

// Every case must fail before any byte reaches the flash at `address`, compared with a snapshot
// taken before the loop.
TEST_F(UpdateTaskTest, EachPackageFaultEndsWithItsErrorAndLeavesTheFlashAlone) {
    const std::vector<uint8_t> firmware = seeded_bytes(3 * kPageSize + 100, 11);
    // Page 40, so these 3 pages and 100 bytes do not overlap the other tests' images.
    const uint32_t address = kFlashBase + 40 * kPageSize;
    const std::vector<uint8_t> dfu = firmware_dfu(firmware, address);
    // Both a corrupted CRC and a foreign vendor id in the DFU suffix end in "DFU file CRC
    // mismatch" at stage 2, 98%.
    toolbox_test::DfuFileOptions bad_crc;
    bad_crc.corrupt_crc = true;
    toolbox_test::DfuFileOptions other_vendor;
    other_vendor.suffix.vendor = 0x1234;
    struct Case {
        const char* name;
        Package package;
        const char* status;
    };
    const Case cases[] = {
        {"no pointer file", {.dfu = dfu, .no_pointer = true}, "Wrong Updater HW\n#[1-13]"},
        {"missing manifest", {.dfu = dfu, .no_manifest = true}, "Manifest pointer error\n#[1-20]"},
        {"manifest version 2", {.dfu = dfu, .version = 2}, "Manifest pointer error\n#[1-20]"},
        {"other hardware", {.dfu = dfu, .target = 7}, "Manifest pointer error\n#[1-20]"},
        {"stage CRC", {.dfu = dfu, .stage_crc_ok = false}, "Manifest pointer error\n#[1-20]"},
        {"no DFU file", {.dfu = dfu, .missing = {"firmware.dfu"}}, "No DFU file\n#[1-60]"},
        {"no application file",
         {.dfu = dfu, .application = {1}, .missing = {"application.rps"}},
         "No Radio file\n#[1-70]"},
        {"no radio file",
         {.dfu = dfu, .radio = {1}, .missing = {"radio.rps"}},
         "No Radio file\n#[1-80]"},
        {"no resource archive",
         {.dfu = dfu, .resources = {1}, .missing = {"resources.tar"}},
         "No Radio file\n#[1-80]"},
        {"damaged DFU file",
         {.dfu = toolbox_test::build_dfuse({{address, firmware}}, bad_crc)},
         "DFU file CRC mismatch\n#[2-98]"},
        {"DFU file for another device",
         {.dfu = toolbox_test::build_dfuse({{address, firmware}}, other_vendor)},
         "DFU file CRC mismatch\n#[2-98]"},
        {"element off a page boundary",
         {.dfu = toolbox_test::build_dfuse({{address + 256, firmware}})},
         "Flash write error\n#[3-0]"},
    };
    // Taken once; every case compares against it, so a write in any case would show in that case
    // and in later ones.
    const std::vector<uint8_t> before = flash_bytes(address, firmware.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh task, which releases the firmware file the previous case's task
        // held open, and clears reports_.
        renew_task();
        write_package(c.package);
        EXPECT_EQ(run_worker(), -1);
        ASSERT_FALSE(reports_.empty());
        EXPECT_EQ(reports_.back().status, c.status);
        EXPECT_TRUE(reports_.back().failed);
        EXPECT_EQ(state().stage, UpdateTaskStageError);
        EXPECT_EQ(flash_bytes(address, firmware.size()), before) << "nothing is written";
    }
}

namespace {

// Static so that every test and the co-processor slot comparison see the same 40 KiB.
const std::vector<uint8_t>& radio_image() {
    static const std::vector<uint8_t> image = seeded_bytes(40 * 1024, 917);
    return image;
}

// Same pattern: 24 KiB seeded with 4, built once.
const std::vector<uint8_t>& application_image() {
    static const std::vector<uint8_t> image = seeded_bytes(24 * 1024, 4);
    return image;
}

// Shortens only install_ns; the other co-processor options keep their defaults.
CoprocessorOptions quick_install() {
    CoprocessorOptions options;
    options.install_ns = 300 * kMs;
    return options;
}

// Resource manifest line "F:<hex>:<size>:<name>"; every line carries the same fixed hex field, and
// the size is the file's byte count.
std::string manifest_file_line(const std::string& name, size_t size) {
    return "F:00112233445566778899aabbccddeeff:" + std::to_string(size) + ":" + name + "\n";
}

/// The resources of a package: two folders with files and the manifest that lists them.
struct Resources {
    // Three files in nested folders; face.bin is the first added to the archive, which the
    // cut-short case relies on.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"apps_assets/clock/face.bin", seeded_bytes(5000, 1)},
        {"apps_assets/clock/hands/hour.bin", seeded_bytes(700, 2)},
        {"apps_data/readme.txt", bytes_of("new resources\n")},
    };
    // Folders are added parent first, each with its "D:" line, and then the files with their "F:"
    // lines. The archive's own Manifest entry is added last, listing them all.
    std::vector<uint8_t> archive() const {
        package_builder::TarWriter tar;
        std::string manifest = "V:0\nT:1700000000\n";
        for (const char* folder :
             {"apps_assets", "apps_assets/clock", "apps_assets/clock/hands", "apps_data"}) {
            EXPECT_TRUE(tar.add_directory(folder));
            manifest += std::string("D:") + folder + "\n";
        }
        for (const auto& [name, bytes] : files) {
            EXPECT_TRUE(tar.add_file(name, bytes));
            manifest += manifest_file_line(name, bytes.size());
        }
        EXPECT_TRUE(tar.add_file("Manifest", bytes_of(manifest)));
        return tar.finish();
    }
};

// Takes the vector by value and truncates the copy.
std::vector<uint8_t> cut_short(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

/// Resources an earlier update installed, with the manifest that lists them.
void install_old_resources() {
    // The old manifest also lists old/gone.txt, which is never written, so the cleanup meets a
    // listed file that is not there.
    storage_simply_mkdir(storage(), "/ext/old");
    storage_simply_mkdir(storage(), "/ext/old/inner");
    put("/ext/old/a.txt", bytes_of("stale a"));
    put("/ext/old/inner/b.txt", bytes_of("stale b"));
    put("/ext/Manifest",
        bytes_of(
            "V:0\nD:old\nD:old/inner\n" + manifest_file_line("old/a.txt", 7) +
            manifest_file_line("old/inner/b.txt", 7) + manifest_file_line("old/gone.txt", 3)
        ));
}

} // namespace

// All four parts together, with old resources on the card, so the worker goes through every stage
// of every group.
TEST_F(UpdateTaskTest, WholeUpdateWritesFlashCoprocessorSlotsAndResources) {
    make_coprocessor(quick_install());
    install_old_resources();
    const std::vector<uint8_t> firmware = seeded_bytes(2 * kPageSize + 300, 21);
    const uint32_t address = kFlashBase + 60 * kPageSize;
    const Resources resources;
    write_package(
        {.dfu = firmware_dfu(firmware, address),
         .radio = radio_image(),
         .application = application_image(),
         .resources = resources.archive()}
    );

    // run_worker skips the state callback, so success here does not reset the process.
    ASSERT_EQ(run_worker(), 0);

    EXPECT_EQ(flash_bytes(address, firmware.size()), firmware);
    EXPECT_EQ(coprocessor_->slot(ImageKind::radio), radio_image());
    EXPECT_EQ(coprocessor_->slot(ImageKind::application), application_image());
    EXPECT_EQ(coprocessor_->mode(), CoprocessorBootloader::Mode::firmware);
    for (const auto& [name, bytes] : resources.files) {
        EXPECT_EQ(get("/ext/" + name), bytes) << name;
    }
    // Files before their folders; each must be gone after the cleanup that the old /ext/Manifest
    // drives.
    for (const char* stale :
         {"/ext/old/a.txt", "/ext/old/inner/b.txt", "/ext/old/inner", "/ext/old"}) {
        EXPECT_FALSE(exists(stale)) << stale;
    }
    // The cleanup logs the failed removal of the never-written file and carries on, since the run
    // still returns 0.
    EXPECT_TRUE(logged("/ext/old/gone.txt remove failed, cause ")) << "a listed file already gone";
    EXPECT_TRUE(logged("DFU targets: 1"));

    // Every stage in order, each status shown once, and once the package's points are known the
    // overall percentage never goes back (before, it shows 1).
    std::vector<std::string> statuses;
    uint8_t overall = 0;
    for (const Report& report : reports_) {
        EXPECT_FALSE(report.failed) << report;
        // The manifest stage reports 1% before the totals are known, so it is left out of the
        // no-going-back check.
        if (report.status != "Loading update manifest") {
            EXPECT_GE(report.percent, overall) << report;
            overall = report.percent;
        }
        // Consecutive equal statuses are collapsed, so `expected` lists each status once, in stage
        // order.
        if (statuses.empty() || statuses.back() != report.status) {
            statuses.push_back(report.status);
        }
    }
    const std::vector<std::string> expected = {
        "Loading update manifest",
        "Checking DFU file",
        "Writing flash",
        "Validating flash",
        "Writing 917 Radio FW",
        "Installing 917 Radio FW",
        "Writing 917 FW",
        "Installing 917 FW",
        "Cleaning up files",
        "Cleaning up folders",
        "Extracting resources",
        "Restarting...",
    };
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(state().total_progress_points, 427u);
    // The last report is the restart at or near 100%, not necessarily exactly 100, so only a floor
    // is checked.
    EXPECT_GE(reports_.back().percent, 95);
}

// Another test may have left /ext/Manifest on the shared card, so it is removed to reach the
// no-manifest path.
TEST_F(UpdateTaskTest, MissingResourceManifestSkipsTheCleanupAndStillExtracts) {
    make_coprocessor(quick_install());
    storage_common_remove(storage(), "/ext/Manifest");
    const Resources resources;
    write_package({.resources = resources.archive()});
    ASSERT_EQ(run_worker(), 0);
    EXPECT_TRUE(logged("No existing manifest"));
    for (const auto& [name, bytes] : resources.files) {
        EXPECT_EQ(get("/ext/" + name), bytes) << name;
    }
}

TEST_F(UpdateTaskTest, CoprocessorImageSucceedingOnTheThirdAttemptCountsAsSuccess) {
    CoprocessorOptions options = quick_install();
    // Corruption at 921600 and 460800 baud breaks attempts 1 and 2; attempt 3 runs at 230400 with
    // no fault. That matches the logged baud_throttle_ratio of 0, 1 and 2.
    options.line_faults = {
        {CoprocessorLineFault::Kind::corrupt, 3000, 921600},
        {CoprocessorLineFault::Kind::corrupt, 3000, 460800},
    };
    make_coprocessor(options);
    write_package({.application = application_image()});
    ASSERT_EQ(run_worker(), 0);
    for (int attempt = 1; attempt <= 3; attempt++) {
        EXPECT_TRUE(logged(
            "Attempt " + std::to_string(attempt) +
            "/3 for 917 FW update (baud_throttle_ratio: " + std::to_string(attempt - 1) + ")"
        ));
    }
    EXPECT_TRUE(logged("917 FW update attempt 1 failed"));
    EXPECT_TRUE(logged("917 FW update attempt 2 failed"));
    EXPECT_FALSE(logged("917 FW update attempt 3 failed"));
    EXPECT_TRUE(logged("917 FW flashed"));
    // The last transfer ran at the third rate.
    EXPECT_EQ(coprocessor_->transfer_timing().baud, 230400u);
    EXPECT_EQ(coprocessor_->slot(ImageKind::application), application_image());
    EXPECT_EQ(reports_.back(), (Report{"Restarting...", 100, false}));
}

// Each case runs the steps before its fault, then checks the failure, the log and the co-processor
// left in firmware mode.
TEST_F(UpdateTaskTest, EachDeviceFaultEndsWithItsErrorAfterTheStepsBeforeIt) {
    const std::vector<uint8_t> firmware = seeded_bytes(kPageSize, 31);
    const uint32_t address = kFlashBase + 80 * kPageSize;
    CoprocessorOptions silent;
    silent.silent = true;
    CoprocessorOptions refuses = quick_install();
    // 1 << 20 is 1 MiB, more than both the 40 KiB radio image and the 24 KiB application image, so
    // both are refused.
    refuses.image_rule.min_size = 1 << 20;
    // Every attempt's transfer breaks part-way, at each of the three rates.
    CoprocessorOptions breaks = quick_install();
    // One drop fault for each of the three rates, so all three attempts fail.
    for (uint32_t baud : {921600u, 460800u, 230400u}) {
        breaks.line_faults.push_back({CoprocessorLineFault::Kind::drop, 20000, baud});
    }
    struct Case {
        const char* name;
        Package package;
        CoprocessorOptions coprocessor;
        const char* status; // its beginning
        const char* log;
        bool old_resources_removed = false; // only once the new archive opened
    };
    const Case cases[] = {
        {"two elements on one page: the second overwrites the first",
         {.dfu = toolbox_test::build_dfuse({{address, firmware}, {address, seeded_bytes(64, 32)}})},
         quick_install(),
         "Flash compare error\n#[4-0]",
         "DFU targets: 1"},
        {"radio transfer broken on every attempt",
         {.radio = radio_image()},
         breaks,
         "Stack install: wait failed\n#[5-",
         "917 NWP update failed after all retries"},
        {"application transfer broken on every attempt",
         {.application = application_image()},
         breaks,
         "917 FW write: error\n#[7-",
         "917 FW update failed after all retries"},
        {"silent co-processor",
         {.radio = radio_image()},
         silent,
         "Unknown error\n#[5-0]",
         "917 NWP update failed after all retries"},
        {"radio image refused",
         {.radio = radio_image()},
         refuses,
         "Failed to start C2\n#[6-0]",
         "917 NWP update attempt 3 failed"},
        {"application image refused",
         {.application = application_image()},
         refuses,
         "917 FW write: error\n#[8-0]",
         "917 FW update failed after all retries"},
        {"resource archive that is no tar: refused before the old resources are touched",
         {.resources = seeded_bytes(4096, 5)},
         quick_install(),
         "Unknown error\n#[1-100]",
         "'/ext/update/resources.tar' is not a tar archive: bad checksum"},
        {"resource archive cut short inside its first file",
         {.resources = cut_short(Resources().archive(), 512 * 6 + 100)},
         quick_install(),
         "SD I/O error\n#[11-",
         "cannot extract '/ext/apps_assets/clock/face.bin'",
         true},
    };
    // Cases: the cut-short archive is 512 × 6 + 100 = 3172 bytes, which ends inside face.bin's
    // 5000 bytes; only that case gets far enough to remove the old resources.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_coprocessor(c.coprocessor);
        // Order per case: new model, new task, old resources back on the card, package, then
        // clear_log so that `log` must come from this run.
        renew_task();
        install_old_resources();
        write_package(c.package);
        clear_log();
        EXPECT_EQ(run_worker(), -1);
        ASSERT_FALSE(reports_.empty());
        // rfind(status, 0) == 0 is a prefix test; several statuses end with a percentage that
        // varies, so only their beginning is given.
        EXPECT_EQ(reports_.back().status.rfind(c.status, 0), 0u) << reports_.back().status;
        EXPECT_TRUE(reports_.back().failed);
        EXPECT_TRUE(logged(c.log)) << c.log;
        EXPECT_EQ(coprocessor_->mode(), CoprocessorBootloader::Mode::firmware)
            << "never left in its boot-loader";
        // The old resources should go only in the case whose archive opened before extraction
        // failed.
        EXPECT_EQ(exists("/ext/old/inner/b.txt"), !c.old_resources_removed);
    }
}

// update_task_start runs the worker on the task's own thread with its state callback; a failure
// must leave the process running.
TEST_F(UpdateTaskTest, FailedRunOnTheTasksThreadLeavesTheDeviceRunning) {
    write_package({.dfu = {1, 2, 3}, .missing = {"firmware.dfu"}});
    update_task_start(task_);
    // Joining the task's thread waits for the worker to finish before its state is read.
    kovi_thread_join(task_->thread);
    EXPECT_FALSE(update_task_is_running(task_));
    EXPECT_EQ(kovi_thread_get_return_code(task_->thread), -1);
    // The failure comes while reading the manifest, and the report carries 0 as its percentage.
    EXPECT_EQ(reports_.back(), (Report{"No DFU file\n#[1-60]", 0, true}));
}

TEST_F(UpdateTaskTest, SuccessfulRunRestartsTheDeviceTenMillisecondsAfterItsWorkerEnds) {
    write_package({});
    // EXPECT_EXIT runs the block in a child process and expects exit code 3 with "reset: system
    // reset request" on stderr. If no reset comes within the 20 ms delay, the child prints the
    // elapsed time and exits with 0, which fails the check.
    EXPECT_EXIT(
        {
            update_task_start(task_);
            kovi_thread_join(task_->thread);
            const sim::Nanoseconds stopped = sim::now();
            kovi_delay_ms(20); // the reset is due before this delay ends
            std::fprintf(
                stderr,
                "no reset %lld ns after the worker stopped\n",
                static_cast<long long>(sim::now() - stopped)
            );
            std::exit(0);
        },
        testing::ExitedWithCode(3),
        "reset: system reset request"
    );
}

// A package made by package_builder instead of write_package must install the same way.
TEST_F(UpdateTaskTest, PackageFromThePackageBuilderInstalls) {
    make_coprocessor(quick_install());
    package_builder::PackageInputs inputs;
    inputs.stage = seeded_bytes(4000, 9);
    inputs.firmware = seeded_bytes(3 * kPageSize + 17, 41);
    inputs.firmware_address = kFlashBase + 100 * kPageSize;
    inputs.radio = radio_image();
    inputs.application = application_image();
    inputs.resource_folders = {"apps_assets", "apps_assets/demo"};
    inputs.resource_files = {
        {"apps_assets/demo/one.bin", seeded_bytes(3000, 3)},
        {"apps_assets/demo/two.txt", bytes_of("two\n")},
    };
    inputs.has_resources = true;
    package_builder::PackageFiles files;
    std::string error;
    // build_package fills `files` with name and byte pairs and reports failures through `error`.
    ASSERT_TRUE(package_builder::build_package(inputs, &files, &error)) << error;
    storage_simply_mkdir(storage(), "/ext/built");
    for (const auto& [name, bytes] : files) {
        put("/ext/built/" + name, bytes);
    }
    // The pointer names the manifest in /ext/built, so the worker reads this package rather than
    // /ext/update.
    put(kPointerPath, bytes_of("/ext/built/update.json"));

    ASSERT_EQ(run_worker(), 0);
    EXPECT_EQ(flash_bytes(inputs.firmware_address, inputs.firmware.size()), inputs.firmware);
    EXPECT_EQ(coprocessor_->slot(ImageKind::radio), inputs.radio);
    EXPECT_EQ(coprocessor_->slot(ImageKind::application), inputs.application);
    for (const package_builder::ResourceFile& file : inputs.resource_files) {
        EXPECT_EQ(get("/ext/" + file.name), file.content) << file.name;
    }
    // The installed /ext/Manifest must list two.txt with size 4, the byte count of "two\n".
    const std::vector<uint8_t> manifest = get("/ext/Manifest");
    EXPECT_NE(
        std::string(manifest.begin(), manifest.end()).find(":4:apps_assets/demo/two.txt"),
        std::string::npos
    );
    EXPECT_EQ(reports_.back().status, "Restarting...");
    EXPECT_FALSE(reports_.back().failed);
}
