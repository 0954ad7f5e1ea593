// The block devices as the file system sees them: the generic disk_ioctl answers, the injected
// faults every device shares, the transfer counters, drive registration and the image file.

#include "disk_geometry.h"
#include "file_block_device.h"
#include "ram_block_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- disk_ioctl answers from a geometry ------------------------------------------------------

TEST(DiskGeometryIoctl, AnswersEachGenericCommandFromTheGeometry) {
    // The fields are sector count, sector size and block size, in that order. Each ioctl answer is
    // written through the buffer as the type its command uses: LBA_t, WORD or DWORD.
    const DiskGeometry geometry{123456, 512, 64};
    LBA_t count = 0;
    WORD size = 0;
    DWORD block = 0;
    EXPECT_EQ(disk_geometry_ioctl(geometry, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 123456u);
    EXPECT_EQ(disk_geometry_ioctl(geometry, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(disk_geometry_ioctl(geometry, GET_BLOCK_SIZE, &block), RES_OK);
    EXPECT_EQ(block, 64u);
    EXPECT_EQ(disk_geometry_ioctl(geometry, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk_geometry_ioctl(geometry, CTRL_TRIM, nullptr), RES_PARERR);
    EXPECT_EQ(disk_geometry_ioctl(geometry, 99, nullptr), RES_PARERR);
}

// --- Faults and results through the disk functions -------------------------------------------

enum class Op { Status, Read, Write, Sync, SectorCount };

struct FaultCase {
    const char* name;
    // Written as {write-protected, not ready, fail_after}, where a fail_after of -1 injects no
    // failures.
    BlockDeviceFaults faults;
    Op op;
    LBA_t sector;
    UINT count;
    int expected; // DSTATUS for Status, DRESULT otherwise
};

constexpr LBA_t kSectors = 64;

// The requested span must end at or before sector 64. Sector 63 with count 1 is in range, but 63
// with count 2 reaches 65 and gets RES_PARERR. The range check wins over write protection, so
// ProtectedWritePastTheEnd gives RES_PARERR, not RES_WRPRT. A fail_after of 0 fails the first
// transfer and 1 lets it through, and sync ignores fail_after.
const FaultCase kFaultCases[] = {
    {"HealthyStatus", {}, Op::Status, 0, 0, 0},
    {"HealthyRead", {}, Op::Read, 10, 4, RES_OK},
    {"HealthyWrite", {}, Op::Write, 10, 4, RES_OK},
    {"LastSectorIsInRange", {}, Op::Read, kSectors - 1, 1, RES_OK},
    {"ReadPastTheEnd", {}, Op::Read, kSectors - 1, 2, RES_PARERR},
    {"WritePastTheEnd", {}, Op::Write, kSectors, 1, RES_PARERR},
    {"ProtectedStatus", {true, false, -1}, Op::Status, 0, 0, STA_PROTECT},
    {"ProtectedRead", {true, false, -1}, Op::Read, 0, 1, RES_OK},
    {"ProtectedWrite", {true, false, -1}, Op::Write, 0, 1, RES_WRPRT},
    {"ProtectedWritePastTheEnd", {true, false, -1}, Op::Write, kSectors, 1, RES_PARERR},
    {"NotReadyStatus", {false, true, -1}, Op::Status, 0, 0, STA_NOINIT},
    {"NotReadyRead", {false, true, -1}, Op::Read, 0, 1, RES_NOTRDY},
    {"NotReadyWrite", {false, true, -1}, Op::Write, 0, 1, RES_NOTRDY},
    {"NotReadySync", {false, true, -1}, Op::Sync, 0, 0, RES_NOTRDY},
    {"NotReadySectorCount", {false, true, -1}, Op::SectorCount, 0, 0, RES_NOTRDY},
    {"FailingRead", {false, false, 0}, Op::Read, 0, 1, RES_ERROR},
    {"FailingWrite", {false, false, 0}, Op::Write, 0, 1, RES_ERROR},
    {"FailingLaterRead", {false, false, 1}, Op::Read, 0, 1, RES_OK},
    {"FailingSync", {false, false, 0}, Op::Sync, 0, 0, RES_OK},
};

class BlockDeviceFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(BlockDeviceFaultTest, DiskFunctionAnswers) {
    const FaultCase& c = GetParam();
    // Each case gets a fresh disk, so the counters start at zero and no case's faults carry over
    // into another.
    RamBlockDevice disk(kSectors);
    ASSERT_TRUE(disk.attached());
    disk.faults = c.faults;
    // Sizing the buffer at count + 1 sectors keeps it non-empty even for the zero-count cases.
    std::vector<BYTE> buffer(static_cast<size_t>(c.count + 1) * 512, 0x5A);
    LBA_t count = 0;
    int result = -1;
    switch (c.op) {
    case Op::Status:
        result = disk_status(disk.pdrv());
        break;
    case Op::Read:
        result = disk_read(disk.pdrv(), buffer.data(), c.sector, c.count);
        break;
    case Op::Write:
        result = disk_write(disk.pdrv(), buffer.data(), c.sector, c.count);
        break;
    case Op::Sync:
        result = disk_ioctl(disk.pdrv(), CTRL_SYNC, nullptr);
        break;
    case Op::SectorCount:
        result = disk_ioctl(disk.pdrv(), GET_SECTOR_COUNT, &count);
        break;
    }
    EXPECT_EQ(result, c.expected);
    // Only transfers that reached the device are counted, each with its sectors.
    bool moved = (c.op == Op::Read || c.op == Op::Write) && result == RES_OK;
    uint64_t transfers = disk.counters.reads + disk.counters.writes;
    uint64_t sectors = disk.counters.sectors_read + disk.counters.sectors_written;
    // A transfer that went through counts exactly once, adds all its sectors, and sets
    // longest_transfer to its own count. A refused call leaves all three counters at zero.
    EXPECT_EQ(transfers, moved ? 1u : 0u);
    EXPECT_EQ(sectors, moved ? c.count : 0u);
    EXPECT_EQ(disk.counters.longest_transfer, moved ? c.count : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    BlockDeviceFaultTest,
    testing::ValuesIn(kFaultCases),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); }
);

// Each successful transfer lowers fail_after by one, from 2 to 1 to 0. At 0 every transfer fails,
// and the counter stays at 0. Failed transfers are not counted: the two reads are the first read
// and the one after fail_after is reset to -1.
TEST(BlockDevice, FailAfterCountsDownSuccessfulTransfersThenEveryTransferFails) {
    RamBlockDevice disk(8);
    disk.faults.fail_after = 2;
    BYTE sector[512] = {};
    EXPECT_EQ(disk_write(disk.pdrv(), sector, 0, 1), RES_OK);
    EXPECT_EQ(disk_read(disk.pdrv(), sector, 0, 1), RES_OK);
    EXPECT_EQ(disk_read(disk.pdrv(), sector, 0, 1), RES_ERROR);
    EXPECT_EQ(disk_write(disk.pdrv(), sector, 0, 1), RES_ERROR);
    EXPECT_EQ(disk.faults.fail_after, 0);
    disk.faults.fail_after = -1;
    EXPECT_EQ(disk_read(disk.pdrv(), sector, 0, 1), RES_OK);
    EXPECT_EQ(disk.counters.reads, 2u);
    EXPECT_EQ(disk.counters.writes, 1u);
}

TEST(BlockDevice, WrittenSectorsReadBackAndTheRestIsZero) {
    // The second argument is the block size that GET_BLOCK_SIZE returns below.
    RamBlockDevice disk(16, 8);
    std::vector<BYTE> out(3 * 512);
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = static_cast<BYTE>(i * 7 + 1);
    }
    ASSERT_EQ(disk_write(disk.pdrv(), out.data(), 5, 3), RES_OK);
    std::vector<BYTE> in(5 * 512, 0xEE);
    // The read of sectors 4 to 8 straddles the write to sectors 5 to 7. The two edge sectors come
    // back as zeros, overwriting the 0xEE fill, and the middle three equal out.
    ASSERT_EQ(disk_read(disk.pdrv(), in.data(), 4, 5), RES_OK);
    EXPECT_EQ(std::vector<BYTE>(in.begin(), in.begin() + 512), std::vector<BYTE>(512, 0));
    EXPECT_EQ(std::vector<BYTE>(in.begin() + 512, in.begin() + 4 * 512), out);
    EXPECT_EQ(std::vector<BYTE>(in.begin() + 4 * 512, in.end()), std::vector<BYTE>(512, 0));
    // sector() exposes the device's stored bytes, so the write can be checked without going
    // through disk_read.
    EXPECT_EQ(disk.sector(5)[1], out[1]);
    DWORD block = 0;
    ASSERT_EQ(disk_ioctl(disk.pdrv(), GET_BLOCK_SIZE, &block), RES_OK);
    EXPECT_EQ(block, 8u);
    EXPECT_EQ(disk_initialize(disk.pdrv()), 0);
    EXPECT_EQ(disk.counters.initialise_calls, 1u);
    EXPECT_EQ(disk_ioctl(disk.pdrv(), CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk.counters.syncs, 1u);
}

// Only two drives can be registered. The third device therefore stays detached and reports drive
// 0xFF.
TEST(BlockDevice, TwoDrivesAtMostAndAFreedDriveIsTakenAgain) {
    auto first = std::make_unique<RamBlockDevice>(8);
    RamBlockDevice second(8);
    RamBlockDevice third(8);
    EXPECT_STREQ(first->path(), "0:/");
    EXPECT_STREQ(second.path(), "1:/");
    EXPECT_FALSE(third.attached());
    EXPECT_EQ(third.pdrv(), 0xFF);
    // Destroying the first device frees drive 0, which then reports STA_NOINIT until the third
    // device attaches and takes it as "0:/".
    first.reset();
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    ASSERT_TRUE(third.attach());
    EXPECT_STREQ(third.path(), "0:/");
    // Transfers reach the device now registered as drive 0.
    BYTE sector[512] = {1};
    ASSERT_EQ(disk_write(0, sector, 2, 1), RES_OK);
    EXPECT_EQ(third.sector(2)[0], 1);
    third.detach();
    // Once the device detaches, drive 0 has no device behind it, and a write gets RES_PARERR.
    EXPECT_EQ(disk_write(0, sector, 2, 1), RES_PARERR);
}

// --- The image file ----------------------------------------------------------------------------

class FileBlockDeviceTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern then holds the path of a fresh
        // directory. TearDown removes that directory after each test.
        char pattern[] = "/tmp/blockdev_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = (dir_ / "card.img").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string image_;
};

TEST_F(FileBlockDeviceTest, TransfersLandAtTheirOffsetInTheFile) {
    // The image is 40 whole sectors plus a 100-byte tail, 20580 bytes in all.
    ASSERT_TRUE(FileBlockDevice::create(image_, 40 * 512 + 100));
    std::vector<BYTE> out(6 * 512);
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = static_cast<BYTE>(i % 251);
    }
    {
        FileBlockDevice disk;
        ASSERT_TRUE(disk.open(image_, true));
        LBA_t count = 0;
        ASSERT_EQ(disk_ioctl(disk.pdrv(), GET_SECTOR_COUNT, &count), RES_OK);
        EXPECT_EQ(count, 40u); // the partial sector at the end is not part of the disk
        EXPECT_EQ(disk_status(disk.pdrv()), 0);
        ASSERT_EQ(disk_write(disk.pdrv(), out.data(), 30, 6), RES_OK);
        // Sectors 35 to 40 reach past sector 39, the last one. The write is refused, and the
        // refused call does not add to the counters.
        EXPECT_EQ(disk_write(disk.pdrv(), out.data(), 35, 6), RES_PARERR);
        EXPECT_EQ(disk.counters.writes, 1u);
    }
    std::ifstream file(image_, std::ios::binary);
    std::vector<char> bytes(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()
    );
    // The writes must not change the file's size, tail included.
    ASSERT_EQ(bytes.size(), 40u * 512 + 100);
    // Sector 30 begins at byte 15360, and the six written sectors must sit there unchanged.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 30 * 512, [](BYTE a, char b) {
        return a == static_cast<BYTE>(b);
    }));
    FileBlockDevice disk;
    ASSERT_TRUE(disk.open(image_, false));
    std::vector<BYTE> in(6 * 512);
    ASSERT_EQ(disk_read(disk.pdrv(), in.data(), 30, 6), RES_OK);
    EXPECT_EQ(in, out);
}

TEST_F(FileBlockDeviceTest, ReadOnlyImageIsWriteProtected) {
    ASSERT_TRUE(FileBlockDevice::create(image_, 16 * 512));
    FileBlockDevice disk;
    ASSERT_TRUE(disk.open(image_, false));
    BYTE sector[512] = {};
    EXPECT_EQ(disk_status(disk.pdrv()), STA_PROTECT);
    EXPECT_EQ(disk_write(disk.pdrv(), sector, 0, 1), RES_WRPRT);
    EXPECT_EQ(disk_read(disk.pdrv(), sector, 15, 1), RES_OK);
}

TEST_F(FileBlockDeviceTest, MissingImageIsRefusedWithErrno) {
    FileBlockDevice disk;
    // errno is cleared first, so the ENOENT checked afterwards can only come from the failed open.
    errno = 0;
    EXPECT_FALSE(disk.open((dir_ / "missing.img").string(), false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(disk.attached());
}

} // namespace
