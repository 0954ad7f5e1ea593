// Disk transfers of whole-sector reads and writes: a run of clusters that lie one after another on
// the disk moves in one transfer, and a file split over the disk reads and rewrites exactly.

#include "volume_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

// --- Transfers for a 1 MiB file on a fresh volume with 4 KiB clusters -------------------------

constexpr UINT kFileBytes = 1u << 20;
constexpr UINT kFileSectors = kFileBytes / 512;
// Besides the data: allocation table sectors (written to both tables) or bitmap sectors, the
// directory, the volume information. Cluster by cluster the file alone would take 256 transfers.
constexpr uint64_t kHandful = 24;

class TransferTest : public testing::TestWithParam<VolumeKind> {
  protected:
    void SetUp() override {
        saved_partition_ = VolToPart[0];
        disk_ = std::make_unique<RamBlockDevice>(GetParam().sectors);
        VolToPart[0] = {disk_->pdrv(), 0};
        MKFS_PARM opt{GetParam().fmt, 0, 0, 0, 4096};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(fs_.fs_type, GetParam().fs_type);
        ASSERT_EQ(fs_.csize, 8u);
    }

    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        disk_.reset();
        VolToPart[0] = saved_partition_;
    }

    std::unique_ptr<RamBlockDevice> disk_;
    FATFS fs_{};
    PARTITION saved_partition_{};
};

TEST_P(TransferTest, OneMiBFileMovesInAHandfulOfTransfers) {
    std::vector<uint8_t> data(kFileBytes);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    disk_->counters = {};
    FIL file{};
    UINT done = 0;
    ASSERT_EQ(f_open(&file, "0:/big.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&file, data.data(), kFileBytes, &done), FR_OK);
    ASSERT_EQ(done, kFileBytes);
    ASSERT_EQ(f_close(&file), FR_OK);
    const BlockDeviceCounters written = disk_->counters;
    EXPECT_EQ(written.longest_transfer, kFileSectors);
    EXPECT_LE(written.reads + written.writes, kHandful)
        << written.reads << " reads, " << written.writes << " writes";

    // Mounted again, so that nothing of the volume is held in memory.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    disk_->counters = {};
    std::vector<uint8_t> back(kFileBytes);
    ASSERT_EQ(f_open(&file, "0:/big.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_read(&file, back.data(), kFileBytes, &done), FR_OK);
    ASSERT_EQ(done, kFileBytes);
    ASSERT_EQ(f_close(&file), FR_OK);
    const BlockDeviceCounters read = disk_->counters;
    EXPECT_EQ(read.longest_transfer, kFileSectors);
    EXPECT_EQ(read.writes, 0u);
    EXPECT_LE(read.reads, kHandful) << read.reads << " reads";
    EXPECT_TRUE(back == data);
}

// Smallest volumes of each type that take 4 KiB clusters (FAT32 needs 65525 clusters at least).
const VolumeKind kFourKiBClusterKinds[] = {
    {"fat12", FM_FAT | FM_SFD, 16384, FS_FAT12},
    {"fat16", FM_FAT | FM_SFD, 131072, FS_FAT16},
    {"fat32", FM_FAT32 | FM_SFD, 600000, FS_FAT32},
    {"exfat", FM_EXFAT | FM_SFD, 131072, FS_EXFAT},
};

INSTANTIATE_TEST_SUITE_P(
    FourKiBClusters, TransferTest, testing::ValuesIn(kFourKiBClusterKinds), volume_kind_name
);

// --- Files whose clusters are spread over the disk ---------------------------------------------

// Two files grown in turns take every other few clusters; whole-sector reads and writes over them
// must stop each transfer where a run ends and go on at the next one.
TEST_P(VolumeTest, InterleavedFilesReadAndRewriteAcrossTheirRuns) {
    const UINT cluster = fs_.csize * 512u;
    const UINT piece = 2 * cluster;
    const int turns = 6;
    const std::vector<uint8_t> first = pattern(piece * turns, 1);
    const std::vector<uint8_t> second = pattern(piece * turns, 2);
    FIL a{};
    FIL b{};
    ASSERT_EQ(f_open(&a, "0:/a.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_open(&b, "0:/b.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    UINT done = 0;
    for (int turn = 0; turn < turns; turn++) {
        ASSERT_EQ(f_write(&a, first.data() + turn * piece, piece, &done), FR_OK);
        ASSERT_EQ(f_sync(&a), FR_OK);
        ASSERT_EQ(f_write(&b, second.data() + turn * piece, piece, &done), FR_OK);
        ASSERT_EQ(f_sync(&b), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);

    // Read in one piece from a position inside the first cluster: one transfer per run at least.
    disk_->counters = {};
    std::vector<uint8_t> back(first.size() - 512);
    ASSERT_EQ(f_open(&a, "0:/a.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&a, 512), FR_OK);
    ASSERT_EQ(f_read(&a, back.data(), static_cast<UINT>(back.size()), &done), FR_OK);
    ASSERT_EQ(done, back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), first.begin() + 512));
    EXPECT_GE(disk_->counters.reads, static_cast<uint64_t>(turns));
    EXPECT_LE(disk_->counters.longest_transfer, piece / 512);

    // Rewritten in one piece over the same clusters, then the file grows at its end.
    const std::vector<uint8_t> rewritten = pattern(first.size() + cluster, 3);
    ASSERT_EQ(f_lseek(&a, 0), FR_OK);
    ASSERT_EQ(f_write(&a, rewritten.data(), static_cast<UINT>(rewritten.size()), &done), FR_OK);
    ASSERT_EQ(done, rewritten.size());
    ASSERT_EQ(f_close(&a), FR_OK);
    std::vector<uint8_t> a_back;
    std::vector<uint8_t> b_back;
    ASSERT_EQ(read_file("0:/a.bin", &a_back), FR_OK);
    ASSERT_EQ(read_file("0:/b.bin", &b_back), FR_OK);
    EXPECT_TRUE(a_back == rewritten);
    EXPECT_TRUE(b_back == second);
}

} // namespace
