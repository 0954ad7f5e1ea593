// The disk driver table: registration, drive paths and routing of the disk functions.

#include "fatfs_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every fake appends the operation letter and the unit number it was given to calls, so a test can
// check the routing and order of the disk functions.
struct Call {
    char what;
    BYTE lun;
};
std::vector<Call> calls;
DSTATUS next_status = 0;

DSTATUS fake_initialize(BYTE lun) {
    calls.push_back({'i', lun});
    return next_status;
}
DSTATUS fake_status(BYTE lun) {
    calls.push_back({'s', lun});
    return next_status;
}
DRESULT fake_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    calls.push_back({'r', lun});
    // Writing sector + count into the buffer lets a test check that both arguments arrived: sector
    // 40 and count 2 give 42.
    buff[0] = static_cast<BYTE>(sector + count);
    return RES_OK;
}
// The fake write always fails and the fake ioctl accepts only CTRL_SYNC, so a test can tell these
// results come from the driver.
DRESULT fake_write(BYTE lun, const BYTE*, LBA_t, UINT) {
    calls.push_back({'w', lun});
    return RES_ERROR;
}
DRESULT fake_ioctl(BYTE lun, BYTE cmd, void*) {
    calls.push_back({'c', lun});
    return cmd == CTRL_SYNC ? RES_OK : RES_PARERR;
}

// Initialiser order follows the FatfsDiskDriver fields: initialize, status, read, write, ioctl.
const FatfsDiskDriver fake_driver = {
    fake_initialize, fake_status, fake_read, fake_write, fake_ioctl};

class DiskDriverTest : public testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        next_status = 0;
    }
    // Unlinks both slots so that every test starts with no driver; unlinking an empty slot only
    // returns 1.
    void TearDown() override {
        fatfs_unlink_driver("0:/");
        fatfs_unlink_driver("1:/");
    }
};

TEST_F(DiskDriverTest, RegistrationsGetDrivePathsInOrderAndAtMostTwo) {
    char first[4] = "xxx";
    char second[4] = "xxx";
    char third[4] = "xxx";
    EXPECT_EQ(fatfs_link_driver(&fake_driver, first, 5), 0);
    EXPECT_EQ(fatfs_link_driver(&fake_driver, second, 6), 0);
    // With two slots taken, registration returns 1 and leaves the path buffer untouched.
    EXPECT_EQ(fatfs_link_driver(&fake_driver, third, 7), 1);
    EXPECT_STREQ(first, "0:/");
    EXPECT_STREQ(second, "1:/");
    EXPECT_STREQ(third, "xxx");
    EXPECT_EQ(fatfs_attached_drivers(), 2);
    EXPECT_EQ(fatfs_unlink_driver("0:/"), 0);
    // A second unlink of the same path finds nothing and returns 1.
    EXPECT_EQ(fatfs_unlink_driver("0:/"), 1);
    EXPECT_EQ(fatfs_attached_drivers(), 1);
    // The free slot is taken again first.
    EXPECT_EQ(fatfs_link_driver(&fake_driver, third, 7), 0);
    EXPECT_STREQ(third, "0:/");
}

TEST_F(DiskDriverTest, DiskFunctionsReachTheDriverOfTheDriveWithItsUnit) {
    char path[4];
    ASSERT_EQ(fatfs_link_driver(&fake_driver, path, 3), 0);
    // Drive 0 is linked with unit 3 and drive 1 with unit 9, which the recorded calls must match.
    ASSERT_EQ(fatfs_link_driver(&fake_driver, path, 9), 0);
    BYTE buffer[512] = {};
    EXPECT_EQ(disk_read(1, buffer, 40, 2), RES_OK);
    EXPECT_EQ(buffer[0], 42);
    EXPECT_EQ(disk_write(0, buffer, 1, 1), RES_ERROR);
    EXPECT_EQ(disk_ioctl(1, CTRL_SYNC, nullptr), RES_OK);
    // Both ioctls reach the driver; the PARERR comes from the fake, not from the routing.
    EXPECT_EQ(disk_ioctl(1, GET_SECTOR_COUNT, nullptr), RES_PARERR);
    EXPECT_EQ(disk_status(0), 0);
    ASSERT_EQ(calls.size(), 5u);
    const Call expected[] = {{'r', 9}, {'w', 3}, {'c', 9}, {'c', 9}, {'s', 3}};
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(calls[i].what, expected[i].what) << i;
        EXPECT_EQ(calls[i].lun, expected[i].lun) << i;
    }
}

TEST_F(DiskDriverTest, DriveWithoutDriverIsNotInitialised) {
    BYTE buffer[512];
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_initialize(1), STA_NOINIT);
    EXPECT_EQ(disk_read(0, buffer, 0, 1), RES_PARERR);
    // Drive 5 is outside the slots and gets the same RES_PARERR as an empty slot.
    EXPECT_EQ(disk_write(5, buffer, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_PARERR);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DiskDriverTest, InitialiseRunsOnceThenReportsTheStatus) {
    char path[4];
    ASSERT_EQ(fatfs_link_driver(&fake_driver, path, 0), 0);
    next_status = STA_NOINIT;
    // A status with STA_NOINIT set does not count as initialised, so the next call runs initialize
    // again.
    EXPECT_EQ(disk_initialize(0), STA_NOINIT); // failed: tried again next time
    next_status = 0;
    EXPECT_EQ(disk_initialize(0), 0);
    next_status = STA_NOINIT;
    EXPECT_EQ(disk_initialize(0), STA_NOINIT); // the drive went away: its status tells
    std::string order;
    for (const Call& call : calls) {
        order += call.what;
    }
    // "iis": two initialize calls, then a status call once the drive has been initialised.
    EXPECT_EQ(order, "iis");
}

} // namespace
