// The SDMMC1 host model on the SD bus with a card in the slot, driven through its registers:
// commands with each response type and their flags and timing, the interrupt line, block
// transfers by internal DMA and through the FIFO, and the data errors that end a transfer.

#include "sdmmc_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel_test.h"
#include "sd_bus.h"
#include "sd_card.h"
#include "sdmmc_host.h"

namespace {

// Kernel clock handed to the host model through the lambda in host_'s constructor; both divider
// comments below agree with a bus clock of this clock divided by twice the divider: 160 MHz / (2 ×
// 200) = 400 kHz and 160 MHz / (2 × 4) = 20 MHz.
constexpr uint32_t kKernelHz = 160000000;
// The image is 4096 blocks of 512 bytes (2 MiB), and only the first 64 get a pattern in SetUp.
constexpr uint32_t kImageBlocks = 4096;
// Any one of these four flags ends a command, so send() polls until one appears and returns just
// these bits.
constexpr uint32_t kCommandDone =
    SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT | SDMMC_STA_CTIMEOUT | SDMMC_STA_CCRCFAIL;
// Any one of these flags ends the data path, whether the transfer finished or failed.
constexpr uint32_t kDataDone = SDMMC_STA_DATAEND | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT |
                               SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR | SDMMC_STA_IDMATE |
                               SDMMC_STA_DABORT;
constexpr uint32_t kInitDivider = kKernelHz / 800000; // 400 kHz
constexpr uint32_t kFastDivider = 4;                  // 20 MHz

// DMA buffers live in the program's static data, which the bus matrix serves.
alignas(4) uint8_t dma_buffer[16 * 512];

// Pattern byte of a block, truncated to 8 bits, e.g. block 10, offset 97: 130 + 485 = 615, which
// reads as 103.
uint8_t image_byte(uint32_t block, size_t at) {
    return static_cast<uint8_t>(block * 13 + at * 5);
}

class SdmmcHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/sdmmc_host_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Sizes the file to the whole image, so blocks past 63 read as zeros.
        ASSERT_EQ(ftruncate(fd, off_t{kImageBlocks} * 512), 0);
        std::vector<uint8_t> block(512);
        for (uint32_t n = 0; n < 64; ++n) {
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = image_byte(n, i);
            }
            ASSERT_EQ(pwrite(fd, block.data(), block.size(), off_t{n} * 512), 512);
        }
        close(fd);
        image_ = name;
        // The card is given the image path before it goes into the bus slot.
        ASSERT_TRUE(card_.insert(image_.c_str(), sim_sd_card_default_identity()));
        bus_.insert(&card_);
    }
    void TearDown() override {
        card_.remove();
        unlink(image_.c_str());
    }

    // Test clock in nanoseconds scaled to picoseconds, the unit of every timing bound here.
    static uint64_t now_ps() { return kovi_test::now_ns() * 1000; }

    /// Sends a command and waits for its end; answers STAR's command flags and clears them.
    uint32_t send(uint8_t index, uint32_t argument, uint32_t flags = SDMMC_CMDR_WAITRESP_SHORT) {
        SDMMC1->ARGR = argument;
        SDMMC1->CMDR = index | flags | SDMMC_CMDR_CPSMEN;
        uint32_t status = 0;
        while (((status = SDMMC1->STAR) & kCommandDone) == 0) {
        }
        // BUSYD0END is cleared with the command flags so that no flag from a busy-signalling
        // response is left in STAR for the next command.
        SDMMC1->ICR = kCommandDone | SDMMC_STA_BUSYD0END;
        return status & kCommandDone;
    }
    uint32_t wait_data() {
        uint32_t status = 0;
        while (((status = SDMMC1->STAR) & kDataDone) == 0) {
        }
        // Clears every static flag, including any command flags raised during the transfer.
        SDMMC1->ICR = SDMMC_ICR_STATIC_FLAGS;
        return status & kDataDone;
    }

    /// Power on at 400 kHz, identify the SDHC card and select it; then a 4-bit bus at 20 MHz.
    void bring_up() {
        SDMMC1->CLKCR = kInitDivider;
        SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
        ASSERT_EQ(send(0, 0, SDMMC_CMDR_WAITRESP_NONE), SDMMC_STA_CMDSENT);
        ASSERT_EQ(send(8, 0x1AA), SDMMC_STA_CMDREND);
        // ACMD41 is repeated, each time after CMD55, until bit 31 of its response is set; only
        // then does CMD2 follow.
        do {
            ASSERT_EQ(send(55, 0), SDMMC_STA_CMDREND);
            ASSERT_EQ(send(41, 0xC1100000, SDMMC_CMDR_WAITRESP_SHORT_NOCRC), SDMMC_STA_CMDREND);
        } while ((SDMMC1->RESP1R & 0x80000000u) == 0);
        ASSERT_EQ(send(2, 0, SDMMC_CMDR_WAITRESP_LONG), SDMMC_STA_CMDREND);
        ASSERT_EQ(send(3, 0), SDMMC_STA_CMDREND);
        // The card's relative address is the top half of the CMD3 response, and later commands
        // carry it shifted back into the top half of the argument.
        rca_ = SDMMC1->RESP1R >> 16;
        ASSERT_EQ(send(7, rca_ << 16), SDMMC_STA_CMDREND);
        ASSERT_EQ(send(55, rca_ << 16), SDMMC_STA_CMDREND);
        ASSERT_EQ(send(6, 2), SDMMC_STA_CMDREND);
        // Hardware flow control is on for every test after bring-up; one data error case clears it
        // to provoke an overrun.
        SDMMC1->CLKCR = kFastDivider | SDMMC_CLKCR_WIDBUS_4 | SDMMC_CLKCR_HWFC_EN;
    }

    void set_up_data(uint32_t bytes, uint32_t block_size_log2, bool receive, bool dma) {
        // 5,000,000 bus clocks is 250 ms at 20 MHz, far longer than any transfer here, so only a
        // card that sends nothing reaches it.
        SDMMC1->DTIMER = 5000000;
        SDMMC1->DLENR = bytes;
        // The block size field takes log2 of the size: 9 gives 512-byte blocks, 3 gives 8 bytes.
        SDMMC1->DCTRL =
            (block_size_log2 << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (receive ? SDMMC_DCTRL_DTDIR : 0);
        if (dma) {
            SDMMC1->IDMABASER = dma_buffer;
        }
        // Written in both cases so that a DMA enable left by an earlier case does not carry into a
        // FIFO transfer.
        SDMMC1->IDMACTRLR = dma ? SDMMC_IDMACTRLR_IDMAEN : 0;
    }

    std::string image_;
    sim::BusMatrix memory_;
    sim::SdCard card_;
    sim::SdBus bus_{"sd"};
    // Declared after memory_, card_ and bus_ because it takes references to them and members are
    // built in declaration order.
    sim::SdmmcHost host_{
        KOVI_SDMMC1_BASE, KOVI_SDMMC1_IRQ_LINE, bus_, memory_, [] { return kKernelHz; }};
    uint32_t rca_ = 0;
};

struct CommandCase {
    const char* name;
    uint8_t index;
    uint32_t argument;
    uint32_t wait;
    uint32_t flag;
    uint32_t response_command;
    uint32_t response; // RESP1R
    // Each clock at 400 kHz is 2.5 µs, i.e. 2,500,000 ps.
    uint32_t clocks;   // on the bus at 400 kHz, up to the flag
};

TEST_F(SdmmcHostTest, CommandsEndWithTheFlagOfTheirResponseAfterTheirBusTime) {
    // 48 clocks of command, 8 after it; with a response 2 clocks, its 48 (136 long) more.
    const std::vector<CommandCase> cases = {
        {"no response expected", 0, 0, SDMMC_CMDR_WAITRESP_NONE, SDMMC_STA_CMDSENT, 0, 0, 56},
        {"R7 with its CRC", 8, 0x1AA, SDMMC_CMDR_WAITRESP_SHORT, SDMMC_STA_CMDREND, 8, 0x1AA, 106},
        {"R1 of CMD55", 55, 0, SDMMC_CMDR_WAITRESP_SHORT, SDMMC_STA_CMDREND, 55, 0x120, 106},
        {"R3 read without CRC",
         41,
         0x40FF8000,
         SDMMC_CMDR_WAITRESP_SHORT_NOCRC,
         SDMMC_STA_CMDREND,
         0x3F,
         0x00FF8000,
         106},
        {"R3 checked for a CRC it lacks",
         41,
         0x40FF8000,
         SDMMC_CMDR_WAITRESP_SHORT,
         SDMMC_STA_CCRCFAIL,
         0x3F,
         0x00FF8000,
         106},
        {"no response: time-out", 17, 0, SDMMC_CMDR_WAITRESP_SHORT, SDMMC_STA_CTIMEOUT, 0, 0, 56},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        host_.reset(sim::ResetKind::system);
        SDMMC1->CLKCR = kInitDivider;
        SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
        send(0, 0, SDMMC_CMDR_WAITRESP_NONE);
        // ACMD41 is only taken after CMD8 and a CMD55, so those go first for that case alone.
        if (c.index == 41) {
            send(8, 0x1AA);
            send(55, 0);
        }
        vTaskDelay(1);
        const uint64_t start = now_ps();
        EXPECT_EQ(send(c.index, c.argument, c.wait), c.flag);
        const uint64_t elapsed = now_ps() - start;
        // Lower bound from the bus alone, e.g. 106 clocks × 2.5 µs = 265 µs for a short response.
        EXPECT_GE(elapsed, c.clocks * 2'500'000ull);
        // Polling costs a microsecond a read on the 4 MHz core.
        EXPECT_LT(elapsed, c.clocks * 2'500'000ull + 5'000'000) << "seen within 5 us";
        // Responses are checked even on a CRC failure, which shows the model stores a response
        // whose CRC fails.
        if (c.flag != SDMMC_STA_CMDSENT && c.flag != SDMMC_STA_CTIMEOUT) {
            EXPECT_EQ(SDMMC1->RESPCMDR, c.response_command);
            EXPECT_EQ(SDMMC1->RESP1R, c.response);
        }
    }
}

TEST_F(SdmmcHostTest, LongResponsesFillTheFourResponseRegisters) {
    SDMMC1->CLKCR = kInitDivider;
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
    send(0, 0, SDMMC_CMDR_WAITRESP_NONE);
    send(8, 0x1AA);
    do {
        send(55, 0);
        send(41, 0xC1100000, SDMMC_CMDR_WAITRESP_SHORT_NOCRC);
    } while ((SDMMC1->RESP1R & 0x80000000u) == 0);
    ASSERT_EQ(send(2, 0, SDMMC_CMDR_WAITRESP_LONG), SDMMC_STA_CMDREND);
    const SimSdCardIdentity identity = sim_sd_card_default_identity();
    // The top byte of RESP1R is the first byte of the long response.
    EXPECT_EQ(SDMMC1->RESP1R >> 24, identity.manufacturer_id);
    // The serial number is bits 55..24: the low 24 bits of RESP3R and the top byte of RESP4R.
    EXPECT_EQ(
        (SDMMC1->RESP3R & 0xFFFFFF) << 8 | SDMMC1->RESP4R >> 24, identity.product_serial_number
    );
    EXPECT_EQ(SDMMC1->RESP4R & 1u, 0u) << "bit 0 of the register reads 0";
    // The second CMD2 gets no response, so its flag is the time-out.
    EXPECT_EQ(send(2, 0, SDMMC_CMDR_WAITRESP_LONG), SDMMC_STA_CTIMEOUT) << "identified already";
}

TEST_F(SdmmcHostTest, TheInterruptLineFollowsTheMaskedFlags) {
    SDMMC1->CLKCR = kInitDivider;
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
    SDMMC1->MASKR = SDMMC_STA_CMDSENT;
    SDMMC1->ARGR = 0;
    SDMMC1->CMDR = 0 | SDMMC_CMDR_CPSMEN;
    // Just after CPSMEN the command is still on the bus: the state machine is active and the line
    // stays low.
    EXPECT_FALSE(host_.irq().asserted());
    EXPECT_NE(SDMMC1->STAR & SDMMC_STA_CPSMACT, 0u);
    while ((SDMMC1->STAR & SDMMC_STA_CMDSENT) == 0) {
    }
    EXPECT_TRUE(host_.irq().asserted());
    // The line is recomputed from STAR and MASKR on each change: masking drops it, unmasking
    // raises it again while the flag is still set, and ICR clears it.
    SDMMC1->MASKR = 0;
    EXPECT_FALSE(host_.irq().asserted());
    SDMMC1->MASKR = SDMMC_STA_CMDSENT;
    EXPECT_TRUE(host_.irq().asserted());
    SDMMC1->ICR = SDMMC_STA_CMDSENT;
    EXPECT_FALSE(host_.irq().asserted());
    EXPECT_EQ(SDMMC1->STAR & SDMMC_STA_CPSMACT, 0u);
}

TEST_F(SdmmcHostTest, AMultipleBlockReadMovesEveryBlockIntoMemoryAtTheBusRate) {
    bring_up();
    // Zeroing first means a byte that was never moved cannot match the pattern by chance.
    std::fill(std::begin(dma_buffer), std::end(dma_buffer), 0);
    set_up_data(8 * 512, 9, true, true);
    const uint64_t start = now_ps();
    ASSERT_EQ(send(18, 10, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND);
    EXPECT_EQ(wait_data(), SDMMC_STA_DATAEND);
    const uint64_t elapsed = now_ps() - start;
    // CMDSTOP ends the open multiple block read after DATAEND.
    EXPECT_EQ(send(12, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDSTOP), SDMMC_STA_CMDREND);
    for (uint32_t n = 0; n < 8; ++n) {
        // Samples offsets 0, 97, …, 485 of each block, read from blocks 10 to 17 of the image.
        for (size_t i = 0; i < 512; i += 97) {
            ASSERT_EQ(dma_buffer[n * 512 + i], image_byte(10 + n, i)) << n << ", " << i;
        }
    }
    EXPECT_EQ(card_.counters().read_transfers, 1u);
    EXPECT_EQ(card_.counters().read_blocks, 8u);
    // Each block: 2 clocks, start bit, 1024 nibbles, 16 CRC clocks, end bit at 20 MHz (50 ns),
    // after the command (106 clocks) and the card's access time.
    const uint64_t bus_time = (106 + 8 * 1044) * 50'000ull + sim::SdCard::kReadAccessTime;
    EXPECT_GE(elapsed, bus_time);
    EXPECT_LT(elapsed, bus_time + 5'000'000);
    // The data counter counts down to zero once every requested byte has moved.
    EXPECT_EQ(SDMMC1->DCNTR, 0u);
}

TEST_F(SdmmcHostTest, WrittenBlocksComeFromMemoryAndReachTheCard) {
    bring_up();
    for (size_t i = 0; i < 2 * 512; ++i) {
        dma_buffer[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    set_up_data(2 * 512, 9, false, true);
    // Block 100 lies past the patterned blocks and starts as zeros, so matching data can only come
    // from this write.
    ASSERT_EQ(send(25, 100, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND);
    EXPECT_EQ(wait_data(), SDMMC_STA_DATAEND);
    EXPECT_EQ(send(12, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDSTOP), SDMMC_STA_CMDREND);
    vTaskDelay(1);
    std::array<uint8_t, 1024> written{};
    // Reads the card directly, not through the host, to see what it stored.
    ASSERT_TRUE(card_.read(100, 2, written.data()));
    EXPECT_TRUE(std::equal(written.begin(), written.end(), dma_buffer));
    EXPECT_EQ(card_.counters().write_blocks, 2u);
}

TEST_F(SdmmcHostTest, SmallRegistersAreReadThroughTheFifo) {
    bring_up();
    set_up_data(8, 3, true, false);
    // CMD55 makes the next command, 51, an application command.
    ASSERT_EQ(send(55, rca_ << 16), SDMMC_STA_CMDREND);
    ASSERT_EQ(send(51, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND);
    EXPECT_EQ(wait_data(), SDMMC_STA_DATAEND);
    // After DATAEND the eight bytes wait in the FIFO, and two 32-bit reads drain them.
    EXPECT_NE(SDMMC1->STAR & SDMMC_STA_RXFIFOE, SDMMC_STA_RXFIFOE);
    const uint32_t first = SDMMC1->FIFOR;
    const uint32_t second = SDMMC1->FIFOR;
    EXPECT_EQ(SDMMC1->STAR & SDMMC_STA_RXFIFOE, SDMMC_STA_RXFIFOE);
    // SCR bytes 0..3 arrive as one little-endian word: structure 0 and version 2, security 3
    // and the 1- and 4-bit buses, the version 3 bit.
    EXPECT_EQ(first, 0x00'80'35'02u);
    EXPECT_EQ(second, 0u);
}

struct DataErrorCase {
    const char* name;
    // Runs after set_up_data and before the command, so it can override registers set there, such
    // as CLKCR or IDMABASER.
    std::function<void(SdmmcHostTest&)> arrange;
    uint8_t command;
    uint32_t bytes;
    uint32_t block_size_log2;
    bool dma;
    uint32_t flag;
};

TEST_F(SdmmcHostTest, DataErrorsEndTheTransferWithTheirFlag) {
    const std::vector<DataErrorCase> cases = {
        {"CRC error",
         [](auto&) { sim_sd_card_fail_block_after(1, sim::SdDataResult::crc_error); },
         18,
         4 * 512,
         9,
         true,
         SDMMC_STA_DCRCFAIL},
        {"nothing sent",
         [](auto&) { sim_sd_card_fail_block_after(0, sim::SdDataResult::timeout); },
         17,
         512,
         9,
         true,
         SDMMC_STA_DTIMEOUT},
        {"write refused",
         [](auto&) { sim_sd_card_fail_block_after(0, sim::SdDataResult::crc_error); },
         24,
         512,
         9,
         true,
         SDMMC_STA_DCRCFAIL},
        {"FIFO overrun without flow control",
         [](auto&) { SDMMC1->CLKCR = kFastDivider | SDMMC_CLKCR_WIDBUS_4; },
         17,
         512,
         9,
         false,
         SDMMC_STA_RXOVERR},
        {"FIFO empty on a write", [](auto&) {}, 24, 512, 9, false, SDMMC_STA_TXUNDERR},
        {"DMA outside memory",
         [](auto&) { SDMMC1->IDMABASER = uintptr_t{0x10}; },
         17,
         512,
         9,
         true,
         SDMMC_STA_IDMATE},
    };
    for (const DataErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        host_.reset(sim::ResetKind::system);
        // Both host and card are reset each case so that state left by a failed transfer does not
        // reach the next one.
        card_.reset(sim::ResetKind::power_on);
        bring_up();
        // Commands 17 and 18 read, 24 writes, so the direction follows from the command number.
        set_up_data(c.bytes, c.block_size_log2, c.command < 24, c.dma);
        c.arrange(*this);
        ASSERT_EQ(
            send(c.command, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND
        );
        EXPECT_EQ(wait_data(), c.flag);
        EXPECT_EQ(SDMMC1->STAR & SDMMC_STA_DPSMACT, 0u);
        // Flushes whatever the failed transfer left in the FIFO.
        SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
        // Its result is not checked: it only returns the card to idle transfer for the next case.
        send(12, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDSTOP);
        vTaskDelay(1);
    }
}

TEST_F(SdmmcHostTest, ADataTimeOutComesAfterTheDataTimerInBusClocks) {
    bring_up();
    set_up_data(512, 9, true, true);
    // 20,000 clocks × 50 ns = 1 ms, so the bounds below allow 990 µs to 1.002 ms.
    SDMMC1->DTIMER = 20000; // 1 ms at 20 MHz
    sim_sd_card_fail_block_after(0, sim::SdDataResult::timeout);
    ASSERT_EQ(send(17, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND);
    const uint64_t start = now_ps();
    EXPECT_EQ(wait_data(), SDMMC_STA_DTIMEOUT);
    const uint64_t elapsed = now_ps() - start;
    EXPECT_GE(elapsed, 990'000'000u);
    EXPECT_LE(elapsed, 1'002'000'000u);
}

TEST_F(SdmmcHostTest, AStopCommandAbortsARunningTransfer) {
    bring_up();
    set_up_data(16 * 512, 9, true, true);
    ASSERT_EQ(send(18, 0, SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDTRANS), SDMMC_STA_CMDREND);
    // The data path is still busy right after the read command's response, so the stop lands
    // mid-transfer.
    EXPECT_NE(SDMMC1->STAR & SDMMC_STA_DPSMACT, 0u);
    SDMMC1->ARGR = 0;
    // Written directly instead of through send() so that wait_data() sees the abort flag before
    // any command flag is cleared.
    SDMMC1->CMDR = 12 | SDMMC_CMDR_WAITRESP_SHORT | SDMMC_CMDR_CMDSTOP | SDMMC_CMDR_CPSMEN;
    EXPECT_EQ(wait_data(), SDMMC_STA_DABORT);
    // A stopped transfer leaves the counter at the bytes not yet moved.
    EXPECT_NE(SDMMC1->DCNTR, 0u) << "not all data moved";
}

} // namespace
