// The card in the slot on the SD bus: identification of each kind of card, capacity from its
// registers, byte or block addressing, writes reaching the image when programming ends, illegal
// commands, the small registers, eMMC switches and injected faults.

#include "sd_card.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel_test.h"
#include "sd_bus.h"

namespace {

using sim::SdDataResult;
using sim::SdResponseKind;
using Block = std::array<uint8_t, 512>;

// Card status bits of an R1 response as the SD specification places them; kTransfer and kIdle are
// values of the four-bit state field that state_of extracts.
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLengthError = 1u << 29;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kApplicationCommand = 1u << 5;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kTransfer = 4;
constexpr uint32_t kIdle = 0;

uint32_t state_of(uint32_t status) {
    // CURRENT_STATE sits in bits 12..9; for example, status 0x900 gives 4, the transfer state.
    return (status >> 9) & 0xF;
}

/// Bits msb..lsb of a 128-bit register given as four words, most significant first.
uint64_t bits(const std::array<uint32_t, 4>& words, unsigned msb, unsigned lsb) {
    // words[0] holds bits 127..96, so bit b is found in words[3 - b / 32]; the loop walks from msb
    // down to lsb, shifting each bit in, and its post-decrement condition reaches lsb 0 without
    // wrapping. Fields wider than 64 bits do not fit.
    uint64_t value = 0;
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        value = (value << 1) | ((words[3 - bit / 32] >> (bit % 32)) & 1);
    }
    return value;
}

/// The capacity a CSD states, in 512-byte blocks (the eMMC's high-capacity marker as is).
uint64_t csd_blocks(const std::array<uint32_t, 4>& csd) {
    // CSD_STRUCTURE 1 (SDHC): C_SIZE in bits 69..48 counts units of 512 KiB, which is 1024 blocks
    // each.
    if (bits(csd, 127, 126) == 1) {
        return (bits(csd, 69, 48) + 1) * 1024;
    }
    // Otherwise (C_SIZE + 1) << (C_SIZE_MULT + 2) units of 2^READ_BL_LEN bytes, shifted down by 9
    // into 512-byte blocks; an eMMC's 0xFFF C_SIZE marker passes through unchanged.
    return (bits(csd, 73, 62) + 1) << (bits(csd, 49, 47) + 2 + bits(csd, 83, 80) - 9);
}

Block pattern(uint32_t seed) {
    Block block;
    for (size_t i = 0; i < block.size(); ++i) {
        // The byte depends on both the seed and the position, and is truncated to eight bits;
        // pattern(1)[0] is 31 and pattern(1)[1] is 38.
        block[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    }
    return block;
}

// Public: the case tables bring the card into their states through it.
class SdCardProtocolTest : public ::testing::Test {
  public:
    void TearDown() override {
        // The card comes out before its image file is deleted; looping tests unlink each image
        // themselves, and unlink's result is ignored here.
        card_.remove();
        if (!image_.empty()) {
            unlink(image_.c_str());
        }
    }

    /// Inserts a card of `description` on an image of `blocks` blocks whose block n holds
    /// pattern(n) for the first 64 blocks.
    void insert(const std::string& description, uint64_t blocks) {
        // mkstemp rewrites the XXXXXX in place, so the template has to be a writable array.
        char name[] = "/tmp/sd_card_protocol_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // ftruncate zero-fills the file, so blocks from 64 on read as all zeros, which the
        // addressing test expects.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(blocks * 512)), 0);
        for (uint32_t n = 0; n < std::min<uint64_t>(blocks, 64); ++n) {
            const Block data = pattern(n);
            ASSERT_EQ(pwrite(fd, data.data(), data.size(), n * 512), 512);
        }
        close(fd);
        image_ = name;
        // The description overrides fields of the default identity, so a case names only what
        // differs.
        SimSdCardIdentity identity = sim_sd_card_default_identity();
        std::string error;
        ASSERT_TRUE(sim_sd_card_parse_description(description, &identity, &error)) << error;
        ASSERT_TRUE(card_.insert(image_.c_str(), identity)) << card_.last_error();
        bus_.insert(&card_);
    }

    Block image_block(uint32_t n) const {
        // A fresh stream each time reads the file as the card has left it at that moment, so
        // scheduled callbacks see programming as it happens.
        Block data{};
        std::ifstream in(image_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(n) * 512);
        in.read(reinterpret_cast<char*>(data.data()), data.size());
        return data;
    }

    sim::SdResponse cmd(uint8_t index, uint32_t argument = 0) {
        return bus_.command(index, argument);
    }
    sim::SdResponse acmd(uint8_t index, uint32_t argument) {
        // CMD55 carries the RCA in its top 16 bits, and its R1 must report APP_CMD for the next
        // command to count as an application command; before CMD3 rca_ is 0.
        const sim::SdResponse app = cmd(55, uint32_t{rca_} << 16);
        EXPECT_EQ(app.kind, SdResponseKind::r1);
        EXPECT_NE(app.content & kApplicationCommand, 0u);
        return cmd(index, argument);
    }
    uint32_t status() {
        const sim::SdResponse response = cmd(13, uint32_t{rca_} << 16);
        EXPECT_EQ(response.kind, SdResponseKind::r1);
        return response.content;
    }

    /// What a host does from the operating conditions to the transfer state (after CMD0 and,
    /// for SD 2.x, CMD8); answers the OCR it saw.
    uint32_t bring_up(bool mmc) {
        uint32_t ocr = 0;
        int polls = 0;
        // ACMD41 or CMD1 is repeated until OCR bit 31 shows power-up done, at most 10 times, with
        // a tick between polls so that virtual time advances.
        for (; polls < 10 && (ocr & 0x80000000u) == 0; ++polls) {
            const sim::SdResponse response = mmc ? cmd(1, 0xC0FF8000) : acmd(41, 0xC1100000);
            EXPECT_EQ(response.kind, SdResponseKind::r3);
            ocr = response.content;
            vTaskDelay(1);
        }
        EXPECT_GT(polls, 1) << "busy while powering up";
        EXPECT_EQ(cmd(2).kind, SdResponseKind::r2);
        // An eMMC takes the RCA the host gives in CMD3's argument, while an SD card announces its
        // own in the top half of R6.
        if (mmc) {
            EXPECT_EQ(cmd(3, 2u << 16).kind, SdResponseKind::r1);
            rca_ = 2;
        } else {
            const sim::SdResponse r6 = cmd(3);
            EXPECT_EQ(r6.kind, SdResponseKind::r6);
            rca_ = static_cast<uint16_t>(r6.content >> 16);
            EXPECT_NE(rca_, 0);
        }
        // The CSD is kept for csd_blocks and must be read in stand-by, before CMD7 selects the
        // card into transfer.
        csd_ = cmd(9, uint32_t{rca_} << 16).register_bits;
        EXPECT_EQ(cmd(7, uint32_t{rca_} << 16).kind, SdResponseKind::r1b);
        EXPECT_EQ(state_of(status()), kTransfer);
        return ocr;
    }

    /// Lets virtual time pass until the bus is idle, and one tick more.
    void wait_for_bus() {
        // idle_at is in picoseconds, hence the factor 1000; the extra tick lets events scheduled
        // at exactly idle_at run.
        while (kovi_test::now_ns() * 1000 < bus_.idle_at()) {
            vTaskDelay(1);
        }
        vTaskDelay(1);
    }

    void bring_up_sd_v2() {
        cmd(0);
        // CMD8 with 0x1AA states the voltage range and a check pattern, which a version 2 card
        // echoes in R7.
        cmd(8, 0x1AA);
        bring_up(false);
    }

    std::string image_;
    sim::SdCard card_;
    sim::SdBus bus_{"sd"};
    uint16_t rca_ = 0;
    std::array<uint32_t, 4> csd_{};
};

struct KindCase {
    const char* name;
    const char* description;
    uint64_t image_blocks;
    bool answers_cmd8;
    uint32_t ocr_top_byte; // OCR bits 31..24 once ready
    uint64_t capacity;     // in 512-byte blocks, from the CSD or the extended CSD
};

TEST_F(SdCardProtocolTest, EachKindOfCardIdentifiesWithItsCapacity) {
    const std::vector<KindCase> cases = {
        {"SD 1.x, 64 MiB", "kind = sd_v1\ncapacity = standard", 131072, false, 0x80, 131072},
        {"SDSC 2.x, 1 GiB", "capacity = standard", 2097152, true, 0x80, 2097152},
        {"SDSC 2.x, 2 GiB in 1 KiB blocks", "capacity = standard", 4194304, true, 0x80, 4194304},
        {"SDSC rounds an odd image down", "capacity = standard", 100003, true, 0x80, 100000},
        {"SDHC, 16 MiB", "capacity = high", 32768, true, 0xC0, 32768},
        {"SDHC rounds down to 512 KiB", "capacity = high", 33000, true, 0xC0, 32768},
        {"eMMC, low capacity", "kind = mmc\ncapacity = standard", 131072, false, 0x80, 131072},
        {"eMMC, high capacity", "kind = mmc\ncapacity = high", 8388613, false, 0xC0, 8388613},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.description, c.image_blocks);
        // The kind is taken from the description text: only the eMMC cases contain "mmc".
        const bool mmc = std::string(c.description).find("mmc") != std::string::npos;
        cmd(0);
        // The host tries eMMC first: an SD card ignores CMD1.
        EXPECT_EQ(cmd(1, 0xC0FF8000).kind, mmc ? SdResponseKind::r3 : SdResponseKind::none);
        if (!mmc) {
            cmd(0);
            const sim::SdResponse r7 = cmd(8, 0x1AA);
            EXPECT_EQ(r7.kind, c.answers_cmd8 ? SdResponseKind::r7 : SdResponseKind::none);
            if (c.answers_cmd8) {
                EXPECT_EQ(r7.content, 0x1AAu);
            } else {
                // A version 1 card gives no response to CMD8, and the host starts again with CMD0
                // before ACMD41.
                cmd(0);
            }
        }
        const uint32_t ocr = bring_up(mmc);
        EXPECT_EQ(ocr >> 24, c.ocr_top_byte);
        uint64_t capacity = csd_blocks(csd_);
        // A high-capacity eMMC marks C_SIZE with 0xFFF; its real sector count is SEC_COUNT,
        // EXT_CSD bytes 212..215, least significant first, read with CMD8 as a data block.
        if (mmc && c.ocr_top_byte == 0xC0) {
            EXPECT_EQ(bits(csd_, 73, 62), 0xFFFu);
            ASSERT_EQ(cmd(8).kind, SdResponseKind::r1);
            Block ext_csd{};
            ASSERT_EQ(bus_.read_block(ext_csd), SdDataResult::ok);
            capacity = ext_csd[212] | (ext_csd[213] << 8) | (ext_csd[214] << 16) |
                       (uint64_t{ext_csd[215]} << 24);
        }
        // Cases show the card's rounding: an SDSC image of 100003 blocks reports 100000, and an
        // SDHC of 33000 reports 32768, a whole number of 1024-block units.
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_EQ(card_.reported_block_count(), c.capacity);
        // Each case takes its card out and deletes its image before the next insert creates a new
        // one.
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, TheCidCarriesTheDescribedIdentityAndItsCrc) {
    insert(
        "manufacturer_id = 0x1b\noem_id = SM\nproduct_name = EB1QT\nrevision = 3.10\n"
        "serial = 0xCAFE1234\nmanufactured = 2021-11\n",
        4096
    );
    cmd(0);
    cmd(8, 0x1AA);
    bring_up(false);
    // Deselecting with RCA 0 returns the card to stand-by, where CMD10 is then sent.
    EXPECT_EQ(cmd(7, 0).kind, SdResponseKind::none) << "deselected: back to stand-by";
    const std::array<uint32_t, 4> cid = cmd(10, uint32_t{rca_} << 16).register_bits;
    EXPECT_EQ(bits(cid, 127, 120), 0x1Bu);
    EXPECT_EQ(bits(cid, 119, 104), uint64_t{'S'} << 8 | 'M');
    EXPECT_EQ(bits(cid, 103, 64), 0x4542315154ull); // "EB1QT"
    // Revision 3.10 is packed as major 3 in the high nibble and minor 10 in the low nibble.
    EXPECT_EQ(bits(cid, 63, 56), 0x3Au);
    EXPECT_EQ(bits(cid, 55, 24), 0xCAFE1234u);
    // The manufacturing year is stored as an offset from 2000 (21) in bits 19..12, the month (11)
    // in bits 11..8.
    EXPECT_EQ(bits(cid, 19, 12), 21u);
    EXPECT_EQ(bits(cid, 11, 8), 11u);
    std::array<uint8_t, 15> bytes;
    // The first 15 CID bytes, most significant first, over which the 7-bit CRC is computed; bit 0
    // is the end bit, always 1.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(cid[i / 4] >> (24 - 8 * (i % 4)));
    }
    EXPECT_EQ(bits(cid, 7, 1), sim::SdBus::crc7(bytes, 120));
    EXPECT_EQ(bits(cid, 0, 0), 1u);
}

struct AddressCase {
    const char* name;
    const char* description;
    uint32_t argument;
    uint32_t errors; // in the read command's response
    uint32_t block;  // the block read when there are none
};

TEST_F(SdCardProtocolTest, StandardCapacityIsByteAddressedHighCapacityByBlock) {
    constexpr uint32_t kBlocks = 2048;
    // SDHC arguments count blocks, SDSC arguments count bytes: block 5 is 5 or 2560, and an SDSC
    // address off a 512 boundary gives ADDRESS_ERROR.
    const std::vector<AddressCase> cases = {
        {"SDHC block 5", "capacity = high", 5, 0, 5},
        {"SDHC last block", "capacity = high", kBlocks - 1, 0, kBlocks - 1},
        {"SDHC past the end", "capacity = high", kBlocks, kOutOfRange, 0},
        {"SDSC byte address of block 5", "capacity = standard", 5 * 512, 0, 5},
        {"SDSC last block", "capacity = standard", (kBlocks - 1) * 512, 0, kBlocks - 1},
        {"SDSC past the end", "capacity = standard", kBlocks * 512, kOutOfRange, 0},
        {"SDSC misaligned", "capacity = standard", 5 * 512 + 1, kAddressError, 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.description, kBlocks);
        bring_up_sd_v2();
        const sim::SdResponse response = cmd(17, c.argument);
        ASSERT_EQ(response.kind, SdResponseKind::r1);
        EXPECT_EQ(response.content & (kOutOfRange | kAddressError), c.errors);
        Block data{};
        if (c.errors == 0) {
            ASSERT_EQ(bus_.read_block(data), SdDataResult::ok);
            // Block 2047 lies beyond the 64 patterned blocks, so it reads as zeros.
            EXPECT_EQ(data, c.block < 64 ? pattern(c.block) : Block{});
        } else {
            EXPECT_EQ(bus_.read_block(data), SdDataResult::timeout) << "no data follows";
        }
        EXPECT_EQ(state_of(status()), kTransfer);
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, AStandardCapacityCardReadsOnlyWhole512ByteBlocks) {
    insert("capacity = standard", 2048);
    bring_up_sd_v2();
    // A block length of 0 or of more than 512 is refused; 64 is accepted, but an SDSC read then
    // flags a block-length error until 512 is set again.
    EXPECT_EQ(cmd(16, 0).content & kBlockLengthError, kBlockLengthError);
    EXPECT_EQ(cmd(16, 513).content & kBlockLengthError, kBlockLengthError);
    ASSERT_EQ(cmd(16, 64).content & kBlockLengthError, 0u);
    EXPECT_EQ(cmd(17, 0).content & kBlockLengthError, kBlockLengthError);
    ASSERT_EQ(cmd(16, 512).content & kBlockLengthError, 0u);
    EXPECT_EQ(cmd(17, 0).content & kBlockLengthError, 0u);
}

TEST_F(SdCardProtocolTest, MultipleBlockReadCountsOneTransferUntilStopped) {
    insert("capacity = high", 2048);
    bring_up_sd_v2();
    // CMD18 reads consecutive blocks from 10 until CMD12, here 8 of them; the counters count that
    // as one transfer.
    ASSERT_EQ(cmd(18, 10).kind, SdResponseKind::r1);
    for (uint32_t n = 10; n < 18; ++n) {
        Block data{};
        ASSERT_EQ(bus_.read_block(data), SdDataResult::ok);
        EXPECT_EQ(data, pattern(n));
    }
    EXPECT_EQ(cmd(12).kind, SdResponseKind::r1b);
    EXPECT_EQ(state_of(status()), kTransfer);
    const SimSdCardCounters counters = card_.counters();
    EXPECT_EQ(counters.read_transfers, 1u);
    EXPECT_EQ(counters.read_blocks, 8u);
}

TEST_F(SdCardProtocolTest, WrittenBlocksReachTheImageWhenTheirProgrammingEnds) {
    struct Case {
        const char* name;
        uint8_t command;
        uint32_t blocks;
    };
    for (const Case& c : {Case{"single block", 24, 1}, Case{"multiple blocks", 25, 3}}) {
        SCOPED_TRACE(c.name);
        insert("capacity = high", 2048);
        bring_up_sd_v2();
        // The clock and width set how long each block takes on the bus, and so when programming
        // ends.
        bus_.set_clock(25000000);
        bus_.set_width(4);
        std::vector<uint32_t> observed;
        card_.set_write_observer([&](uint32_t block, const uint8_t*) { observed.push_back(block); }
        );
        ASSERT_EQ(cmd(c.command, 100).kind, SdResponseKind::r1);
        std::vector<sim::Picoseconds> ends;
        for (uint32_t i = 0; i < c.blocks; ++i) {
            ASSERT_EQ(bus_.write_block(pattern(200 + i)), SdDataResult::ok);
            // After each write_block, idle_at is the moment the card releases DAT0 for that block.
            ends.push_back(bus_.idle_at());
        }
        // Just before DAT0 is released the block is still the old one; at that moment it is
        // the new one.
        std::vector<bool> before;
        std::vector<bool> after;
        for (uint32_t i = 0; i < c.blocks; ++i) {
            // Checks 1 ns before and at the release; i is captured by value because the loop
            // variable changes before the callbacks run.
            sim::schedule_at_ps(ends[i] - 1000, [&, i] {
                before.push_back(image_block(100 + i) == pattern(200 + i));
            });
            sim::schedule_at_ps(ends[i], [&, i] {
                after.push_back(image_block(100 + i) == pattern(200 + i));
            });
        }
        if (c.command == 25) {
            // A multiple-block write ends only with CMD12.
            EXPECT_EQ(cmd(12).kind, SdResponseKind::r1b);
        }
        // The scheduled checks run only once virtual time reaches them.
        wait_for_bus();
        EXPECT_EQ(before, std::vector<bool>(c.blocks, false));
        EXPECT_EQ(after, std::vector<bool>(c.blocks, true));
        EXPECT_EQ(observed.size(), c.blocks);
        EXPECT_EQ(state_of(status()), kTransfer);
        EXPECT_NE(status() & kReadyForData, 0u);
        EXPECT_EQ(card_.counters().write_transfers, 1u);
        EXPECT_EQ(card_.counters().write_blocks, c.blocks);
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, RemovedWhileProgrammingTheBlockStaysOld) {
    insert("capacity = high", 2048);
    bring_up_sd_v2();
    ASSERT_EQ(cmd(24, 7).kind, SdResponseKind::r1);
    ASSERT_EQ(bus_.write_block(pattern(99)), SdDataResult::ok);
    // A power-on reset while the block is still programming drops it, and the image keeps
    // pattern(7).
    card_.reset(sim::ResetKind::power_on);
    wait_for_bus();
    EXPECT_EQ(image_block(7), pattern(7));
}

struct IllegalCase {
    const char* name;
    const char* description;
    // Runs against the fixture, which is why the fixture's members are public.
    std::function<void(SdCardProtocolTest&)> before; // brings the card to the state
    uint8_t index;
    uint32_t argument;
};

TEST_F(SdCardProtocolTest, IllegalCommandsGetNoResponseAndAreReportedNext) {
    const std::vector<IllegalCase> cases = {
        {"read in the idle state", "kind = sd_v2", [](auto&) {}, 17, 0},
        {"CMD8 of a version 1.x card", "kind = sd_v1\ncapacity = standard", [](auto&) {}, 8, 0x1AA},
        {"CMD1 of an SD card", "kind = sd_v2", [](auto&) {}, 1, 0xC0FF8000},
        {"ACMD41 of an eMMC", "kind = mmc", [](auto& t) { t.cmd(55); }, 41, 0xC1100000},
        {"an unknown command", "kind = sd_v2", [](auto&) {}, 60, 0},
        {"CMD12 without a transfer", "kind = sd_v2", [](auto& t) { t.bring_up_sd_v2(); }, 12, 0},
        {"SD-only ACMD6 to a 4-bit bus the card lacks",
         "wide_bus = no",
         [](auto& t) {
             t.bring_up_sd_v2();
             // ACMD6 with argument 2 asks for a 4-bit bus, which this card does not offer.
             t.cmd(55, uint32_t{t.rca_} << 16);
         },
         6,
         2},
    };
    for (const IllegalCase& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.description, 4096);
        cmd(0);
        c.before(*this);
        EXPECT_EQ(cmd(c.index, c.argument).kind, SdResponseKind::none);
        // An illegal command gets no response; its ILLEGAL_COMMAND bit appears in the response to
        // the next command and is then cleared.
        const sim::SdResponse next = cmd(55, uint32_t{rca_} << 16);
        ASSERT_EQ(next.kind, SdResponseKind::r1);
        EXPECT_EQ(next.content & kIllegalCommand, kIllegalCommand);
        EXPECT_EQ(cmd(55, uint32_t{rca_} << 16).content & kIllegalCommand, 0u) << "reported once";
        card_.remove();
        unlink(image_.c_str());
        // rca_ goes back to 0 so that the next case's CMD55 matches a card that has not yet been
        // given an address.
        rca_ = 0;
    }
}

TEST_F(SdCardProtocolTest, AHighCapacityCardStaysBusyForAHostWithoutHighCapacity) {
    struct Case {
        const char* name;
        bool send_cmd8;
        uint32_t argument;
        bool ready;
    };
    // 0xC1100000 has HCS (bit 30) set and 0x00100000 does not; a high-capacity card stays busy
    // unless CMD8 came first and HCS is set.
    const std::vector<Case> cases = {
        {"with CMD8 and HCS", true, 0xC1100000, true},
        {"without HCS", true, 0x00100000, false},
        {"without CMD8", false, 0xC1100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert("capacity = high", 4096);
        cmd(0);
        if (c.send_cmd8) {
            cmd(8, 0x1AA);
        }
        uint32_t ocr = 0;
        for (int poll = 0; poll < 5; ++poll) {
            // Sent with RCA 0, since no RCA has been assigned yet.
            cmd(55);
            ocr = cmd(41, c.argument).content;
            vTaskDelay(1);
        }
        EXPECT_EQ((ocr >> 31) != 0, c.ready);
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, SdStatusAndScrFollowTheBusWidthAndTheDescription) {
    struct Case {
        const char* name;
        const char* description;
        uint8_t scr_widths;  // SCR bits 51..48
        uint8_t speed_grade; // SD status bits 399..396
    };
    const std::vector<Case> cases = {
        {"a UHS card", "uhs_speed_grade = 1", 0b0101, 1},
        {"a 1-bit card", "wide_bus = no", 0b0001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.description, 4096);
        bring_up_sd_v2();
        ASSERT_EQ(acmd(51, 0).kind, SdResponseKind::r1);
        std::array<uint8_t, 8> scr{};
        ASSERT_EQ(bus_.read_block(scr), SdDataResult::ok);
        // The SCR arrives most significant byte first: scr[1]'s low nibble is SD_BUS_WIDTHS
        // (0b0101 is 1-bit and 4-bit), scr[0]'s is SD_SPEC.
        EXPECT_EQ(scr[1] & 0xF, c.scr_widths);
        EXPECT_EQ(scr[0] & 0xF, 2) << "physical layer 2.00";
        const bool wide = c.scr_widths & 0b0100;
        // ACMD6 argument 2 selects the 4-bit bus and 0 the 1-bit bus; the host's width is then
        // changed to match.
        EXPECT_EQ(acmd(6, wide ? 2 : 0).kind, SdResponseKind::r1);
        bus_.set_width(wide ? 4 : 1);
        ASSERT_EQ(acmd(13, 0).kind, SdResponseKind::r1);
        std::array<uint8_t, 64> sd_status{};
        ASSERT_EQ(bus_.read_block(sd_status), SdDataResult::ok);
        // The top two bits of the first SD status byte give the width, 2 meaning 4 bits, as
        // selected above.
        EXPECT_EQ(sd_status[0] >> 6, wide ? 2 : 0) << "DAT_BUS_WIDTH";
        EXPECT_EQ(sd_status[14] >> 4, c.speed_grade);
        std::array<uint8_t, 512> wrong_size{};
        ASSERT_EQ(acmd(13, 0).kind, SdResponseKind::r1);
        // The SD status is 64 bytes, so expecting 512 makes the transfer fail its CRC.
        EXPECT_EQ(bus_.read_block(wrong_size), SdDataResult::crc_error);
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, EmmcSwitchesChangeTheExtendedCsdOrReportASwitchError) {
    struct Case {
        const char* name;
        uint32_t argument;
        uint16_t field;
        uint8_t value; // the field afterwards
        bool error;
    };
    // The argument packs access mode (bits 25..24), EXT_CSD index (23..16) and value (15..8):
    // 0x03B70100 writes 1 to byte 183. Access 1 (set bits), value 5 for DDR and index 196 are
    // refused with SWITCH_ERROR.
    const std::vector<Case> cases = {
        {"4-bit bus", 0x03B70100, 183, 1, false},
        {"high-speed timing", 0x03B90100, 185, 1, false},
        {"power class 1", 0x03BB0100, 187, 1, false},
        {"DDR is not offered", 0x03B70500, 183, 0, true},
        {"a read-only field", 0x03C40000, 196, 0x03, true},
        {"set-bits access", 0x01B70100, 183, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert("kind = mmc", 8192);
        bring_up(true);
        const sim::SdResponse response = cmd(6, c.argument);
        ASSERT_EQ(response.kind, SdResponseKind::r1b);
        EXPECT_EQ(response.busy, sim::SdCard::kSwitchTime);
        // Waits one tick for the switch before asking for the status.
        vTaskDelay(1);
        const uint32_t after = status();
        EXPECT_EQ(state_of(after), kTransfer);
        EXPECT_EQ((after & kSwitchError) != 0, c.error);
        ASSERT_EQ(cmd(8).kind, SdResponseKind::r1);
        Block ext_csd{};
        ASSERT_EQ(bus_.read_block(ext_csd), SdDataResult::ok);
        EXPECT_EQ(ext_csd[c.field], c.value);
        card_.remove();
        unlink(image_.c_str());
    }
}

struct FaultCase {
    const char* name;
    std::function<void(sim::SdCard&)> inject;
    bool write;
    SdDataResult block_result;
};

TEST_F(SdCardProtocolTest, InjectedFaultsShowOnTheBus) {
    const std::vector<FaultCase> cases = {
        {"read CRC error",
         [](auto& card) { card.fail_block_after(1, SdDataResult::crc_error); },
         false,
         SdDataResult::crc_error},
        {"read time-out",
         [](auto& card) { card.fail_block_after(1, SdDataResult::timeout); },
         false,
         SdDataResult::timeout},
        {"write CRC error",
         [](auto& card) { card.fail_block_after(1, SdDataResult::crc_error); },
         true,
         SdDataResult::crc_error},
        {"write time-out",
         [](auto& card) { card.fail_block_after(1, SdDataResult::timeout); },
         true,
         SdDataResult::timeout},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        insert("capacity = high", 2048);
        bring_up_sd_v2();
        // fail_block_after(1, ...) lets one block through and fails the next; transfer 77 passes
        // and transfer 78 fails.
        c.inject(card_);
        ASSERT_EQ(cmd(c.write ? 25 : 18, 20).kind, SdResponseKind::r1);
        const auto transfer = [&](uint32_t seed) {
            Block data = pattern(seed);
            return c.write ? bus_.write_block(data) : bus_.read_block(data);
        };
        EXPECT_EQ(transfer(77), SdDataResult::ok);
        EXPECT_EQ(transfer(78), c.block_result);
        cmd(12);
        wait_for_bus();
        if (c.write) {
            // The first written block went to 20; block 21 keeps its original pattern.
            EXPECT_EQ(image_block(20), pattern(77));
            EXPECT_EQ(image_block(21), pattern(21)) << "the failed block is not programmed";
        }
        // A new single-block transfer at 30 succeeds, so the fault applies once.
        ASSERT_EQ(cmd(c.write ? 24 : 17, 30).kind, SdResponseKind::r1);
        EXPECT_EQ(transfer(79), SdDataResult::ok) << "the fault strikes once";
        card_.remove();
        unlink(image_.c_str());
    }
}

TEST_F(SdCardProtocolTest, AHungOrRemovedCardAnswersNothingUntilPowerCycled) {
    insert("capacity = high", 2048);
    bring_up_sd_v2();
    // After one more transfer the card hangs: the read of block 0 succeeds and the next command
    // finds it silent.
    card_.fail_after(1);
    ASSERT_EQ(cmd(17, 0).kind, SdResponseKind::r1);
    Block data{};
    ASSERT_EQ(bus_.read_block(data), SdDataResult::ok);
    EXPECT_EQ(cmd(17, 1).kind, SdResponseKind::none) << "the second transfer finds it hung";
    EXPECT_EQ(cmd(13, uint32_t{rca_} << 16).kind, SdResponseKind::none);
    card_.reset(sim::ResetKind::system);
    // A hung card does not answer even CMD0, and only a power-on reset brings it back.
    EXPECT_EQ(cmd(0).kind, SdResponseKind::none);
    EXPECT_EQ(cmd(8, 0x1AA).kind, SdResponseKind::none) << "a system reset leaves it hung";
    card_.reset(sim::ResetKind::power_on);
    bring_up_sd_v2();
    EXPECT_EQ(cmd(17, 0).kind, SdResponseKind::r1);

    card_.remove();
    EXPECT_EQ(cmd(13, uint32_t{rca_} << 16).kind, SdResponseKind::none);
    // With no card in the slot there is no response and data reads time out.
    EXPECT_EQ(bus_.read_block(data), SdDataResult::timeout);
}

TEST_F(SdCardProtocolTest, CommandsAndResponsesCarryTheStateTheyWereReceivedIn) {
    insert("capacity = high", 2048);
    cmd(0);
    cmd(8, 0x1AA);
    const sim::SdResponse app = cmd(55);
    // An R1 carries the state the card was in when the command arrived: idle for this CMD55.
    EXPECT_EQ(state_of(app.content), kIdle);
    bring_up(false);
    const sim::SdResponse read = cmd(17, 3);
    EXPECT_EQ(state_of(read.content), kTransfer);
    // After CMD17 the card is in sending-data (5) until its block is read, and then back in
    // transfer.
    EXPECT_EQ(state_of(status()), 5u) << "sending data";
    Block data{};
    ASSERT_EQ(bus_.read_block(data), SdDataResult::ok);
    EXPECT_EQ(state_of(status()), kTransfer);
    EXPECT_EQ(cmd(7, 0).kind, SdResponseKind::none) << "deselected";
    // CMD7 with RCA 0 deselects the card, and CMD13 then reports stand-by (3).
    EXPECT_EQ(state_of(status()), 3u) << "stand-by";
}

TEST(SdCardInsert, RefusesAHighCapacityVersion1Card) {
    sim::SdCard card;
    SimSdCardIdentity identity = sim_sd_card_default_identity();
    // Only the kind is changed from the default identity; insert refuses it and last_error gives
    // the reason.
    identity.kind = SimSdCardKind::sd_v1;
    EXPECT_FALSE(card.insert("/dev/null", identity));
    EXPECT_EQ(card.last_error(), "a version 1.x SD card has standard capacity only");
}

} // namespace
