// The storage service, talked to by client threads in virtual time: routing, aliases, the
// open-handle rules, read-only rules, path safety and the SD backend on a freshly partitioned card.

#include "storage_test_support.h"

#include "sd_card.h"
#include "storage_posix.h"
#include "storages/storage_ext.h"

#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// The card layout of this system: a 256 MiB backup partition and the rest as the external volume;
// sparse, so the image costs only what is written.
constexpr uint64_t kCardBytes = uint64_t{320} << 20;
// End-to-end tests of the storage service over a simulated SD card image. The image is prepared
// once with a 524288-sector (256 MiB at 512 bytes) backup partition. All tests talk to the one
// service that storage() starts, so files, alias folders and the backup's read-only state carry
// over from test to test. Tests that lift the backup's read-only state set it back to read-only,
// the state start-up leaves it in. Helpers wrap whole-file writes and reads, an open request that
// bypasses the client's waiting, and a stat-based directory check. Some tests use client threads
// and measure virtual ticks.
constexpr uint64_t kBackupSectors = 524288;

// Static locals build the image first and then the service, once per process. The HeldWaiter
// thread that calls storage() gets the same service. The result of prepare_card_with_tools is not
// checked here.
Storage* storage() {
    static ScratchImage image(kCardBytes);
    static Storage* service = [] {
        prepare_card_with_tools(image.path(), kBackupSectors);
        return start_storage_service(image.path());
    }();
    return service;
}

// ASSERT_TRUE in a void helper returns from the helper only; the calling test carries on.
void set_backup_read_only(bool read_only) {
    SAData data{};
    data.readonly.readonly = read_only;
    ASSERT_TRUE(send_request(storage(), StorageCommandBackupReadOnly, data).bool_value);
}

// The term i * 131 repeats every 256 bytes. The i >> 9 term adds 1 per 512-byte sector, so
// neighbouring sectors differ: byte 0 is seed and byte 512 is seed + 1. A swapped or repeated
// sector therefore fails the comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    }
    return data;
}

// FSOM_CREATE_ALWAYS replaces any earlier content, so tests can rewrite the same path. Close is
// checked before the handle is freed.
void write_file(const char* path, const std::vector<uint8_t>& data) {
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    EXPECT_TRUE(storage_file_close(file));
    storage_file_free(file);
}

// Returns an empty vector when the open fails. The whole file is asked for in one call, which the
// client splits into requests.
std::vector<uint8_t> read_file(const char* path) {
    File* file = storage_file_alloc(storage());
    std::vector<uint8_t> data;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(storage_file_size(file));
        EXPECT_EQ(storage_file_read(file, data.data(), data.size()), data.size());
    }
    storage_file_free(file);
    return data;
}

// A raw open request: answers without waiting when the path is held, unlike storage_file_open.
FS_Error raw_open(File* file, const char* path, uint8_t access_mode, uint8_t open_mode) {
    // The thread id is passed so that the service can resolve per-application aliases.
    SAData data{};
    data.fopen = {file, path, access_mode, open_mode, kovi_thread_get_current_id()};
    // The type is set here by hand, so the client sees an open handle as storage_file_open would
    // leave it. The result is whatever error id the service wrote into the handle.
    file->type = FileTypeOpenFile;
    send_request(storage(), StorageCommandFileOpen, data);
    return static_cast<FS_Error>(file->error_id);
}

// Any stat error, including a missing path, counts as not a directory.
bool is_directory(const char* path) {
    FileInfo info{};
    return storage_common_stat(storage(), path, &info) == FSE_OK && file_info_is_dir(&info);
}

// A clean start writes no "[Storage]" line to the console log. The backup volume reports
// read-only, and its total lies a little under the 256 MiB partition because the file system takes
// some room.
TEST(StorageService, StartUpMountsBothVolumesWithTheBackupReadOnly) {
    storage();
    EXPECT_EQ(console_log().find("[Storage]"), std::string::npos) << console_log();
    for (const char* volume : {"/bkp", "/ext"}) {
        EXPECT_EQ(send_path_command(storage(), StorageCommandSDStatus, volume), FSE_OK) << volume;
    }
    uint64_t total = 0;
    uint64_t free_space = 0;
    bool read_only = false;
    SAData data{};
    data.cfsinfo = {"/bkp", &total, &free_space, &read_only, nullptr};
    EXPECT_EQ(send_request(storage(), StorageCommandCommonFSInfo, data).error_value, FSE_OK);
    EXPECT_TRUE(read_only);
    EXPECT_GT(total, 250u << 20);
    EXPECT_LE(total, uint64_t{256} << 20);
    EXPECT_LE(free_space, total);
    EXPECT_EQ(storage_common_mkdir(storage(), "/bkp/new"), FSE_DENIED);
    // The descriptor table of the POSIX-style interface exists and is empty.
    EXPECT_EQ(storage_posix_get_file(0), nullptr);
}

// 200000 bytes cross the 65535-byte request size three times. A read of 300000 gets only the
// 200000 the file holds, leaves the handle at end of file, and a read of 0 bytes returns 0.
TEST(StorageService, WritesAndReadsBackAcrossChunkBoundaries) {
    const auto data = pattern(200000, 1);
    write_file("/ext/big.bin", data);
    EXPECT_EQ(read_file("/ext/big.bin"), data);

    // Asking for more than the file holds stops at the short request and reports what was read.
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    std::vector<uint8_t> buffer(300000);
    EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 200000u);
    EXPECT_TRUE(storage_file_eof(file));
    EXPECT_EQ(storage_file_read(file, buffer.data(), 0), 0u);
    storage_file_free(file);
}

// Seeking 100 from the start and then 50 forward gives position 150. Truncate cuts the file at
// that position, so the size becomes 150 and the handle is at the end.
TEST(StorageService, HandleOperationsReportPositionSizeAndTruncation) {
    write_file("/ext/ops.bin", pattern(1000, 2));
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, "/ext/ops.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_size(file), 1000u);
    EXPECT_TRUE(storage_file_seek(file, 100, true));
    EXPECT_TRUE(storage_file_seek(file, 50, false));
    EXPECT_EQ(storage_file_tell(file), 150u);
    EXPECT_FALSE(storage_file_eof(file));
    EXPECT_TRUE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_size(file), 150u);
    EXPECT_TRUE(storage_file_eof(file));
    storage_file_free(file);
    EXPECT_EQ(read_file("/ext/ops.bin").size(), 150u);
}

// An append open starts at the current end (position 2), so the write lands after "ab".
TEST(StorageService, AppendModeWritesAtTheEnd) {
    write_file("/ext/log.txt", {'a', 'b'});
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, "/ext/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
    EXPECT_EQ(storage_file_tell(file), 2u);
    EXPECT_EQ(storage_file_write(file, "cd", 2), 2u);
    storage_file_free(file);
    EXPECT_EQ(read_file("/ext/log.txt"), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

// The holder keeps the path open while a second thread tries to open the same path through
// storage_file_open.
TEST(StorageService, OpenOfAHeldPathWaitsForACloseAndThenSucceeds) {
    write_file("/ext/held.txt", {'x'});
    File* holder = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(holder, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));

    KoviEventFlag* progress = kovi_event_flag_alloc();
    constexpr uint32_t kWaiterStarted = 1U << 0;
    constexpr uint32_t kWaiterOpened = 1U << 1;
    bool opened = false;
    uint32_t opened_at = 0;
    // The lambda captures nothing, so it converts to the thread's function pointer. Its state
    // comes in through the context pointer.
    KoviThread* waiter = kovi_thread_alloc_ex(
        "HeldWaiter",
        4096,
        [](void* context) -> int32_t {
            auto* state = static_cast<std::tuple<KoviEventFlag*, bool*, uint32_t*>*>(context);
            kovi_event_flag_set(std::get<0>(*state), kWaiterStarted);
            File* file = storage_file_alloc(storage());
            *std::get<1>(*state) =
                storage_file_open(file, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            *std::get<2>(*state) = kovi_get_tick();
            storage_file_free(file);
            kovi_event_flag_set(std::get<0>(*state), kWaiterOpened);
            return 0;
        },
        nullptr
    );
    // The state tuple lives on this test's stack. The thread is joined before the test returns, so
    // the pointer stays valid while the thread uses it.
    std::tuple<KoviEventFlag*, bool*, uint32_t*> state{progress, &opened, &opened_at};
    kovi_thread_set_context(waiter, &state);
    kovi_thread_start(waiter);
    // Waiting for kWaiterStarted makes sure the waiter is running before the 500-tick window is
    // measured.
    kovi_event_flag_wait(progress, kWaiterStarted, KoviFlagWaitAny, KoviWaitForever);

    // However long the holder keeps the file, the waiter does not come back with a refusal.
    EXPECT_EQ(
        kovi_event_flag_wait(progress, kWaiterOpened, KoviFlagWaitAny, 500),
        uint32_t{KoviFlagErrorTimeout}
    );
    // closed_at is read before the close. An opened_at at or after it shows that the waiter's open
    // returned only once the holder let go.
    const uint32_t closed_at = kovi_get_tick();
    EXPECT_TRUE(storage_file_close(holder));
    EXPECT_EQ(
        kovi_event_flag_wait(progress, kWaiterOpened, KoviFlagWaitAny, KoviWaitForever),
        kWaiterOpened
    );
    EXPECT_TRUE(opened);
    EXPECT_GE(opened_at, closed_at);

    kovi_thread_join(waiter);
    kovi_thread_free(waiter);
    kovi_event_flag_free(progress);
    storage_file_free(holder);
}

// A missing file gives FSE_NOT_EXIST with the raw file system code 4. The handle is still marked
// open afterwards.
TEST(StorageService, FailedOpenLeavesTheHandleOpenUntilClosed) {
    File* file = storage_file_alloc(storage());
    EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    EXPECT_EQ(file->internal_error_id, 4);
    EXPECT_TRUE(storage_file_is_open(file));

    // The service still holds the record of the failed open, so the path counts as open.
    File* other = storage_file_alloc(storage());
    // The second open is refused, and the service keeps no record for other. So the close below is
    // answered as a request on an unknown handle.
    EXPECT_EQ(raw_open(other, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING), FSE_ALREADY_OPEN);
    storage_file_close(other); // no record: refused as an unknown handle
    EXPECT_EQ(storage_file_get_error(other), FSE_INVALID_PARAMETER);

    // Closing the never-opened file object is reported, and releases the record all the same.
    EXPECT_FALSE(storage_file_close(file));
    EXPECT_FALSE(storage_file_is_open(file));
    EXPECT_EQ(raw_open(other, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING), FSE_NOT_EXIST);
    storage_file_close(other);
    storage_file_free(other);
    storage_file_free(file);
}

// The handle was never opened, so the service holds no record of it and answers every request on
// it with FSE_INVALID_PARAMETER.
TEST(StorageService, RequestsOnAHandleNoStorageHoldsAreInvalid) {
    File* file = storage_file_alloc(storage());
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_FALSE(storage_file_seek(file, 1, true));
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    storage_file_free(file);
}

// The open list compares paths exactly as written, so "/ext/A" is not held even though it names
// the same file on the volume. Remove is refused while the path is held and succeeds once freeing
// the holder has let the path go.
TEST(StorageService, SamePathOpenIsCaseSensitiveAndRemoveOfAnOpenPathIsRefused) {
    write_file("/ext/a", {'1'});
    File* holder = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(holder, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING));
    File* other = storage_file_alloc(storage());
    EXPECT_EQ(raw_open(other, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING), FSE_ALREADY_OPEN);
    // /ext/A is another path for the open list (the file system itself ignores the case).
    EXPECT_EQ(raw_open(other, "/ext/A", FSAM_READ, FSOM_OPEN_EXISTING), FSE_OK);
    EXPECT_TRUE(storage_file_close(other));
    EXPECT_EQ(storage_common_remove(storage(), "/ext/a"), FSE_ALREADY_OPEN);
    storage_file_free(holder);
    EXPECT_EQ(storage_common_remove(storage(), "/ext/a"), FSE_OK);
    EXPECT_FALSE(storage_file_exists(storage(), "/ext/a"));
    storage_file_free(other);
}

// Content is first written with the backup writable, then the volume is locked again. While
// locked, remove of an open file still reports FSE_ALREADY_OPEN, whereas the later removes of
// closed paths report FSE_DENIED.
TEST(StorageService, ReadOnlyBackupRefusesEveryChangeButReads) {
    set_backup_read_only(false);
    write_file("/bkp/keep.txt", {'k'});
    ASSERT_EQ(storage_common_mkdir(storage(), "/bkp/dir"), FSE_OK);
    set_backup_read_only(true);

    File* file = storage_file_alloc(storage());
    EXPECT_TRUE(storage_file_open(file, "/bkp/keep.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_common_remove(storage(), "/bkp/keep.txt"), FSE_ALREADY_OPEN);
    EXPECT_TRUE(storage_file_close(file));

    // The same handle is reused for each refused open, and it is closed after every refusal to
    // release the record that a failed open leaves behind.
    EXPECT_FALSE(storage_file_open(file, "/bkp/keep.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_close(file);
    EXPECT_FALSE(storage_file_open(file, "/bkp/new.txt", FSAM_READ_WRITE, FSOM_CREATE_NEW));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_close(file);
    EXPECT_EQ(storage_common_mkdir(storage(), "/bkp/other"), FSE_DENIED);
    EXPECT_EQ(storage_common_remove(storage(), "/bkp/keep.txt"), FSE_DENIED);
    EXPECT_EQ(storage_common_remove(storage(), "/bkp/dir"), FSE_DENIED);
    EXPECT_EQ(send_path_command(storage(), StorageCommandSDFormat, "/bkp"), FSE_DENIED);
    EXPECT_EQ(send_path_command(storage(), StorageCommandSDMakePartitions, "/"), FSE_DENIED);
    EXPECT_TRUE(storage_file_exists(storage(), "/bkp/keep.txt"));
    EXPECT_FALSE(storage_file_exists(storage(), "/bkp/new.txt"));

    // A handle opened for reading before cannot write either.
    EXPECT_TRUE(storage_file_open(file, "/bkp/keep.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_write(file, "z", 1), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    EXPECT_FALSE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_free(file);

    // The backup is unlocked briefly to prove the refusals came from the read-only state, and is
    // then set back to read-only for the tests that follow.
    set_backup_read_only(false);
    EXPECT_EQ(storage_common_mkdir(storage(), "/bkp/other"), FSE_OK);
    set_backup_read_only(true);
}

// Opening through "/data" as the application "back_display" creates /ext/apps_data and the app's
// own folder. A stat as another app does not create anything, nor does an "/assets" stat. A thread
// without an app id resolves to "system".
TEST(StorageService, DataAliasOpensInTheAppsOwnFolderCreatingIt) {
    ASSERT_FALSE(is_directory("/ext/apps_data"));
    run_as_app("back_display", [] {
        File* file = storage_file_alloc(storage());
        EXPECT_TRUE(storage_file_open(file, "/data/config.json", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, "{\"brightness\":3}", 16), 16u);
        storage_file_free(file);
    });
    EXPECT_TRUE(is_directory("/ext/apps_data"));
    EXPECT_TRUE(is_directory("/ext/apps_data/back_display"));
    EXPECT_EQ(read_file("/ext/apps_data/back_display/config.json").size(), 16u);

    // A stat through the alias creates nothing.
    run_as_app("front_display", [] {
        EXPECT_EQ(storage_common_stat(storage(), "/data/config.json", nullptr), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(is_directory("/ext/apps_data/front_display"));

    // Assets resolve the same way, without creating anything; a thread without an id is "system".
    run_as_app("back_display", [] {
        EXPECT_EQ(storage_common_stat(storage(), "/assets/logo.png", nullptr), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(is_directory("/ext/apps_assets"));
    EXPECT_TRUE(storage_simply_mkdir(storage(), "/data"));
    EXPECT_TRUE(is_directory("/ext/apps_data/system"));
}

// As app "gui", "/data" and "/assets" are replaced at the front of the path. "/datafile" becomes
// "/ext/apps_data/guifile", since the match is a plain prefix with no separator check. Other paths
// come back unchanged.
TEST(StorageService, ResolvePathExpandsAliasesInPlace) {
    struct Case {
        const char* path;
        const char* resolved;
    };
    const Case cases[] = {
        {"/data/config.json", "/ext/apps_data/gui/config.json"},
        {"/data", "/ext/apps_data/gui"},
        {"/datafile", "/ext/apps_data/guifile"}, // a plain prefix test
        {"/assets/font.bin", "/ext/apps_assets/gui/font.bin"},
        {"/ext/data/x", "/ext/data/x"},
        {"/bkp/x", "/bkp/x"},
        {"a/b", "a/b"},
    };
    run_as_app("gui", [&cases] {
        for (const Case& c : cases) {
            KoviString* path = kovi_string_alloc_set_str(c.path);
            SAData data{};
            data.cresolvepath = {path, kovi_thread_get_current_id()};
            send_request(storage(), StorageCommandCommonResolvePath, data);
            EXPECT_STREQ(kovi_string_get_cstr(path), c.resolved) << c.path;
            kovi_string_free(path);
        }
    });
    // Resolving "/data" creates the application's folder, as an open would.
    EXPECT_TRUE(is_directory("/ext/apps_data/gui"));
}

// Command 31 is one the service does not handle. The sentinel return value must come back
// untouched, and the call must return at all.
TEST(StorageService, UnknownCommandStillReleasesTheClient) {
    // A service that kept the client waiting would hang here until the test times out.
    SAData data{};
    SAReturn untouched{};
    untouched.uint64_value = 0xA5A5A5A5A5A5A5A5u;
    const SAReturn ret = send_request(storage(), static_cast<StorageCommand>(31), data, untouched);
    EXPECT_EQ(ret.uint64_value, untouched.uint64_value) << "nothing written into the result";
}

// After 3000 ms of virtual delay, a mkdir must push the volume's timestamp up by at least 3. A
// stat after a further 2000 ms leaves it unchanged, and a path that names no storage gets
// FSE_INVALID_NAME.
TEST(StorageService, ChangesMoveTheStorageTimestamp) {
    uint32_t before = 0;
    SAData data{};
    data.ctimestamp = {"/ext", &before, kovi_thread_get_current_id()};
    ASSERT_EQ(send_request(storage(), StorageCommandCommonTimestamp, data).error_value, FSE_OK);
    kovi_delay_ms(3000);
    ASSERT_EQ(storage_common_mkdir(storage(), "/ext/stamped"), FSE_OK);
    uint32_t after = 0;
    data.ctimestamp.timestamp = &after;
    ASSERT_EQ(send_request(storage(), StorageCommandCommonTimestamp, data).error_value, FSE_OK);
    EXPECT_GE(after, before + 3);
    // Reading changes nothing.
    uint32_t unchanged = 0;
    kovi_delay_ms(2000);
    EXPECT_EQ(storage_common_stat(storage(), "/ext/stamped", nullptr), FSE_OK);
    data.ctimestamp.timestamp = &unchanged;
    ASSERT_EQ(send_request(storage(), StorageCommandCommonTimestamp, data).error_value, FSE_OK);
    EXPECT_EQ(unchanged, after);
    data.ctimestamp.path = "/extra";
    EXPECT_EQ(
        send_request(storage(), StorageCommandCommonTimestamp, data).error_value, FSE_INVALID_NAME
    );
}

// Stat, mkdir and open all refuse, with FSE_INVALID_NAME, every path that routes to no storage,
// including "" and "/". Opening a storage root by itself as a directory works.
TEST(StorageService, PathsThatNameNoStorageAreInvalidNames) {
    const char* paths[] = {"/extra/file", "a/b", "/EXT/a", "", "/"};
    for (const char* path : paths) {
        EXPECT_EQ(storage_common_stat(storage(), path, nullptr), FSE_INVALID_NAME) << path;
        EXPECT_EQ(storage_common_mkdir(storage(), path), FSE_INVALID_NAME) << path;
        File* file = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME) << path;
        storage_file_free(file);
    }
    // The root of a storage is the backend's root.
    File* root = storage_file_alloc(storage());
    EXPECT_TRUE(storage_dir_open(root, "/ext"));
    storage_file_free(root);
}

// Each path is refused with FSE_INVALID_NAME by open, mkdir and remove. The card's write-block
// counter must not move, so not even a partial write reached the card. The backup file is read
// back at the end to show it is unchanged.
TEST(StorageService, NoPathLeavesItsVolumeAndBadNamesWriteNothing) {
    set_backup_read_only(false);
    write_file("/bkp/secret.txt", {'s'});
    set_backup_read_only(true);
    // The alias folder exists already, so nothing below may write at all.
    ASSERT_TRUE(storage_simply_mkdir(storage(), "/data"));
    const char* paths[] = {
        "/ext/../bkp/secret.txt",
        "/ext/../0:/secret.txt",
        "/ext/0:/secret.txt",
        "/ext/a/../../x",
        "/ext\\..\\x",
        "/ext/./x",
        "/data/../../../bkp/secret.txt",
        "/ext/bad*name",
        "/ext/what?",
        "/ext/tab\tname",
    };
    for (const char* path : paths) {
        const SimSdCardCounters before = sim_sd_card_counters();
        File* file = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME) << path;
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage(), path), FSE_INVALID_NAME) << path;
        EXPECT_EQ(storage_common_remove(storage(), path), FSE_INVALID_NAME) << path;
        EXPECT_EQ(sim_sd_card_counters().write_blocks, before.write_blocks) << path;
    }
    EXPECT_EQ(read_file("/bkp/secret.txt"), std::vector<uint8_t>{'s'});
}

// The test expects the file entry first and the subdirectory second. An 8-byte name buffer holds 7
// characters and the terminator. The end of the listing is reported as false with FSE_NOT_EXIST
// and an empty name, also when no output buffers are given.
TEST(StorageService, DirectoryReadingRunsToAnEmptyEndEntry) {
    ASSERT_EQ(storage_common_mkdir(storage(), "/ext/list"), FSE_OK);
    write_file("/ext/list/a_rather_long_file_name.txt", pattern(10, 3));
    ASSERT_EQ(storage_common_mkdir(storage(), "/ext/list/sub"), FSE_OK);

    File* dir = storage_file_alloc(storage());
    ASSERT_TRUE(storage_dir_open(dir, "/ext/list"));
    EXPECT_TRUE(storage_file_is_dir(dir));
    FileInfo info{};
    char name[8];
    ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "a_rathe"); // 7 characters of the long name
    EXPECT_EQ(info.size, 10u);
    EXPECT_FALSE(file_info_is_dir(&info));
    ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "sub");
    EXPECT_TRUE(file_info_is_dir(&info));
    EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    EXPECT_STREQ(name, "");
    // Without any output buffers the end is reported the same way.
    EXPECT_FALSE(storage_dir_read(dir, nullptr, nullptr, 0));
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    EXPECT_TRUE(storage_dir_close(dir));
    EXPECT_FALSE(storage_file_is_open(dir));
    storage_file_free(dir);
}

// mkdir on an existing folder gives FSE_EXIST, while storage_simply_mkdir counts that as success,
// and storage_file_exists is false for a directory. The next free name is "log" while log.txt is
// absent; with log.txt and log1.txt present it is "log2"; with a size of 3 the result is "log".
TEST(StorageService, CommonHelpersExistsMkdirAndNextFilename) {
    ASSERT_EQ(storage_common_mkdir(storage(), "/ext/names"), FSE_OK);
    EXPECT_TRUE(storage_simply_mkdir(storage(), "/ext/names"));
    EXPECT_EQ(storage_common_mkdir(storage(), "/ext/names"), FSE_EXIST);
    EXPECT_FALSE(storage_file_exists(storage(), "/ext/names"));

    char next[256];
    storage_get_next_filename(storage(), "/ext/names", "log", ".txt", next, 255);
    EXPECT_STREQ(next, "log");
    write_file("/ext/names/log.txt", {'1'});
    write_file("/ext/names/log1.txt", {'2'});
    EXPECT_TRUE(storage_file_exists(storage(), "/ext/names/log1.txt"));
    storage_get_next_filename(storage(), "/ext/names", "log", ".txt", next, 255);
    EXPECT_STREQ(next, "log2");
    storage_get_next_filename(storage(), "/ext/names", "log", ".txt", next, 3);
    EXPECT_STREQ(next, "log");
}

// kb_total is a multiple of 512, and kb_total × 2 sectors maps back to the same KiB, since one KiB
// is two 512-byte sectors. The card identity fields must match the simulated card's defaults.
TEST(StorageService, VolumeInformationAndEquivalentPaths) {
    SDInfo info{};
    SAData data{};
    data.sdinfo = {"/ext", &info, kovi_thread_get_current_id()};
    EXPECT_EQ(send_request(storage(), StorageCommandSDInfo, data).error_value, FSE_OK);
    EXPECT_EQ(info.fs_type, FST_EXFAT);
    EXPECT_EQ(info.sector_size, 512);
    EXPECT_GT(info.kb_total, 0u);
    EXPECT_EQ(info.kb_total % 512, 0u);
    EXPECT_LE(info.kb_free, info.kb_total);
    EXPECT_EQ(info.kb_total, storage_ext_sectors_to_kb(uint64_t{info.kb_total} * 2));
    EXPECT_STREQ(info.product_name, sim_sd_card_default_identity().product_name);
    EXPECT_EQ(info.product_serial_number, sim_sd_card_default_identity().product_serial_number);
    EXPECT_EQ(info.manufacturing_year, sim_sd_card_default_identity().manufacturing_year);

    struct Case {
        const char* path1;
        const char* path2;
        bool check_subdir;
        bool equivalent;
    };
    // The comparison ignores case and trailing separators for paths on the same storage.
    // "/EXT/DIR" is not equivalent, being routed to no storage. With check_subdir, "/ext/Dir/sub"
    // counts as inside "/ext/dir", but "/ext/dirt" does not. "/data" resolves for this thread to
    // the "system" folder.
    const Case cases[] = {
        {"/ext/dir/", "/EXT/DIR", false, false},
        {"/ext/dir", "/ext/Dir/sub", true, true},
        {"/ext/dir", "/ext/DIR//", false, true},
        {"/ext/dir", "/ext/dirt", true, false},
        {"/ext/dir", "/bkp/dir", false, false},
        {"/data", "/ext/apps_data/system", false, true},
    };
    for (const Case& c : cases) {
        SAData equiv{};
        equiv.cequivpath = {c.path1, c.path2, c.check_subdir, kovi_thread_get_current_id()};
        EXPECT_EQ(
            send_request(storage(), StorageCommandCommonEquivalentPath, equiv).bool_value,
            c.equivalent
        ) << c.path1
          << " vs " << c.path2;
    }
}

// A 16 MiB pattern is written and read back, timed in both virtual ticks and wall-clock
// milliseconds. Only the content is checked; the times are printed and nothing is asserted on
// them.
TEST(StorageService, SixteenMebibyteThroughput) {
    const auto data = pattern(16u << 20, 9);
    const uint32_t start_tick = kovi_get_tick();
    const auto wall_start = std::chrono::steady_clock::now();
    write_file("/ext/throughput.bin", data);
    const uint32_t written_tick = kovi_get_tick();
    const auto wall_written = std::chrono::steady_clock::now();
    EXPECT_EQ(read_file("/ext/throughput.bin"), data);
    const uint32_t read_tick = kovi_get_tick();
    const auto wall_read = std::chrono::steady_clock::now();
    const auto ms = [](auto from, auto to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    // A figure for the notes, not a limit.
    printf(
        "16 MiB write: %u ms virtual, %lld ms wall; read: %u ms virtual, %lld ms wall\n",
        written_tick - start_tick,
        static_cast<long long>(ms(wall_start, wall_written)),
        read_tick - written_tick,
        static_cast<long long>(ms(wall_written, wall_read))
    );
}

} // namespace
