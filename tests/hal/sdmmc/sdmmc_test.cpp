// The SD/MMC host driver on the board's SDMMC1 host and the card in its slot, in virtual time:
// bring-up of each card kind with its log, identity and capacity; transfers through the internal
// DMA, aligned and through the bounce buffer, counted by the card; the range check; block and
// byte addressing; an interrupt taken anywhere in a transfer; data faults, DMA time-outs and a card
// that stops answering or is pulled taking the drive down until the next bring-up; and what the
// file system sees through the disk driver.

#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/sdmmc_host.h>

#include "sd_fatfs_driver.h"
#include "sdmmc.h"

#include <core.h>
#include <hal_board.h>
#include <kernel_test.h>
#include <runtime_fixture.h>
#include <sd_card.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The caller's limit for most transfers. At 10 s it is far past the card's 250 ms data timer, so a
// transfer that fails under this limit fails on the host's own error, not on the limit running
// out.
constexpr uint32_t kTimeoutMs = 10000;
// One block on every card kind here, and the sector size the file system is told.
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kMiB = 1024 * 1024;

// Transfer buffers live in the program's static data, which the host's DMA reaches through the
// bus matrix; 4-byte aligned, with room for an offset.
alignas(4) uint8_t io_buffer[16 * kBlockSize + 8];
// The expected data: either what a test wrote to the card directly, or what it read back from the
// card behind the driver's back. io_buffer is compared against it.
alignas(4) uint8_t check_buffer[16 * kBlockSize];

// Each byte depends on the block's number, its position in the block and a seed, cut to 8 bits.
// For example, block 100, byte 0, seed 0 gives 2900 mod 256 = 0x54, and seed 1 gives 0x55.
uint8_t pattern_byte(uint32_t block, size_t at, uint8_t seed) {
    return static_cast<uint8_t>(seed ^ (block * 29 + at * 13));
}

// Blocks are numbered from first_block, so a block's content depends on its address on the card.
// Data that lands on the wrong block fails the comparison even if its bytes are right.
void fill_pattern(uint8_t* data, uint32_t first_block, uint32_t blocks, uint8_t seed) {
    for (uint32_t b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < kBlockSize; ++i) {
            data[b * kBlockSize + i] = pattern_byte(first_block + b, i, seed);
        }
    }
}

// Starts from the default identity, so cases differ only in kind, capacity flag and UHS grade. The
// other fields (manufacturer, names, serial, date) are what kovi_hal_sdmmc_get_card_info is
// checked against.
SimSdCardIdentity card(SimSdCardKind kind, bool high_capacity, uint8_t uhs_speed_grade = 0) {
    SimSdCardIdentity identity = sim_sd_card_default_identity();
    identity.kind = kind;
    identity.high_capacity = high_capacity;
    identity.uhs_speed_grade = uhs_speed_grade;
    return identity;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SdmmcTest : public ::testing::Test {
  protected:
    // The early HAL set-up comes first. The log level is remembered, then raised to debug, so
    // lines from the driver at every level reach log_.
    void SetUp() override {
        kovi_hal_cortex_init_early();
        kovi_hal_clock_init_early();
        kovi_hal_clock_init();
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        previous_level_ = kovi_log_get_level();
        kovi_log_set_level(KoviLogLevelDebug);
    }
    // The card leaves the slot before its image file is deleted.
    void TearDown() override {
        kovi_log_set_level(previous_level_);
        sim_sd_card_remove();
        if (!image_.empty()) {
            unlink(image_.c_str());
        }
        // Back to the harness's tick on the reset clock for the tests that follow.
        kovi_hal_clock_init_early();
        // SysTick's interrupt enable is set on top of the control value the clock set-up leaves.
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }

    /// A sparse image of `bytes` in the slot, its first blocks holding the pattern of seed 0.
    void insert(const SimSdCardIdentity& identity, uint64_t bytes = 64 * kMiB) {
        // The image file is created on the first insert of a test and reused by later ones. It is
        // deleted in TearDown.
        if (image_.empty()) {
            char name[] = "/tmp/sdmmc_test_XXXXXX";
            const int fd = mkstemp(name);
            ASSERT_GE(fd, 0);
            close(fd);
            image_ = name;
        }
        // Truncating to zero first drops every block an earlier case wrote. The second truncate
        // extends the file with zeros without allocating them, so a large card costs no disk
        // space.
        ASSERT_EQ(truncate(image_.c_str(), 0), 0);
        ASSERT_EQ(truncate(image_.c_str(), static_cast<off_t>(bytes)), 0);
        ASSERT_TRUE(sim_sd_card_insert(image_.c_str(), identity)) << sim_sd_card_last_error();
        // Blocks 0 to 15 get the seed-0 pattern, written straight into the image and not through
        // the host. This overwrites check_buffer, so tests fill it after any insert.
        fill_pattern(check_buffer, 0, 16, 0);
        ASSERT_TRUE(sim_sd_card_write(0, 16, check_buffer));
    }

    /// A card brought up and alive.
    void bring_up(const SimSdCardIdentity& identity, uint64_t bytes = 64 * kMiB) {
        // The host is set up with false; only the kernel test passes true. The card is then
        // brought up, and the whole log is printed if that fails.
        insert(identity, bytes);
        kovi_hal_sdmmc_init(false);
        ASSERT_TRUE(kovi_hal_sdmmc_init_card()) << log_.text();
        ASSERT_TRUE(kovi_hal_sd_alive());
    }

    // The simulated board. It is built before SetUp runs, so the HAL calls there reach it.
    hal_test::HalBoard hal_;
    // Captures everything the log prints during the test; tests search its text from an offset
    // taken before each step.
    core_test::LogCapture log_;
    // Path of this test's image file, empty until the first insert.
    std::string image_;
    KoviLogLevel previous_level_ = KoviLogLevelInfo;
};

// Checks that a host set-up after a good bring-up leaves the driver not alive and the file-system
// drive not ready, while the card stays in the slot.
TEST_F(SdmmcTest, InitLogsAndLeavesTheCardDown) {
    bring_up(sim_sd_card_default_identity());
    kovi_hal_sdmmc_init(false);
    EXPECT_FALSE(kovi_hal_sd_alive());
    EXPECT_TRUE(contains(log_.text(), "[KoviHalSDMMC] \x1b[0mInit OK")) << log_.text();
    // With the card down, the disk status reports STA_NOINIT and the sector-count query reports
    // RES_NOTRDY instead of a number.
    EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
    DWORD count = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);
    // Initialising the drive leaves the card to the storage service.
    EXPECT_EQ(sd_fatfs_driver.disk_initialize(0), 0);
    EXPECT_FALSE(kovi_hal_sd_alive());
}

// Capacity comes from what the card announces, not from the file size. Two examples: SDHC of 64
// MiB + 4096 reports 131072 blocks, and SD 1.x of 3 MiB + 1 KiB reports 6144. The high-capacity
// eMMC counts every block: (64 MiB + 1024) / 512 = 131074.
TEST_F(SdmmcTest, BringUpOfEachCardKind) {
    struct Case {
        const char* name;
        SimSdCardIdentity identity;
        uint64_t image_bytes;
        KoviHalSdType type;
        KoviHalSdVersion version;
        KoviHalSdSpeed speed;
        uint32_t blocks;
        uint32_t bus_divider; // 20 MHz for SD cards, 40 MHz for a high-speed eMMC
        std::vector<const char*> log_lines;
    };
    // The driver tries an eMMC first. An SD card fails that attempt with these three lines before
    // the SD path starts, so every SD case expects them ahead of its own. The eMMC cases do not.
    const std::vector<const char*> sd_after_mmc = {
        "sdmmc_mmc_power_on failed with error 0x10000000",
        "sdmmc_init_mmc failed",
        "MMC init failed, trying SD card",
    };
    // Takes the list by value and puts the eMMC failure lines in front of it.
    auto with = [&](std::vector<const char*> lines) {
        lines.insert(lines.begin(), sd_after_mmc.begin(), sd_after_mmc.end());
        return lines;
    };
    const Case cases[] = {
        {"SDHC",
         card(SimSdCardKind::sd_v2, true),
         64 * kMiB + 4096,
         KoviHalSdTypeHCXC,
         KoviHalSdVersion2,
         KoviHalSdSpeedHigh,
         64 * kMiB / kBlockSize,
         4,
         with({"Response to CMD8, assume SD card v2.x"})},
        {"SDHC with a UHS speed grade",
         card(SimSdCardKind::sd_v2, true, 3),
         64 * kMiB,
         KoviHalSdTypeHCXC,
         KoviHalSdVersion2,
         KoviHalSdSpeedUltraHigh,
         64 * kMiB / kBlockSize,
         4,
         with({"Response to CMD8, assume SD card v2.x"})},
        {"SDSC of 1 GiB",
         card(SimSdCardKind::sd_v2, false),
         1024 * kMiB,
         KoviHalSdTypeSC,
         KoviHalSdVersion2,
         KoviHalSdSpeedNormal,
         1024 * kMiB / kBlockSize,
         4,
         with({"Response to CMD8, assume SD card v2.x"})},
        {"SD 1.x of 3 MiB + 1 KiB",
         card(SimSdCardKind::sd_v1, false),
         3 * kMiB + 1024,
         KoviHalSdTypeSC,
         KoviHalSdVersion1,
         KoviHalSdSpeedNormal,
         3 * kMiB / kBlockSize,
         4,
         with({"No response to CMD8, assume SD card v1.x"})},
        {"high-capacity eMMC",
         card(SimSdCardKind::mmc, true),
         64 * kMiB + 1024,
         KoviHalSdTypeMMCHighCapacity,
         KoviHalSdVersion1,
         KoviHalSdSpeedNormal,
         (64 * kMiB + 1024) / kBlockSize,
         2,
         {"Found high capacity MMC"}},
        {"low-capacity eMMC",
         card(SimSdCardKind::mmc, false),
         16 * kMiB,
         KoviHalSdTypeMMCLowCapacity,
         KoviHalSdVersion1,
         KoviHalSdSpeedNormal,
         16 * kMiB / kBlockSize,
         2,
         {"Found low capacity MMC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every bring_up appends to the same capture, so only the text after this offset belongs
        // to the case.
        const size_t log_start = log_.text().size();
        bring_up(c.identity, c.image_bytes);
        const std::string log = log_.text().substr(log_start);
        // The lines must appear in the listed order. A missing line is reported and the search
        // goes on from the last line found, so one miss does not make all later lines fail.
        size_t at = 0;
        for (const char* line : c.log_lines) {
            const size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in order in\n" << log;
            at = found == std::string::npos ? at : found;
        }
        // The failed eMMC attempt must not end the bring-up of an SD card.
        EXPECT_FALSE(contains(log, "SD card init failed")) << log;

        KoviHalSdInfo info{};
        EXPECT_TRUE(kovi_hal_sdmmc_get_card_info(&info));
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.logical_block_count, c.blocks);
        EXPECT_EQ(info.logical_block_size, kBlockSize);
        const SimSdCardIdentity& id = c.identity;
        const bool mmc = id.kind == SimSdCardKind::mmc;
        EXPECT_EQ(info.manufacturer_id, id.manufacturer_id);
        // An eMMC's OEM id is a single byte.
        EXPECT_EQ(std::string(info.oem_id), mmc ? std::string(1, id.oem_id[0]) : id.oem_id);
        EXPECT_STREQ(info.product_name, id.product_name);
        EXPECT_EQ(info.product_revision_major, id.product_revision_major);
        EXPECT_EQ(info.product_revision_minor, id.product_revision_minor);
        EXPECT_EQ(info.product_serial_number, id.product_serial_number);
        EXPECT_EQ(info.manufacturing_month, id.manufacturing_month);
        EXPECT_EQ(info.manufacturing_year, id.manufacturing_year);
        // After bring-up, every kind has a 4-bit bus. The clock divider is 4 for the SD kinds and
        // 2 for the eMMC kinds.
        EXPECT_EQ(SDMMC1->CLKCR & SDMMC_CLKCR_CLKDIV_Msk, c.bus_divider);
        EXPECT_EQ(SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS_Msk, SDMMC_CLKCR_WIDBUS_4);
    }
}

// With the slot empty, each step fails in turn. After the eMMC try, the SD path takes the missing
// CMD8 answer for a v1 card and only fails at its power-on. Each step logs error 0x10000000.
TEST_F(SdmmcTest, BringUpWithoutACardFailsWithEachStepsError) {
    kovi_hal_sdmmc_init(false);
    EXPECT_FALSE(kovi_hal_sdmmc_init_card());
    EXPECT_FALSE(kovi_hal_sd_alive());
    const std::string log = log_.text();
    size_t at = 0;
    for (const char* line : {
             "sdmmc_mmc_power_on failed with error 0x10000000",
             "sdmmc_init_mmc failed",
             "MMC init failed, trying SD card",
             "No response to CMD8, assume SD card v1.x",
             "sdmmc_power_on failed with error 0x10000000",
             "SD card init failed",
         }) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << log;
        at = found == std::string::npos ? at : found;
    }
    KoviHalSdInfo info{};
    // With no card, the block count reads as zero.
    kovi_hal_sdmmc_get_card_info(&info);
    EXPECT_EQ(info.logical_block_count, 0u);
}

// Counts, on the card's side, the commands each transfer takes. An aligned buffer moves 8 blocks
// in one command. A buffer 2 bytes past a 4-byte boundary takes one command per block, 8 in all.
TEST_F(SdmmcTest, AlignedBuffersMoveInOneTransferUnalignedOnesBlockByBlock) {
    struct Case {
        const char* name;
        bool write;
        size_t offset; // of the buffer from a 4-byte boundary
        uint64_t transfers;
    };
    const Case cases[] = {
        {"read, aligned", false, 0, 1},
        {"read, buffer ending in 2", false, 2, 8},
        {"write, aligned", true, 0, 1},
        {"write, buffer ending in 2", true, 2, 8},
    };
    bring_up(sim_sd_card_default_identity());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A block number other than 0, so data sent to the wrong address shows up in the
        // comparison.
        constexpr uint32_t kFirst = 100;
        uint8_t* const buffer = io_buffer + c.offset;
        const SimSdCardCounters before = sim_sd_card_counters();
        if (c.write) {
            // Seeds follow the offset: writes use 1 and 3, reads 7 and 9. No case finds data left
            // by an earlier one, nor insert's seed 0.
            fill_pattern(buffer, kFirst, 8, static_cast<uint8_t>(c.offset + 1));
            ASSERT_TRUE(kovi_hal_sdmmc_write_blocks(buffer, kFirst, 8, kTimeoutMs));
        } else {
            fill_pattern(check_buffer, kFirst, 8, static_cast<uint8_t>(c.offset + 7));
            ASSERT_TRUE(sim_sd_card_write(kFirst, 8, check_buffer));
            // Zeroed first, so a read that moves nothing cannot pass the comparison.
            std::memset(buffer, 0, 8 * kBlockSize);
            ASSERT_TRUE(kovi_hal_sdmmc_read_blocks(buffer, kFirst, 8, kTimeoutMs));
        }
        // The counters add up over the whole test, so each case checks only the difference from
        // before.
        const SimSdCardCounters after = sim_sd_card_counters();
        // The card's own view: how many commands moved how many blocks.
        if (c.write) {
            EXPECT_EQ(after.write_transfers - before.write_transfers, c.transfers);
            EXPECT_EQ(after.write_blocks - before.write_blocks, 8u);
            // For a write, check_buffer is read from the card, so the comparison below checks what
            // actually landed.
            ASSERT_TRUE(sim_sd_card_read(kFirst, 8, check_buffer));
        } else {
            EXPECT_EQ(after.read_transfers - before.read_transfers, c.transfers);
            EXPECT_EQ(after.read_blocks - before.read_blocks, 8u);
        }
        EXPECT_EQ(std::memcmp(buffer, check_buffer, 8 * kBlockSize), 0);
        EXPECT_TRUE(kovi_hal_sd_alive());
    }
}

// A higher-priority interrupt that keeps the processor for kAwayUs, taken at each of a sweep of
// moments across an unaligned read (one command per block): wherever it lands, between a
// command's write and the driver's look at its response included, the read completes and the
// data is the card's.
void keep_the_processor(void*) {
    // Busy-waits 300 us inside the handler. Lower-priority interrupts, the driver's among them,
    // wait until it returns.
    constexpr uint32_t kAwayUs = 300;
    kovi_hal_cortex_delay_us(kAwayUs);
}

// Sweeps, in 5 us steps of virtual time, the moment at which a stalling interrupt arrives. Up to
// 301 reads run, each checked for success and data, until a read finishes before its moment.
TEST_F(SdmmcTest, AnInterruptTakenAnywhereInAnUnalignedReadLosesNoResponse) {
    // Must be the NVIC line of the interrupt id whose handler is set below, so setting it pending
    // runs keep_the_processor.
    constexpr uint32_t kRccLine = 9;
    constexpr uint32_t kFirst = 200;
    constexpr uint32_t kBlocks = 3;
    constexpr uint64_t kStepNs = 5000;
    constexpr uint64_t kSweepNs = 1500000;
    bring_up(sim_sd_card_default_identity());
    fill_pattern(check_buffer, kFirst, kBlocks, 0x5A);
    ASSERT_TRUE(sim_sd_card_write(kFirst, kBlocks, check_buffer));
    // At the highest priority, the handler pre-empts the driver's own interrupt handling as well
    // as its thread code.
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdRcc, KoviHalInterruptPriorityHighest, keep_the_processor, nullptr
    );
    for (uint64_t at = 0; at <= kSweepNs; at += kStepNs) {
        SCOPED_TRACE(at);
        uint8_t* const buffer = io_buffer + 2;
        std::memset(buffer, 0, kBlocks * kBlockSize);
        // In virtual time, `at` ns after the read starts, the line is made pending.
        const sim::EventId away = sim::schedule_after(at, [] { kovi_nvic_set_pending(kRccLine); });
        ASSERT_TRUE(kovi_hal_sdmmc_read_blocks(buffer, kFirst, kBlocks, kTimeoutMs)) << log_.text();
        ASSERT_EQ(std::memcmp(buffer, check_buffer, kBlocks * kBlockSize), 0);
        // cancel succeeds only for an event that has not run yet.
        if (sim::cancel(away)) {
            break; // the read ended before this moment: the sweep has covered all of it
        }
    }
    // The handler is cleared so the line no longer stalls the processor in later tests.
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdRcc, KoviHalInterruptPriorityHighest, nullptr, nullptr
    );
}

// Each case goes through both read and write with the same expectation. Every refusal must log the
// range error and must not reach the card. A zero count at last + 1 is allowed and moves nothing.
TEST_F(SdmmcTest, RangeEndsAtTheLastBlockAndARefusalKeepsTheCardAlive) {
    bring_up(sim_sd_card_default_identity());
    KoviHalSdInfo info{};
    kovi_hal_sdmmc_get_card_info(&info);
    const uint32_t last = info.logical_block_count - 1;
    struct Case {
        uint32_t address;
        uint32_t count;
        bool allowed;
    };
    const Case cases[] = {
        {last, 1, true},
        {last - 1, 2, true},
        {last + 1, 1, false},
        {last, 2, false},
        {0xFFFFFFFF, 2, false}, // wraps in 32 bits
        {last + 1, 0, true},    // nothing to move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " + " << c.count);
        const size_t log_start = log_.text().size();
        const SimSdCardCounters before = sim_sd_card_counters();
        EXPECT_EQ(kovi_hal_sdmmc_read_blocks(io_buffer, c.address, c.count, kTimeoutMs), c.allowed);
        EXPECT_EQ(
            kovi_hal_sdmmc_write_blocks(io_buffer, c.address, c.count, kTimeoutMs), c.allowed
        );
        const std::string log = log_.text().substr(log_start);
        EXPECT_EQ(contains(log, "Address out of range"), !c.allowed) << log;
        // Neither a refused request nor an empty one sends a command to the card.
        if (!c.allowed || c.count == 0) {
            EXPECT_EQ(sim_sd_card_counters().read_transfers, before.read_transfers);
            EXPECT_EQ(sim_sd_card_counters().write_transfers, before.write_transfers);
        }
        // A refusal is not a card fault; the drive stays up.
        EXPECT_TRUE(kovi_hal_sd_alive());
    }
}

TEST_F(SdmmcTest, HighCapacityCardsAreAddressedByBlockStandardOnesByByte) {
    struct Case {
        const char* name;
        SimSdCardIdentity identity;
    };
    const Case cases[] = {
        {"SDHC", card(SimSdCardKind::sd_v2, true)},
        {"SDSC", card(SimSdCardKind::sd_v2, false)},
        {"high-capacity eMMC", card(SimSdCardKind::mmc, true)},
        {"low-capacity eMMC", card(SimSdCardKind::mmc, false)},
    };
    // A block number that is neither a multiple of 512 nor within the first 1/512 of the card:
    // a byte address sent to a block-addressed card, or a block number to a byte-addressed one,
    // reaches another block or is refused.
    constexpr uint32_t kBlock = 1001;
    // For a 64 MiB image, 1001 × 512 = 512512 is past the card's 131072 blocks. Read as a byte
    // address, 1001 falls inside block 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each card kind gets a fresh, truncated image.
        bring_up(c.identity);
        fill_pattern(io_buffer, kBlock, 2, 0x5A);
        // Two blocks written through the host are read straight from the image, then one is read
        // back through the host. This covers both directions and both a single block and several.
        ASSERT_TRUE(kovi_hal_sdmmc_write_blocks(io_buffer, kBlock, 2, kTimeoutMs)) << log_.text();
        ASSERT_TRUE(sim_sd_card_read(kBlock, 2, check_buffer));
        EXPECT_EQ(std::memcmp(io_buffer, check_buffer, 2 * kBlockSize), 0);
        std::memset(io_buffer, 0, 2 * kBlockSize);
        ASSERT_TRUE(kovi_hal_sdmmc_read_blocks(io_buffer, kBlock, 1, kTimeoutMs));
        EXPECT_EQ(std::memcmp(io_buffer, check_buffer, kBlockSize), 0);
    }
}

// Each fault fails the transfer and takes the drive down. Only kovi_hal_sdmmc_init_card brings it
// back; the host is not set up again. Then a 16-block read through the file-system driver must
// match the card.
TEST_F(SdmmcTest, AFailedTransferTakesTheDriveDownUntilTheNextBringUp) {
    struct Case {
        const char* name;
        bool write;
        uint32_t count;
        sim::SdDataResult fault;
        uint32_t timeout_ms;
        const char* log_line;
    };
    const Case cases[] = {
        // The card sends nothing: the caller's limit runs out before the data timer (250 ms).
        {"DMA time-out",
         false,
         4,
         sim::SdDataResult::timeout,
         20,
         "DMA operation timeout for 4 blocks at 0x00000003"},
        {"data time-out",
         false,
         4,
         sim::SdDataResult::timeout,
         kTimeoutMs,
         "DMA operation error 0x00000008 for 4 blocks at 0x00000003"},
        {"read CRC error",
         false,
         1,
         sim::SdDataResult::crc_error,
         kTimeoutMs,
         // The stop command that follows the error finds the card back in the Transfer state
         // after its only block, and gets no answer.
         "DMA operation error 0x80000002 for 1 blocks at 0x00000003"},
        {"write CRC error",
         true,
         4,
         sim::SdDataResult::crc_error,
         kTimeoutMs,
         "DMA operation error 0x00000002 for 4 blocks at 0x00000003"},
    };
    // One bring-up for all cases; each case ends by bringing the card up again itself.
    bring_up(sim_sd_card_default_identity());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t log_start = log_.text().size();
        // The fault hits the transfer's second block, or its only one.
        sim_sd_card_fail_block_after(c.count > 1 ? 1 : 0, c.fault);
        // Every transfer starts at block 3, so both log lines end in 0x00000003.
        const bool done = c.write ? kovi_hal_sdmmc_write_blocks(io_buffer, 3, c.count, c.timeout_ms)
                                  : kovi_hal_sdmmc_read_blocks(io_buffer, 3, c.count, c.timeout_ms);
        EXPECT_FALSE(done);
        const std::string log = log_.text().substr(log_start);
        EXPECT_TRUE(contains(log, c.log_line)) << log;
        // Besides the line for the DMA fault, the driver logs the failing call with its count and
        // address.
        EXPECT_TRUE(contains(
            log,
            std::string(c.write ? "sdmmc_write_blocks_dma" : "sdmmc_read_blocks_dma") +
                " call failed for " + std::to_string(c.count) + " blocks at 0x00000003"
        )) << log;
        // The drive is down both for the driver and for the file system: not initialised, and no
        // sector count.
        EXPECT_FALSE(kovi_hal_sd_alive());
        EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
        DWORD count = 0;
        EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);

        // Only a new bring-up brings the drive back, and the card works again.
        ASSERT_TRUE(kovi_hal_sdmmc_init_card()) << log_.text();
        EXPECT_EQ(sd_fatfs_driver.disk_status(0), 0);
        EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
        // Blocks 0 to 15 come through the file-system driver. They are compared with the image as
        // it is now, since a failed write at block 3 may have changed part of it.
        EXPECT_EQ(sd_fatfs_driver.disk_read(0, io_buffer, 0, 16), RES_OK);
        ASSERT_TRUE(sim_sd_card_read(0, 16, check_buffer));
        EXPECT_EQ(std::memcmp(io_buffer, check_buffer, 16 * kBlockSize), 0);
    }
}

// A card that stops answering and a pulled card look the same to the host: both cases log error
// 0x80000000 at the command. The drive is then down for the file system.
TEST_F(SdmmcTest, ACardThatStopsAnsweringOrIsPulledFailsTheCommand) {
    struct Case {
        const char* name;
        bool write;
        void (*fault)();
        const char* command_line;
        const char* call_line;
    };
    // Captureless lambdas, so they convert to the Case's plain function pointer.
    auto stops_answering = [] { sim_sd_card_fail_after(0); };
    auto pulled = [] { sim_sd_card_remove(); };
    const Case cases[] = {
        {"read, card stops answering",
         false,
         stops_answering,
         "SDMMC_CmdReadSingle/MultiBlock failed with error 0x80000000",
         "sdmmc_read_blocks_dma call failed for 1 blocks at 0x00000003"},
        {"write, card stops answering",
         true,
         stops_answering,
         "sdmmc_write_blocks_dma failed with error 0x80000000",
         "sdmmc_write_blocks_dma call failed for 1 blocks at 0x00000003"},
        {"read, card pulled",
         false,
         pulled,
         "SDMMC_CmdReadSingle/MultiBlock failed with error 0x80000000",
         "sdmmc_read_blocks_dma call failed for 1 blocks at 0x00000003"},
        {"write, card pulled",
         true,
         pulled,
         "sdmmc_write_blocks_dma failed with error 0x80000000",
         "sdmmc_write_blocks_dma call failed for 1 blocks at 0x00000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brought up per case, because a pulled card has to be inserted again; insert reuses the
        // image file.
        bring_up(sim_sd_card_default_identity());
        const size_t log_start = log_.text().size();
        c.fault();
        EXPECT_EQ(
            c.write ? sd_fatfs_driver.disk_write(0, io_buffer, 3, 1)
                    : sd_fatfs_driver.disk_read(0, io_buffer, 3, 1),
            RES_ERROR
        );
        const std::string log = log_.text().substr(log_start);
        EXPECT_TRUE(contains(log, c.command_line)) << log;
        EXPECT_TRUE(contains(log, c.call_line)) << log;
        EXPECT_FALSE(kovi_hal_sd_alive());
        EXPECT_EQ(sd_fatfs_driver.disk_status(0), STA_NOINIT);
        // The largest count lets the card answer again for the next case's bring-up.
        sim_sd_card_fail_after(SIZE_MAX);
    }
}

// With the host set up for the kernel, the read waits on an event flag. A card that sends nothing
// fails within the caller's 20 ms, measured in virtual time, and the card's 250 ms data timer
// plays no part.
TEST_F(SdmmcTest, WithTheKernelTheTransferWaitBlocksOnAnEventFlag) {
    struct Case {
        const char* name;
        size_t offset;
        bool fault;
        bool done;
        const char* log_line;
    };
    const Case cases[] = {
        {"aligned", 0, false, true, nullptr},
        {"buffer ending in 2", 2, false, true, nullptr},
        {"card sends nothing", 0, true, false, "DMA operation timeout for 8 blocks at 0x00000020"},
    };
    // Only insert: bring_up would set the host up with false.
    insert(sim_sd_card_default_identity());
    kovi_hal_sdmmc_init(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brought up at the start of each case on the host set up once with true. The failing case
        // needs it, since its fault takes the drive down.
        ASSERT_TRUE(kovi_hal_sdmmc_init_card()) << log_.text();
        const size_t log_start = log_.text().size();
        // Blocks 32 to 39; 32 is the 0x00000020 in the time-out line.
        fill_pattern(check_buffer, 32, 8, 0x33);
        ASSERT_TRUE(sim_sd_card_write(32, 8, check_buffer));
        if (c.fault) {
            sim_sd_card_fail_block_after(0, sim::SdDataResult::timeout);
        }
        const uint64_t start = kovi_test::now_ns();
        EXPECT_EQ(kovi_hal_sdmmc_read_blocks(io_buffer + c.offset, 32, 8, 20), c.done);
        const uint64_t took = kovi_test::now_ns() - start;
        if (c.done) {
            EXPECT_EQ(std::memcmp(io_buffer + c.offset, check_buffer, 8 * kBlockSize), 0);
        } else {
            EXPECT_TRUE(contains(log_.text().substr(log_start), c.log_line)) << log_.text();
            // The caller's 20 ms as 20 ticks (the first one partly gone), not the card's 250 ms
            // data timer.
            EXPECT_GE(took, 19'000'000u);
            EXPECT_LT(took, 30'000'000u);
        }
        EXPECT_EQ(kovi_hal_sd_alive(), c.done);
    }
    // Returns the host to the set-up the other tests use.
    kovi_hal_sdmmc_init(false);
}

// For an 8 MiB card this is 16384 sectors of 512 bytes. Sync is accepted, trim is refused as a
// parameter error, and a read running past the end fails.
TEST_F(SdmmcTest, DriverAnswersTheFileSystemsQuestions) {
    bring_up(sim_sd_card_default_identity(), 8 * kMiB);
    LBA_t sectors = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sectors, 8 * kMiB / kBlockSize);
    WORD sector_size = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
    EXPECT_EQ(sector_size, 512);
    DWORD block_size = 0;
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, GET_BLOCK_SIZE, &block_size), RES_OK);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);

    fill_pattern(io_buffer, 10, 4, 3);
    // Drive number 1 is accepted for both the write and the read-back, which must agree.
    EXPECT_EQ(sd_fatfs_driver.disk_write(1, io_buffer, 10, 4), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.disk_read(1, check_buffer, 10, 4), RES_OK);
    EXPECT_EQ(std::memcmp(io_buffer, check_buffer, 4 * kBlockSize), 0);
    // Starting at sector 16383, two sectors would need sector 16384, which the card does not have.
    EXPECT_EQ(sd_fatfs_driver.disk_read(0, check_buffer, sectors - 1, 2), RES_ERROR);
}

} // namespace
