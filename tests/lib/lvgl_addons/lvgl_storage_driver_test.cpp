// The graphics library's file-system driver over the real storage service on a freshly
// partitioned card: opening only what exists, reads, seeks from every origin, tell, directory
// listings, and what a failed open leaves behind.
#include "storage_test_support.h"

#include "lv_storage_driver.h"
#include "lvgl.h"

#include "core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace storage_test;

namespace {

constexpr uint64_t kCardBytes = uint64_t{320} << 20;
constexpr uint64_t kBackupSectors = 524288;
constexpr const char* kContent = "0123456789abcdefghij"; // 20 bytes

// The service on a card that holds /ext/lvfs/data.bin (kContent) and /ext/lvfs/other.txt; the
// driver registered as the GUI registers it. The graphics library itself is not started: the
// driver table needs none of it.
Storage* storage() {
    static ScratchImage image(kCardBytes);
    static Storage* service = [] {
        prepare_card_with_tools(image.path(), kBackupSectors);
        Storage* s = start_storage_service(image.path());
        EXPECT_TRUE(storage_simply_mkdir(s, "/ext/lvfs"));
        for (const char* path : {"/ext/lvfs/data.bin", "/ext/lvfs/other.txt"}) {
            File* f = storage_file_alloc(s);
            EXPECT_TRUE(storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(20u, storage_file_write(f, kContent, 20));
            storage_file_free(f);
        }
        lv_storage_driver_init();
        return s;
    }();
    return service;
}

class StorageDriver : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(nullptr, storage()); }
};

TEST_F(StorageDriver, IsDriveCOverTheStorageRecord) {
    EXPECT_EQ(&lv_storage_fs_driver, lv_fs_get_drv('C'));
    EXPECT_EQ(storage(), lv_storage_fs_driver.user_data);
    EXPECT_EQ(0u, lv_storage_fs_driver.cache_size);
    EXPECT_EQ(nullptr, lv_storage_fs_driver.ready_cb);
}

// A bare storage path and one with the drive prefix reach the same file.
TEST_F(StorageDriver, ReadsTheFileByEitherPathForm) {
    for (const char* path : {"C:/ext/lvfs/data.bin", "/ext/lvfs/data.bin"}) {
        lv_fs_file_t file;
        ASSERT_EQ(LV_FS_RES_OK, lv_fs_open(&file, path, LV_FS_MODE_RD)) << path;
        char buf[32] = {};
        uint32_t read = 0;
        EXPECT_EQ(LV_FS_RES_OK, lv_fs_read(&file, buf, sizeof buf, &read));
        EXPECT_EQ(20u, read);
        EXPECT_EQ(std::string(kContent), std::string(buf, read));
        EXPECT_EQ(LV_FS_RES_OK, lv_fs_close(&file));
    }
}

struct SeekCase {
    const char* name;
    uint32_t start; // position before the seek
    uint32_t pos;
    lv_fs_whence_t whence;
    uint32_t expected;
};

class StorageDriverSeek : public StorageDriver, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(StorageDriverSeek, LandsWhereTheOriginSays) {
    const SeekCase& c = GetParam();
    lv_fs_file_t file;
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_open(&file, "/ext/lvfs/data.bin", LV_FS_MODE_RD));
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_seek(&file, c.start, LV_FS_SEEK_SET));
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_seek(&file, c.pos, c.whence));
    uint32_t pos = UINT32_MAX;
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_tell(&file, &pos));
    EXPECT_EQ(c.expected, pos);
    // The next byte read is the one at that position.
    char byte = 0;
    uint32_t read = 0;
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_read(&file, &byte, 1, &read));
    if (c.expected < 20) {
        EXPECT_EQ(1u, read);
        EXPECT_EQ(kContent[c.expected], byte);
    } else {
        EXPECT_EQ(0u, read);
    }
    lv_fs_close(&file);
}

INSTANTIATE_TEST_SUITE_P(
    Origins,
    StorageDriverSeek,
    ::testing::Values(
        SeekCase{"Set", 3, 7, LV_FS_SEEK_SET, 7},
        SeekCase{"Current", 3, 7, LV_FS_SEEK_CUR, 10},
        SeekCase{"End", 3, 5, LV_FS_SEEK_END, 15},
        SeekCase{"EndByTheWholeSize", 3, 20, LV_FS_SEEK_END, 0},
        SeekCase{"EndByMoreThanTheSize", 3, 21, LV_FS_SEEK_END, 0},
        SeekCase{"EndExactly", 3, 0, LV_FS_SEEK_END, 20}
    ),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; }
);

// Opening a missing file fails, for reading and for writing, creates nothing and gives back the
// handle it allocated.
TEST_F(StorageDriver, MissingFilesAreNeverCreatedAndLeaveNoHandle) {
    for (lv_fs_mode_t mode : {LV_FS_MODE_RD, LV_FS_MODE_WR}) {
        const size_t free_before = xPortGetFreeHeapSize();
        EXPECT_EQ(
            nullptr, lv_storage_fs_open(&lv_storage_fs_driver, "/ext/lvfs/missing.bin", mode)
        );
        EXPECT_EQ(free_before, xPortGetFreeHeapSize()) << "mode " << mode;
        EXPECT_EQ(FSE_NOT_EXIST, storage_common_stat(storage(), "/ext/lvfs/missing.bin", nullptr));
        lv_fs_file_t file;
        EXPECT_NE(LV_FS_RES_OK, lv_fs_open(&file, "C:/ext/lvfs/missing.bin", mode));
    }
}

TEST_F(StorageDriver, WritingChangesAnExistingFileInPlace) {
    lv_fs_file_t file;
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_open(&file, "/ext/lvfs/other.txt", LV_FS_MODE_WR));
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_seek(&file, 2, LV_FS_SEEK_SET));
    uint32_t written = 0;
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_write(&file, "XY", 2, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_close(&file));

    File* check = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(check, "/ext/lvfs/other.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    char buf[32] = {};
    EXPECT_EQ(20u, storage_file_read(check, buf, sizeof buf));
    EXPECT_EQ("01XY456789abcdefghij", std::string(buf, 20));
    storage_file_free(check);
}

// A file opened for reading only refuses writes, and the driver says so.
TEST_F(StorageDriver, AFailedWriteIsAnError) {
    lv_fs_file_t file;
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_open(&file, "/ext/lvfs/data.bin", LV_FS_MODE_RD));
    uint32_t written = 99;
    EXPECT_EQ(LV_FS_RES_HW_ERR, lv_fs_write(&file, "zz", 2, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_close(&file));
}

TEST_F(StorageDriver, DirectoryListingEndsWithAnEmptyName) {
    lv_fs_dir_t dir;
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_dir_open(&dir, "/ext/lvfs"));
    std::set<std::string> names;
    for (int i = 0; i < 10; i++) {
        char name[64] = "sentinel";
        ASSERT_EQ(LV_FS_RES_OK, lv_fs_dir_read(&dir, name, sizeof name));
        if (name[0] == '\0') {
            break;
        }
        names.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{"data.bin", "other.txt"}), names);
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_dir_close(&dir));

    const size_t free_before = xPortGetFreeHeapSize();
    EXPECT_EQ(nullptr, lv_storage_fs_dir_open(&lv_storage_fs_driver, "/ext/no_such_dir"));
    EXPECT_EQ(free_before, xPortGetFreeHeapSize());
}

} // namespace
