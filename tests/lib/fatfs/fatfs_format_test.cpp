// Formatting and partitioning: type and cluster choice, layouts, parameters and the device's
// two-partition card.

#include "volume_fixture.h"

namespace {

struct FormatCase {
    const char* what;
    uint32_t sectors;
    BYTE fmt;
    DWORD au_size;
    FRESULT result;
    BYTE fs_type;
    WORD csize;
};

// SetUp saves the drive-0 partition mapping, which the cases overwrite, and TearDown restores it
// after unmounting both drives.
class FormatTest : public testing::Test {
  protected:
    void SetUp() override { saved_ = VolToPart[0]; }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        VolToPart[0] = saved_;
    }
    PARTITION saved_{};
};

TEST_F(FormatTest, TypeAndClusterSizeFollowTheVolume) {
    // csize is in 512-byte sectors: given 4 KiB exFAT clusters become 8 and given 2 KiB FAT
    // clusters become 4. Without FM_SFD, the same 16384 sectors give FAT16 with 2-sector clusters
    // instead of FAT12 with 4.
    const FormatCase cases[] = {
        {"any, 1 MiB", 2048, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12, 1},
        {"any, 8 MiB", 16384, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12, 4},
        {"any, 16 MiB", 32768, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16, 4},
        {"any, 64 MiB", 131072, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16, 8},
        {"fat32 only, 64 MiB", 131072, FM_FAT32 | FM_SFD, 0, FR_OK, FS_FAT32, 1},
        {"fat32 only, too small", 40000, FM_FAT32 | FM_SFD, 0, FR_MKFS_ABORTED, 0, 0},
        {"exfat only, 8 MiB", 16384, FM_EXFAT | FM_SFD, 0, FR_OK, FS_EXFAT, 8},
        {"exfat, given 4 KiB clusters", 16384, FM_EXFAT | FM_SFD, 4096, FR_OK, FS_EXFAT, 8},
        {"fat, given 2 KiB clusters", 16384, FM_FAT | FM_SFD, 2048, FR_OK, FS_FAT12, 4},
        {"cluster size not a power of two",
         16384,
         FM_FAT | FM_SFD,
         3000,
         FR_INVALID_PARAMETER,
         0,
         0},
        {"no type", 16384, FM_SFD, 0, FR_INVALID_PARAMETER, 0, 0},
        {"partitioned drive, any", 16384, FM_ANY, 0, FR_OK, FS_FAT16, 2},
    };
    for (const FormatCase& c : cases) {
        RamBlockDevice disk(c.sectors);
        VolToPart[0] = {disk.pdrv(), 0};
        MKFS_PARM opt{c.fmt, 0, 0, 0, c.au_size};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), c.result) << c.what;
        // A format that fails has nothing to mount, so only its return code is checked.
        if (c.result != FR_OK) {
            continue;
        }
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.what;
        EXPECT_EQ(fs.fs_type, c.fs_type) << c.what;
        EXPECT_EQ(fs.csize, c.csize) << c.what;
        f_mount(nullptr, "0:", 0);
    }
}

// Both a 511-byte work area and a null one with a 512 size are rejected; a null parameter pointer
// asks for the defaults.
TEST_F(FormatTest, WorkAreaMustHoldASector) {
    RamBlockDevice disk(4096);
    VolToPart[0] = {disk.pdrv(), 0};
    BYTE work[511];
    EXPECT_EQ(f_mkfs("0:", nullptr, work, sizeof work), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("0:", nullptr, nullptr, 512), FR_NOT_ENOUGH_CORE);
}

TEST_F(FormatTest, DataAreaIsAlignedToTheEraseBlock) {
    const BYTE formats[] = {FM_FAT, FM_FAT32, FM_EXFAT};
    for (BYTE fmt : formats) {
        RamBlockDevice disk(90000, 512);
        VolToPart[0] = {disk.pdrv(), 0};
        // Requests two FATs and leaves the alignment at 0 for f_mkfs to choose; for each type, the
        // data area must start on a multiple of 512 sectors.
        MKFS_PARM opt{static_cast<BYTE>(fmt | FM_SFD), 2, 0, 0, 0};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK) << int(fmt);
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(fs.database % 512, 0u) << int(fmt);
        f_mount(nullptr, "0:", 0);
    }
}

TEST_F(FormatTest, DeviceCardLayoutHasTwoExfatVolumes) {
    const uint32_t total = 600000;
    RamBlockDevice disk(total, 512);
    // f_fdisk takes physical drive 0, and "0:" and "1:" reach its partitions through the mapping
    // SetUp saved, so the disk must be drive 0.
    ASSERT_EQ(disk.pdrv(), 0);
    BYTE work[512];
    const LBA_t sizes[] = {524288, total - 524288, 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    const uint8_t* mbr = disk.sector(0);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // Reads a little-endian 32-bit field of an MBR partition entry; entries start at byte 446 and
    // are 16 bytes long. p[3] is widened first because an int-promoted byte of 0x80 or more
    // shifted by 24 would overflow int.
    auto field = [&](int entry, int offset) {
        const uint8_t* p = mbr + 446 + entry * 16 + offset;
        return static_cast<uint32_t>(
            p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
        );
    };
    // Offset 8 is the start sector and offset 12 the length; the first partition starts at 2048.
    EXPECT_EQ(field(0, 8), 2048u);
    EXPECT_EQ(field(0, 12), 524288u);
    EXPECT_EQ(field(1, 8), 2048u + 524288u);
    // The second partition follows the first and takes the rest: 600000 - 2048 - 524288 = 73664
    // sectors.
    EXPECT_EQ(field(1, 12), total - 2048u - 524288u);
    // Offset 4 is the type byte; 0 marks the third entry as unused.
    EXPECT_EQ(field(2, 4) & 0xFF, 0u);

    MKFS_PARM opt{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &opt, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof work), FR_OK);
    // After formatting, both entries carry the 0x07 type used for exFAT.
    EXPECT_EQ(mbr[446 + 4], 0x07);
    EXPECT_EQ(mbr[446 + 16 + 4], 0x07);

    FATFS backup{};
    FATFS external{};
    ASSERT_EQ(f_mount(&backup, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&external, "1:/", 1), FR_OK);
    EXPECT_EQ(backup.fs_type, FS_EXFAT);
    EXPECT_EQ(external.fs_type, FS_EXFAT);
    EXPECT_EQ(backup.volbase, 2048u);
    EXPECT_EQ(external.volbase, 2048u + 524288u);
    // The backup volume's cluster space stays within what the device accepts for it.
    EXPECT_LE((backup.n_fatent - 2) * static_cast<uint64_t>(backup.csize) * 512, 0x200FFFFFu);
    EXPECT_EQ(backup.database % 512, 0u);
    // 64-sector clusters are 32 KiB.
    EXPECT_EQ(backup.csize, 64);

    ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
    FIL file{};
    UINT done = 0;
    ASSERT_EQ(f_open(&file, "1:/on external", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&file, "ext", 3, &done), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    char label[34];
    // The label set on drive 0 does not show on drive 1, and a file on drive 1 is not visible
    // through drive 0.
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Vantrel SD");
    FILINFO info{};
    EXPECT_EQ(f_stat("0:/on external", &info), FR_NO_FILE);
    EXPECT_EQ(f_stat("1:/on external", &info), FR_OK);
    // A path without a drive is on drive 0.
    EXPECT_EQ(f_stat("/on external", &info), FR_NO_FILE);
}

TEST_F(FormatTest, PartitionSizesInPercent) {
    RamBlockDevice disk(100000);
    BYTE work[512];
    // Sizes of 100 or less are taken as percentages of the disk, so 50 gives 50000 of the 100000
    // sectors.
    const LBA_t sizes[] = {50, 50, 0, 0};
    ASSERT_EQ(f_fdisk(disk.pdrv(), sizes, work), FR_OK);
    const uint8_t* entry = disk.sector(0) + 446;
    uint32_t first = entry[12] | entry[13] << 8 | entry[14] << 16;
    uint32_t second_start = entry[16 + 8] | entry[16 + 9] << 8 | entry[16 + 10] << 16;
    uint32_t second = entry[16 + 12] | entry[16 + 13] << 8 | entry[16 + 14] << 16;
    EXPECT_EQ(first, 50000u);
    // The second partition starts on a 2048-sector boundary and runs to the end of the disk. Three
    // bytes are enough to hold these sizes.
    EXPECT_EQ(second_start % 2048, 0u);
    EXPECT_EQ(second_start + second, 100000u);
}

TEST_F(FormatTest, MissingPartitionCannotBeFormattedOrMounted) {
    RamBlockDevice disk(20000);
    BYTE work[512];
    // Only one partition is created, so "1:" has no partition behind it.
    const LBA_t sizes[] = {8000, 0};
    ASSERT_EQ(f_fdisk(disk.pdrv(), sizes, work), FR_OK);
    EXPECT_EQ(f_mkfs("1:", nullptr, work, sizeof work), FR_MKFS_ABORTED);
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "1:", 1), FR_NO_FILESYSTEM);
    // Partition 1 exists but holds no file system yet, so mounting fails in the same way.
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM); // partitioned, not formatted yet
}

} // namespace
