// The SD host operations and the SD card's disk driver on the card of the simulated board, in
// virtual time: bring-up and identity, transfers and their range check, the card going dead after
// a failed transfer, and what the file system sees through the driver.

#include "sd_fatfs_driver.h"
#include "sd_card.h"
#include "sdmmc.h"

#include "core/log.h"

#include "kernel_test.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kBlocks = 256;
constexpr uint32_t kTimeoutMs = 10000;

std::string& log_text() {
    static std::string text;
    return text;
}

// Keeps the log as plain text: the colour sequences around the level letter are dropped.
void capture_log(const uint8_t* data, size_t size, void* context) {
    (void)context;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const size_t end = text.find('m', i);
            i = end == std::string::npos ? text.size() : end;
            continue;
        }
        log_text().push_back(text[i]);
    }
}

class SdmmcTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool log_ready = [] {
            kovi_log_init();
            kovi_log_add_handler(KoviLogHandler{capture_log, nullptr});
            return true;
        }();
        (void)log_ready;
    }

    void SetUp() override {
        char name[] = "/tmp/sdmmc_test_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kBlocks * 512), 0);
        close(fd);
        image_ = name;
        log_text().clear();
    }

    void TearDown() override {
        sim_sd_card_remove();
        unlink(image_.c_str());
    }

    void insert(bool high_capacity = true) {
        SimSdCardIdentity identity = sim_sd_card_default_identity();
        identity.high_capacity = high_capacity;
        ASSERT_TRUE(sim_sd_card_insert(image_.c_str(), identity));
    }

    std::string image_;
    sim::SdCard card_; // the board's slot, which the host operations reach
};

std::vector<uint8_t> pattern(uint32_t blocks, uint8_t seed) {
    std::vector<uint8_t> data(blocks * 512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(seed ^ (i * 13));
    }
    return data;
}

TEST_F(SdmmcTest, InitLogsAndLeavesTheCardDown) {
    insert();
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    kovi_hal_sdmmc_init(false);
    EXPECT_FALSE(kovi_hal_sd_alive());
    EXPECT_NE(log_text().find("[KoviHalSDMMC] Init OK"), std::string::npos) << log_text();
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
    DWORD count = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);
    // Initialising the drive leaves the card to the storage service.
    EXPECT_EQ(sd_fatfs_driver.disk_initialize(0), 0);
    EXPECT_FALSE(kovi_hal_sd_alive());
}

TEST_F(SdmmcTest, BringUpWithoutACardFails) {
    kovi_hal_sdmmc_init(false);
    EXPECT_FALSE(kovi_hal_sdmmc_init_card());
    EXPECT_FALSE(kovi_hal_sd_alive());
    EXPECT_NE(log_text().find("MMC init failed, trying SD card"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("SD card init failed"), std::string::npos) << log_text();
}

TEST_F(SdmmcTest, BringUpDescribesTheCard) {
    struct Case {
        bool high_capacity;
        KoviHalSdType type;
    };
    for (const Case& c : {Case{true, KoviHalSdTypeHCXC}, Case{false, KoviHalSdTypeSC}}) {
        insert(c.high_capacity);
        kovi_hal_sdmmc_init(false);
        ASSERT_TRUE(kovi_hal_sdmmc_init_card());
        EXPECT_TRUE(kovi_hal_sd_alive());
        KoviHalSdInfo info{};
        EXPECT_TRUE(kovi_hal_sdmmc_get_card_info(&info));
        const SimSdCardIdentity identity = sim_sd_card_default_identity();
        EXPECT_EQ(info.logical_block_count, kBlocks);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.manufacturer_id, identity.manufacturer_id);
        EXPECT_STREQ(info.oem_id, identity.oem_id);
        EXPECT_STREQ(info.product_name, identity.product_name);
        EXPECT_EQ(info.product_revision_major, identity.product_revision_major);
        EXPECT_EQ(info.product_serial_number, identity.product_serial_number);
        EXPECT_EQ(info.manufacturing_month, identity.manufacturing_month);
        EXPECT_EQ(info.manufacturing_year, identity.manufacturing_year);
    }
}

TEST_F(SdmmcTest, TransfersMoveBlocksAndTakeBusTime) {
    insert();
    kovi_hal_sdmmc_init(false);
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    const auto written = pattern(128, 7);
    const uint64_t before = kovi_test::now_ns();
    ASSERT_TRUE(kovi_hal_sdmmc_write_blocks(written.data(), 64, 128, kTimeoutMs));
    const uint64_t after_write = kovi_test::now_ns();
    std::vector<uint8_t> read(written.size());
    ASSERT_TRUE(kovi_hal_sdmmc_read_blocks(read.data(), 64, 128, kTimeoutMs));
    const uint64_t after_read = kovi_test::now_ns();
    EXPECT_EQ(read, written);
    EXPECT_GE(after_write - before, uint64_t{sim_sd_card_transfer_time_us(true, 128)} * 1000);
    EXPECT_GE(after_read - after_write, uint64_t{sim_sd_card_transfer_time_us(false, 128)} * 1000);
    // A count of 0 succeeds at once without a transfer.
    const SimSdCardCounters counters = sim_sd_card_counters();
    EXPECT_TRUE(kovi_hal_sdmmc_read_blocks(read.data(), 0, 0, kTimeoutMs));
    EXPECT_EQ(sim_sd_card_counters().read_transfers, counters.read_transfers);
}

TEST_F(SdmmcTest, RangePastTheLastBlockIsRefusedAndTheCardStaysUp) {
    insert();
    kovi_hal_sdmmc_init(false);
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    std::vector<uint8_t> block(1024);
    EXPECT_TRUE(kovi_hal_sdmmc_read_blocks(block.data(), kBlocks - 1, 1, kTimeoutMs));
    EXPECT_FALSE(kovi_hal_sdmmc_read_blocks(block.data(), kBlocks, 1, kTimeoutMs));
    EXPECT_FALSE(kovi_hal_sdmmc_write_blocks(block.data(), kBlocks - 1, 2, kTimeoutMs));
    EXPECT_FALSE(kovi_hal_sdmmc_read_blocks(block.data(), 0xFFFFFFFF, 2, kTimeoutMs));
    EXPECT_NE(log_text().find("Address out of range"), std::string::npos) << log_text();
    EXPECT_TRUE(kovi_hal_sd_alive());
}

TEST_F(SdmmcTest, FailedTransferTakesTheDriveDownUntilTheNextBringUp) {
    insert();
    kovi_hal_sdmmc_init(false);
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    std::vector<uint8_t> block(512);
    sim_sd_card_fail_after(0);
    EXPECT_EQ(sd_fatfs_driver.disk_read(0, block.data(), 3, 1), RES_ERROR);
    EXPECT_FALSE(kovi_hal_sd_alive());
    EXPECT_NE(
        log_text().find("sdmmc_read_blocks_dma call failed for 1 blocks at 0x00000003"),
        std::string::npos
    ) << log_text();
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
    DWORD count = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);

    sim_sd_card_fail_after(SIZE_MAX);
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), 0);
    EXPECT_EQ(sd_fatfs_driver.disk_write(0, block.data(), 3, 1), RES_OK);
}

TEST_F(SdmmcTest, DriverAnswersTheFileSystemsQuestions) {
    insert();
    kovi_hal_sdmmc_init(false);
    ASSERT_TRUE(kovi_hal_sdmmc_init_card());
    LBA_t sectors = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sectors, kBlocks);
    WORD sector_size = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
    EXPECT_EQ(sector_size, 512);
    DWORD block_size = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_BLOCK_SIZE, &block_size), RES_OK);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);

    const auto written = pattern(4, 3);
    EXPECT_EQ(sd_fatfs_driver.disk_write(1, written.data(), 10, 4), RES_OK);
    std::vector<uint8_t> read(written.size());
    EXPECT_EQ(sd_fatfs_driver.disk_read(1, read.data(), 10, 4), RES_OK);
    EXPECT_EQ(read, written);
    EXPECT_EQ(sd_fatfs_driver.disk_read(0, read.data(), kBlocks - 1, 2), RES_ERROR);
}

} // namespace
