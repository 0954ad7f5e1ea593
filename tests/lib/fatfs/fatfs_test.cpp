// File and directory operations on every volume type.

#include "volume_fixture.h"

#include "ff_internal.h"

#include <cstring>
#include <set>

namespace {

// Exercises the library's file and folder calls on each kind of volume in kVolumeKinds, through
// the VolumeTest fixture's mounted fs_, its RAM disk, and helpers that write, read and list files
// and count free clusters. Most tests check bytes read back, result codes and free-cluster counts,
// which tie each call's effect to the allocation state. ValidLengthTest edits an exFAT directory
// entry through the library's internal functions to make the valid length smaller than the file
// size. cluster_size turns the cluster size in sectors into bytes, assuming 512-byte sectors.
DWORD cluster_size(const FATFS& fs) {
    return fs.csize * 512u;
}

TEST_P(VolumeTest, FilesOfManySizesReadBackExactly) {
    const DWORD cluster = cluster_size(fs_);
    // The sizes sit on both sides of one sector and of one cluster, so each boundary case is
    // written once; 70000 spans many sectors.
    const size_t sizes[] = {
        0, 1, 511, 512, 513, cluster - 1, cluster, cluster + 1, 5 * cluster + 7, 70000};
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string path = "0:/file" + std::to_string(i) + ".bin";
        auto data = pattern(sizes[i], static_cast<uint32_t>(i));
        // Each size gets its own file and seed, so a mix-up between files would show.
        ASSERT_EQ(write_file(path.c_str(), data), FR_OK) << sizes[i];
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(path.c_str(), &back), FR_OK) << sizes[i];
        EXPECT_EQ(back, data) << sizes[i];
        FILINFO info{};
        ASSERT_EQ(f_stat(path.c_str(), &info), FR_OK);
        EXPECT_EQ(info.fsize, sizes[i]);
        // FAT packs the date with the year offset from bit 9, the month from bit 5 and the day in
        // the low five bits; the time of day is expected to be zero.
        EXPECT_EQ(info.fdate, (44 << 9) | (2 << 5) | 23); // 2024-02-23
        EXPECT_EQ(info.ftime, 0);
    }
}

TEST_P(VolumeTest, ContentSurvivesRemount) {
    auto data = pattern(20000, 7);
    ASSERT_EQ(f_mkdir("0:/keep"), FR_OK);
    ASSERT_EQ(write_file("0:/keep/data.bin", data), FR_OK);
    // Unmounts, then mounts a separate FATFS object with a forced mount, so the read comes from
    // the disk and not from state held in fs_.
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    FATFS again{};
    ASSERT_EQ(f_mount(&again, "0:", 1), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/keep/data.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    // Unregisters again so that no pointer to the local object outlives this test.
    f_mount(nullptr, "0:", 0);
}

TEST_P(VolumeTest, SmallReadsAndWritesMixWithSeeks) {
    FIL file{};
    ASSERT_EQ(f_open(&file, "0:/mixed", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
    auto data = pattern(3 * cluster_size(fs_) + 100, 3);
    UINT done = 0;
    // Odd-sized pieces cross sector and cluster boundaries at different offsets.
    for (size_t at = 0; at < data.size(); at += done) {
        // Every piece is 777 bytes except the last. The loop advances by the count written, so a
        // short write fails the assertion instead of shifting later pieces.
        UINT piece = static_cast<UINT>(std::min<size_t>(data.size() - at, 777));
        ASSERT_EQ(f_write(&file, data.data() + at, piece, &done), FR_OK);
        ASSERT_EQ(done, piece);
    }
    // Offsets on each side of the sector and cluster boundaries, plus the last byte.
    const FSIZE_t offsets[] = {
        0, 1, 511, 512, cluster_size(fs_), cluster_size(fs_) + 3, data.size() - 1};
    for (FSIZE_t offset : offsets) {
        ASSERT_EQ(f_lseek(&file, offset), FR_OK);
        uint8_t byte = 0;
        ASSERT_EQ(f_read(&file, &byte, 1, &done), FR_OK);
        ASSERT_EQ(done, 1u);
        EXPECT_EQ(byte, data[offset]) << offset;
    }
    // Overwrite in the middle, then read everything back.
    ASSERT_EQ(f_lseek(&file, 1000), FR_OK);
    const char text[] = "overwritten";
    // sizeof includes the terminating zero, so 12 bytes are written at offset 1000, and the memcpy
    // mirrors that.
    ASSERT_EQ(f_write(&file, text, sizeof text, &done), FR_OK);
    std::memcpy(data.data() + 1000, text, sizeof text);
    ASSERT_EQ(f_lseek(&file, 0), FR_OK);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(f_read(&file, back.data(), static_cast<UINT>(back.size()), &done), FR_OK);
    EXPECT_EQ(back, data);
    // After all bytes are read the pointer sits at the end, and another read succeeds with 0
    // bytes.
    EXPECT_TRUE(f_eof(&file));
    ASSERT_EQ(f_read(&file, back.data(), 10, &done), FR_OK);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(f_close(&file), FR_OK);
}

TEST_P(VolumeTest, NestedFoldersWithLongAndNonAsciiNames) {
    const char* dirs[] = {
        "0:/Documents",
        "0:/Documents/A folder with a rather long name indeed",
        "0:/Documents/A folder with a rather long name indeed/Übersicht 2024",
        "0:/Documents/Привет мир",
        "0:/Documents/日本語のフォルダ"};
    for (const char* dir : dirs) {
        ASSERT_EQ(f_mkdir(dir), FR_OK) << dir;
    }
    auto data = pattern(1234, 1);
    const std::string deep = std::string(dirs[2]) + "/Grüße aus Köln.txt";
    ASSERT_EQ(write_file(deep.c_str(), data), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(deep.c_str(), &back), FR_OK);
    EXPECT_EQ(back, data);

    // The listing order is not asserted, so the names are compared as a set.
    auto names = list("0:/Documents");
    std::set<std::string> got(names.begin(), names.end());
    EXPECT_EQ(
        got,
        (std::set<std::string>{
            "A folder with a rather long name indeed", "Привет мир", "日本語のフォルダ"})
    );
    // A folder with a single entry can be compared as a vector directly.
    EXPECT_EQ(list(dirs[2]), std::vector<std::string>{"Grüße aus Köln.txt"});

    FILINFO info{};
    ASSERT_EQ(f_stat(dirs[3], &info), FR_OK);
    EXPECT_TRUE(info.fattrib & AM_DIR);
    // Names come back in UTF-8 with their case and characters unchanged.
    EXPECT_STREQ(info.fname, "Привет мир");
}

TEST_P(VolumeTest, LongestNameIsAcceptedAndOneMoreIsNot) {
    // 255 characters is the longest long name. The first four characters are replaced so that the
    // name is in mixed case.
    std::string longest(255, 'n');
    longest.replace(0, 4, "Long");
    ASSERT_EQ(write_file(("0:/" + longest).c_str(), pattern(10, 1)), FR_OK);
    EXPECT_EQ(list("0:/"), std::vector<std::string>{longest});
    EXPECT_EQ(write_file(("0:/" + longest + "x").c_str(), pattern(10, 1)), FR_INVALID_NAME);
}

TEST_P(VolumeTest, NamesMatchWithoutCaseAndKeepTheirCase) {
    ASSERT_EQ(write_file("0:/MixedCase.Txt", pattern(5, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/ÄRGER.txt", pattern(5, 2)), FR_OK);
    std::vector<uint8_t> back;
    // Lookup ignores case, also for the non-ASCII Ä, while the listing keeps the case as written.
    EXPECT_EQ(read_file("0:/mixedcase.txt", &back), FR_OK);
    EXPECT_EQ(read_file("0:/MIXEDCASE.TXT", &back), FR_OK);
    EXPECT_EQ(read_file("0:/ärger.TXT", &back), FR_OK);
    FIL file{};
    // FA_CREATE_NEW treats a name that differs only in case as the same file.
    EXPECT_EQ(f_open(&file, "0:/MIXEDCASE.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    auto names = list("0:/");
    EXPECT_EQ(
        std::set<std::string>(names.begin(), names.end()),
        (std::set<std::string>{"MixedCase.Txt", "ÄRGER.txt"})
    );
}

TEST_P(VolumeTest, ManySimilarNamesInOneFolder) {
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    const int count = GetParam().fs_type == FS_FAT12 ? 120 : 300;
    for (int i = 0; i < count; i++) {
        // File i holds i bytes from seed i, so file 77 must read back as pattern(77, 77).
        std::string path = "0:/many/Holiday photograph number " + std::to_string(i) + ".jpeg";
        ASSERT_EQ(
            write_file(path.c_str(), pattern(static_cast<size_t>(i), static_cast<uint32_t>(i))),
            FR_OK
        ) << i;
    }
    auto names = list("0:/many");
    ASSERT_EQ(names.size(), static_cast<size_t>(count));
    std::vector<uint8_t> back;
    // Looked up in a different case than it was written.
    ASSERT_EQ(read_file("0:/many/holiday PHOTOGRAPH number 77.jpeg", &back), FR_OK);
    EXPECT_EQ(back, pattern(77, 77));
    // exFAT keeps no short names, so the uniqueness check applies to FAT only.
    if (GetParam().fs_type != FS_EXFAT) {
        // Every short name is unique.
        std::set<std::string> short_names;
        DIR dir{};
        FILINFO info{};
        ASSERT_EQ(f_opendir(&dir, "0:/many"), FR_OK);
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
            // altname is the short name generated for the entry, so duplicates would shrink the
            // set below count.
            short_names.insert(info.altname);
        }
        EXPECT_EQ(short_names.size(), static_cast<size_t>(count));
        f_closedir(&dir);
    }
}

// Pairs a description with the result of a call made while the array is built.
struct ResultCase {
    const char* what;
    FRESULT expected;
};

TEST_P(VolumeTest, FailuresGiveTheirOwnResult) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir/sub"), FR_OK);
    ASSERT_EQ(write_file("0:/dir/file.txt", pattern(3, 3)), FR_OK);
    FIL file{};
    DIR dir{};
    FILINFO info{};
    // A braced initializer is evaluated in order, so each call runs on the volume left by the
    // earlier ones. All of them are expected to fail, which leaves the volume unchanged for the
    // check at the end.
    const ResultCase cases[] = {
        {"open missing file", f_open(&file, "0:/missing.txt", FA_READ)},
        {"open in missing folder", f_open(&file, "0:/nowhere/file.txt", FA_READ)},
        {"open through a file", f_open(&file, "0:/dir/file.txt/x", FA_READ)},
        {"open a folder", f_open(&file, "0:/dir", FA_READ)},
        {"create over a folder", f_open(&file, "0:/dir", FA_WRITE | FA_CREATE_ALWAYS)},
        {"create new over a file", f_open(&file, "0:/dir/file.txt", FA_WRITE | FA_CREATE_NEW)},
        {"open the root", f_open(&file, "0:/", FA_READ)},
        {"dot", f_open(&file, "0:/.", FA_READ)},
        {"dot dot", f_open(&file, "0:/dir/../dir/file.txt", FA_READ)},
        {"forbidden character", f_open(&file, "0:/bad*name", FA_WRITE | FA_CREATE_ALWAYS)},
        {"bad UTF-8", f_open(&file, "0:/bad\xC3(name", FA_WRITE | FA_CREATE_ALWAYS)},
        {"unknown drive", f_open(&file, "7:/file", FA_READ)},
        {"letter drive", f_open(&file, "C:/file", FA_READ)},
        {"drive without volume", f_open(&file, "1:/file", FA_READ)},
        {"open missing folder", f_opendir(&dir, "0:/nowhere")},
        {"open file as folder", f_opendir(&dir, "0:/dir/file.txt")},
        {"stat missing", f_stat("0:/dir/nothing", &info)},
        {"stat in missing folder", f_stat("0:/none/nothing", &info)},
        {"stat root", f_stat("0:/", &info)},
        {"mkdir existing", f_mkdir("0:/dir")},
        {"mkdir existing file", f_mkdir("0:/dir/file.txt")},
        {"mkdir in missing folder", f_mkdir("0:/none/new")},
        {"unlink non-empty folder", f_unlink("0:/dir")},
        {"unlink missing", f_unlink("0:/dir/none")},
        {"unlink root", f_unlink("0:/")},
        {"rename missing", f_rename("0:/none", "0:/other")},
        {"rename onto existing", f_rename("0:/dir/sub", "0:/dir/file.txt")},
        {"rename into missing folder", f_rename("0:/dir/file.txt", "0:/none/file.txt")},
        {"rename folder into itself", f_rename("0:/dir", "0:/dir/sub/dir")},
    };
    // Results in the same order as the cases. For example, the ninth case, 'dot dot', expects
    // FR_INVALID_NAME, so '..' in a path is refused. 'drive without volume' expects FR_NOT_ENABLED
    // for drive 1.
    const FRESULT expected[] = {
        FR_NO_FILE,      FR_NO_PATH,       FR_NO_PATH,       FR_NO_FILE,      FR_DENIED,
        FR_EXIST,        FR_INVALID_NAME,  FR_INVALID_NAME,  FR_INVALID_NAME, FR_INVALID_NAME,
        FR_INVALID_NAME, FR_INVALID_DRIVE, FR_INVALID_DRIVE, FR_NOT_ENABLED,  FR_NO_PATH,
        FR_NO_PATH,      FR_NO_FILE,       FR_NO_PATH,       FR_INVALID_NAME, FR_EXIST,
        FR_EXIST,        FR_NO_PATH,       FR_DENIED,        FR_NO_FILE,      FR_INVALID_NAME,
        FR_NO_FILE,      FR_EXIST,         FR_NO_PATH,       FR_DENIED,
    };
    // A case added without its result fails to compile.
    static_assert(std::size(cases) == std::size(expected));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(cases[i].expected, expected[i]) << cases[i].what;
    }
    // Nothing of the failed calls changed the volume.
    auto names = list("0:/dir");
    EXPECT_EQ(
        std::set<std::string>(names.begin(), names.end()),
        (std::set<std::string>{"sub", "file.txt"})
    );
}

TEST_P(VolumeTest, ClosedAndForeignObjectsAreInvalid) {
    // A zero-initialised object that was never opened is rejected rather than used.
    FIL never{};
    UINT done = 0;
    char byte = 0;
    EXPECT_EQ(f_read(&never, &byte, 1, &done), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&never), FR_INVALID_OBJECT);
    DIR never_dir{};
    EXPECT_EQ(f_closedir(&never_dir), FR_INVALID_OBJECT);

    FIL file{};
    ASSERT_EQ(f_open(&file, "0:/f", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    // After f_close, the same object counts as never opened.
    EXPECT_EQ(f_write(&file, &byte, 1, &done), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);

    // Objects opened before a remount belong to the old mount.
    DIR dir{};
    ASSERT_EQ(f_open(&file, "0:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&dir, "0:/"), FR_OK);
    // The forced mount happens while file and dir are still open; neither is closed, yet both must
    // be refused afterwards.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    EXPECT_EQ(f_read(&file, &byte, 1, &done), FR_INVALID_OBJECT);
    FILINFO info{};
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
}

TEST_P(VolumeTest, AccessModesAreEnforced) {
    ASSERT_EQ(write_file("0:/f", pattern(100, 1)), FR_OK);
    FIL file{};
    UINT done = 0;
    char buffer[10];
    ASSERT_EQ(f_open(&file, "0:/f", FA_READ), FR_OK);
    // The access mode is checked before any data moves, and f_truncate counts as a write.
    EXPECT_EQ(f_write(&file, buffer, 1, &done), FR_DENIED);
    EXPECT_EQ(f_truncate(&file), FR_DENIED);
    ASSERT_EQ(f_close(&file), FR_OK);
    ASSERT_EQ(f_open(&file, "0:/f", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&file, buffer, 1, &done), FR_DENIED);
    ASSERT_EQ(f_close(&file), FR_OK);
}

TEST_P(VolumeTest, OpenModesCreateTruncateAndAppend) {
    FIL file{};
    UINT done = 0;
    // FA_WRITE alone opens only an existing file.
    EXPECT_EQ(f_open(&file, "0:/m", FA_WRITE), FR_NO_FILE);
    ASSERT_EQ(f_open(&file, "0:/m", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&file, "hello", 5, &done), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);

    // FA_OPEN_APPEND places the pointer at the end, 5 here.
    ASSERT_EQ(f_open(&file, "0:/m", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&file), 5u);
    ASSERT_EQ(f_write(&file, " world", 6, &done), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/m", &back), FR_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), "hello world");

    // before already counts the cluster of 'm'. The 4-cluster file must take exactly four more, so
    // space is allocated in whole clusters with nothing extra.
    DWORD before = free_clusters();
    ASSERT_EQ(write_file("0:/big", pattern(4 * cluster_size(fs_), 1)), FR_OK);
    EXPECT_EQ(free_clusters(), before - 4);
    // FA_CREATE_ALWAYS on an existing file truncates it and releases all four clusters at once.
    ASSERT_EQ(f_open(&file, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&file), 0u);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    FILINFO info{};
    ASSERT_EQ(f_stat("0:/big", &info), FR_OK);
    EXPECT_EQ(info.fsize, 0u);
}

TEST_P(VolumeTest, SeekingPastTheEndWhileWritingFillsWithZeros) {
    auto head = pattern(10, 9);
    ASSERT_EQ(write_file("0:/sparse", head), FR_OK);
    // Leave garbage in the clusters the file will take next.
    ASSERT_EQ(write_file("0:/junk", std::vector<uint8_t>(3 * cluster_size(fs_), 0xAB)), FR_OK);
    ASSERT_EQ(f_unlink("0:/junk"), FR_OK);

    FIL file{};
    UINT done = 0;
    // Two clusters plus 300 bytes; with 4096-byte clusters, for instance, that is 8492, so the gap
    // covers whole clusters that once held 0xAB.
    const FSIZE_t target = 2 * cluster_size(fs_) + 300;
    ASSERT_EQ(f_open(&file, "0:/sparse", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&file, target), FR_OK);
    EXPECT_EQ(f_tell(&file), 10u); // reading: clipped to the end
    ASSERT_EQ(f_close(&file), FR_OK);

    ASSERT_EQ(f_open(&file, "0:/sparse", FA_WRITE), FR_OK);
    // In write mode the seek extends the file to target at once. The gap from byte 10 on must read
    // as zeros, not as the 0xAB left in the freed clusters.
    ASSERT_EQ(f_lseek(&file, target), FR_OK);
    EXPECT_EQ(f_tell(&file), target);
    EXPECT_EQ(f_size(&file), target);
    ASSERT_EQ(f_write(&file, "X", 1, &done), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);

    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/sparse", &back), FR_OK);
    // Expected: the first 10 bytes, zeros up to target, then 'X' at target.
    std::vector<uint8_t> expected(target + 1, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    expected[target] = 'X';
    EXPECT_EQ(back, expected);
}

TEST_P(VolumeTest, TruncateReleasesClusters) {
    const DWORD cluster = cluster_size(fs_);
    // Exactly five whole clusters, so the file takes exactly five.
    auto data = pattern(5 * cluster, 4);
    DWORD before = free_clusters();
    ASSERT_EQ(write_file("0:/t", data), FR_OK);
    EXPECT_EQ(free_clusters(), before - 5);

    // Each cut keeps ceil(size / cluster) clusters: 4c keeps 4, 2c + 1 keeps 3, c keeps 1, 100
    // keeps 1, and 0 keeps 0, which frees the file's first cluster too.
    const FSIZE_t cuts[] = {4 * cluster, 2 * cluster + 1, cluster, 100, 0};
    const DWORD used_after[] = {4, 3, 1, 1, 0};
    for (size_t i = 0; i < std::size(cuts); i++) {
        FIL file{};
        ASSERT_EQ(f_open(&file, "0:/t", FA_WRITE | FA_READ), FR_OK);
        // The file is reopened each round, so every truncation starts from the size the previous
        // round left.
        ASSERT_EQ(f_lseek(&file, cuts[i]), FR_OK);
        ASSERT_EQ(f_truncate(&file), FR_OK);
        EXPECT_EQ(f_size(&file), cuts[i]);
        ASSERT_EQ(f_close(&file), FR_OK);
        EXPECT_EQ(free_clusters(), before - used_after[i]) << cuts[i];
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/t", &back), FR_OK);
        // The kept bytes must be the prefix of the original data.
        EXPECT_EQ(
            back, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(cuts[i]))
        );
    }
    // The file grows again after being emptied.
    ASSERT_EQ(write_file("0:/t", data, FA_WRITE | FA_OPEN_EXISTING), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/t", &back), FR_OK);
    EXPECT_EQ(back, data);
}

TEST_P(VolumeTest, RemovingFilesAndFoldersReleasesEverything) {
    // before is taken on the fresh volume, so every cluster the tree uses must come back.
    DWORD before = free_clusters();
    ASSERT_EQ(f_mkdir("0:/tree"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/tree/leaf"), FR_OK);
    ASSERT_EQ(write_file("0:/tree/leaf/a", pattern(3000, 1)), FR_OK);
    ASSERT_EQ(write_file("0:/tree/b", pattern(10, 1)), FR_OK);
    // A folder that still has an entry in it cannot be removed.
    EXPECT_EQ(f_unlink("0:/tree/leaf"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/tree/leaf/a"), FR_OK);
    ASSERT_EQ(f_unlink("0:/tree/leaf"), FR_OK);
    ASSERT_EQ(f_unlink("0:/tree/b"), FR_OK);
    ASSERT_EQ(f_unlink("0:/tree"), FR_OK);
    EXPECT_TRUE(list("0:/").empty());
    EXPECT_EQ(free_clusters(), before);
    // A fresh mount counts the same.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    EXPECT_EQ(free_clusters(), before);
}

TEST_P(VolumeTest, RenameMovesFilesAndFolders) {
    ASSERT_EQ(f_mkdir("0:/from"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/from/inner"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/to"), FR_OK);
    auto data = pattern(5000, 5);
    ASSERT_EQ(write_file("0:/from/inner/payload.dat", data), FR_OK);

    // First a rename within the same folder, then a move of a non-empty folder to another parent
    // under a new name.
    ASSERT_EQ(f_rename("0:/from/inner/payload.dat", "0:/from/inner/Renamed payload.dat"), FR_OK);
    ASSERT_EQ(f_rename("0:/from/inner", "0:/to/Moved inner folder"), FR_OK);
    // The source is found although its case differs from the stored name. The new name differs
    // from the old one only in case, and that rename is accepted.
    ASSERT_EQ(f_rename("0:/to/moved INNER folder", "0:/to/Moved Inner Folder"), FR_OK); // case only
    EXPECT_TRUE(list("0:/from").empty());
    EXPECT_EQ(list("0:/to"), std::vector<std::string>{"Moved Inner Folder"});
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/to/Moved Inner Folder/Renamed payload.dat", &back), FR_OK);
    EXPECT_EQ(back, data);
    // The moved folder can be emptied and removed, and its old parent too.
    ASSERT_EQ(f_unlink("0:/to/Moved Inner Folder/Renamed payload.dat"), FR_OK);
    // Both removals succeed only if the moved folder is empty once its file is gone and 'from' is
    // empty once 'inner' has moved out.
    ASSERT_EQ(f_unlink("0:/to/Moved Inner Folder"), FR_OK);
    ASSERT_EQ(f_unlink("0:/from"), FR_OK);
}

TEST_P(VolumeTest, ReaddirRewindsWithNull) {
    // Two empty files: write_file with an empty vector creates a file of length zero.
    ASSERT_EQ(write_file("0:/one", {}), FR_OK);
    ASSERT_EQ(write_file("0:/two", {}), FR_OK);
    DIR dir{};
    FILINFO info{};
    ASSERT_EQ(f_opendir(&dir, "0:"), FR_OK);
    int seen = 0;
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
        seen++;
    }
    EXPECT_EQ(seen, 2);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK); // stays at the end
    EXPECT_EQ(info.fname[0], 0);
    // A null FILINFO rewinds the directory to its first entry.
    ASSERT_EQ(f_readdir(&dir, nullptr), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    // The first entry after the rewind is 'one', the first one created.
    EXPECT_STREQ(info.fname, "one");
    ASSERT_EQ(f_closedir(&dir), FR_OK);
}

TEST_P(VolumeTest, FullVolumeShortWritesAndDeniesNewFolders) {
    FIL file{};
    ASSERT_EQ(f_open(&file, "0:/fill", FA_WRITE | FA_CREATE_NEW), FR_OK);
    auto chunk = pattern(32768, 1);
    UINT done = 0;
    FSIZE_t total = 0;
    // Writes 32 KiB chunks until one comes back short. On a full volume, f_write returns FR_OK
    // with fewer bytes, and a count of 0 also ends the loop.
    do {
        ASSERT_EQ(f_write(&file, chunk.data(), static_cast<UINT>(chunk.size()), &done), FR_OK);
        total += done;
    } while (done == chunk.size());
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    // The file took every free cluster in full, so its size is a whole number of clusters.
    EXPECT_EQ(total % cluster_size(fs_), 0u);
    // A new folder needs a cluster for its entries, and none is left.
    EXPECT_EQ(f_mkdir("0:/nospace"), FR_DENIED);
    // Still consistent: the file reads back and removing it frees everything again.
    FILINFO info{};
    ASSERT_EQ(f_stat("0:/fill", &info), FR_OK);
    EXPECT_EQ(info.fsize, total);
    ASSERT_EQ(f_unlink("0:/fill"), FR_OK);
    // Removing the file must free exactly the space it held, which shows it held every free
    // cluster.
    EXPECT_EQ(free_clusters() * static_cast<FSIZE_t>(cluster_size(fs_)), total);
}

TEST_P(VolumeTest, FreeSpaceAndGeometry) {
    FATFS* fs = nullptr;
    DWORD free_count = 0;
    // f_getfree also returns the filesystem object of the drive, which must be the fixture's.
    ASSERT_EQ(f_getfree("0:", &free_count, &fs), FR_OK);
    ASSERT_EQ(fs, &fs_);
    EXPECT_GT(fs->n_fatent, 2u);
    // FAT12/16 keep the root directory outside the clusters; FAT32 and exFAT use clusters for it.
    if (fs->fs_type >= FS_FAT32) {
        // The >= comparison relies on FS_EXFAT having a higher value than FS_FAT32.
        EXPECT_LT(free_count, fs->n_fatent - 2);
    } else {
        EXPECT_EQ(free_count, fs->n_fatent - 2);
    }
    // n_fatent counts the two reserved FAT entries, so n_fatent − 2 is the number of data
    // clusters. Multiplied by csize sectors of 512 bytes, it gives the data area, which must lie
    // between 80% and 100% of the volume.
    uint64_t volume_bytes = (fs->n_fatent - 2) * static_cast<uint64_t>(fs->csize) * 512;
    EXPECT_LE(volume_bytes, GetParam().sectors * 512ull);
    EXPECT_GT(volume_bytes, GetParam().sectors * 512ull * 8 / 10);
}

TEST_P(VolumeTest, VolumeLabels) {
    char label[34];
    DWORD serial = 0;
    // A freshly formatted volume has no label and a non-zero serial number.
    ASSERT_EQ(f_getlabel("0:", label, &serial), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(serial, 0u);
    ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT stores labels in upper case, while exFAT keeps the case as given.
    EXPECT_STREQ(label, GetParam().fs_type == FS_EXFAT ? "Vantrel SD" : "VANTREL SD");
    ASSERT_EQ(f_setlabel("0:Second"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, GetParam().fs_type == FS_EXFAT ? "Second" : "SECOND");
    EXPECT_EQ(f_setlabel("0:bad*label"), FR_INVALID_NAME);
    // 'twelve chars' has 12 characters, one more than the 11 a label may have.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    // A label that is empty after the drive removes the label.
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // The label is no file.
    ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
    EXPECT_TRUE(list("0:/").empty());
}

TEST_P(VolumeTest, WriteProtectedAndMissingDrives) {
    ASSERT_EQ(write_file("0:/f", pattern(10, 1)), FR_OK);
    // The flag is set before remounting, so the new mount sees a write-protected disk. Reads still
    // work, while write calls must fail with FR_WRITE_PROTECTED.
    disk_->faults.write_protected = true;
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FIL file{};
    EXPECT_EQ(f_open(&file, "0:/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/d"), FR_WRITE_PROTECTED);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_file("0:/f", &back), FR_OK);
    disk_->faults.write_protected = false;
    // A drive that is not ready fails the mount, and f_stat afterwards reports the same.
    disk_->faults.not_ready = true;
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NOT_READY);
    EXPECT_EQ(f_stat("0:/f", nullptr), FR_NOT_READY);
}

TEST_P(VolumeTest, DiskErrorsAreReportedAndStick) {
    ASSERT_EQ(write_file("0:/f", pattern(3 * cluster_size(fs_), 1)), FR_OK);
    // Remounting first means the file is opened on a fresh mount before the fault is set.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FIL file{};
    ASSERT_EQ(f_open(&file, "0:/f", FA_READ), FR_OK);
    // With fail_after at 0 the read fails. Even after fail_after is set back to -1, the file keeps
    // returning FR_DISK_ERR, and f_error reports the recorded error.
    disk_->faults.fail_after = 0;
    std::vector<uint8_t> back(3 * cluster_size(fs_));
    UINT done = 0;
    EXPECT_EQ(f_read(&file, back.data(), static_cast<UINT>(back.size()), &done), FR_DISK_ERR);
    disk_->faults.fail_after = -1;
    EXPECT_EQ(f_read(&file, back.data(), 1, &done), FR_DISK_ERR);
    EXPECT_EQ(f_error(&file), FR_DISK_ERR);
}

// Runs every VolumeTest once for each entry of kVolumeKinds, named by volume_kind_name.
INSTANTIATE_TEST_SUITE_P(Volumes, VolumeTest, testing::ValuesIn(kVolumeKinds), volume_kind_name);

} // namespace

namespace {

// exFAT files may have fewer bytes written than their size (space reserved ahead of writing).
class ValidLengthTest : public VolumeTest {
  protected:
    // Sets the valid data length of a file in its directory entry set.
    void set_valid_length(const char* path, QWORD valid) {
        // A DIR bound to fs_ lets follow_path find the entry without opening a file; on success
        // the entry set of path is in fs_.dirbuf. The path has no drive prefix, as follow_path is
        // given only the part after it.
        DIR dir{};
        dir.obj.fs = &fs_;
        ASSERT_EQ(ff::follow_path(&dir, path, 0), FR_OK);
        // Overwrites the 64-bit valid length inside the buffered entry set. store_exfat_set then
        // writes the set back, and sync_fs flushes it to the disk.
        ff::st64(fs_.dirbuf + ff::kExValidSize, valid);
        ASSERT_EQ(ff::store_exfat_set(&dir), FR_OK);
        ASSERT_EQ(ff::sync_fs(&fs_), FR_OK);
    }
    QWORD valid_length(const char* path) {
        DIR dir{};
        dir.obj.fs = &fs_;
        // Uses EXPECT instead of ASSERT because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_EQ(ff::follow_path(&dir, path, 0), FR_OK);
        return ff::ld64(fs_.dirbuf + ff::kExValidSize);
    }
};

TEST_P(ValidLengthTest, BytesBeyondTheValidLengthReadAsZerosAndAreZeroedBeforeWriting) {
    // Writes 3000 bytes of 0xAB, then cuts the valid length to 1000. Bytes 1000 to 2999 still hold
    // 0xAB on the disk but must read as zero.
    ASSERT_EQ(write_file("0:/reserved.bin", std::vector<uint8_t>(3000, 0xAB)), FR_OK);
    set_valid_length("/reserved.bin", 1000);
    std::vector<uint8_t> expected(3000, 0);
    std::fill(expected.begin(), expected.begin() + 1000, 0xAB);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/reserved.bin", &back), FR_OK);
    EXPECT_EQ(back, expected);

    FIL file{};
    UINT done = 0;
    // Appending at 3000 must leave bytes 1000 to 2999 zero and write after them, so the valid
    // length becomes 3000 + 3 = 3003 and the gap still reads as zeros.
    ASSERT_EQ(f_open(&file, "0:/reserved.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&file, "end", 3, &done), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(valid_length("/reserved.bin"), 3003u);
    expected.insert(expected.end(), {'e', 'n', 'd'});
    ASSERT_EQ(read_file("0:/reserved.bin", &back), FR_OK);
    EXPECT_EQ(back, expected);
}

// Runs only for the kVolumeKinds entry at index 3.
INSTANTIATE_TEST_SUITE_P(
    Exfat, ValidLengthTest, testing::Values(kVolumeKinds[3]), volume_kind_name
);

} // namespace
