// The SD card of the simulated board: its image file, identity description, range checks and
// fault injection.

#include "sd_card.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ImageFile {
  public:
    // mkstemp replaces the X's in name in place, so path_ is copied only after the call. ftruncate
    // makes a sparse file of the given size. EXPECT is used rather than ASSERT because a
    // constructor cannot return out of the test.
    explicit ImageFile(uint64_t bytes) {
        char name[] = "/tmp/sd_card_test_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
        path_ = name;
    }
    ~ImageFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

    // The block is read straight from the file, bypassing the card model, so a passing check means
    // the write really reached the image.
    std::vector<uint8_t> read_block(uint32_t block) const {
        std::vector<uint8_t> data(kSimSdCardBlockSize);
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(block) * kSimSdCardBlockSize);
        in.read(reinterpret_cast<char*>(data.data()), kSimSdCardBlockSize);
        return data;
    }

  private:
    std::string path_;
};

// Byte i is seed + 7i modulo 256. For example, seed 5 gives 5, 12, 19, and so on.
std::vector<uint8_t> pattern(uint32_t blocks, uint8_t seed) {
    std::vector<uint8_t> data(blocks * kSimSdCardBlockSize);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

class SdCardTest : public ::testing::Test {
  protected:
    // Each test ends with the card removed from the slot that card_ fills.
    void TearDown() override { sim_sd_card_remove(); }

    sim::SdCard card_; // the slot the sim_sd_card_* functions reach
};

TEST_F(SdCardTest, WritesReachTheImageFileAndReadBack) {
    ImageFile image(64 * kSimSdCardBlockSize);
    ASSERT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    EXPECT_EQ(sim_sd_card_block_count(), 64u);

    const auto written = pattern(3, 5);
    ASSERT_TRUE(sim_sd_card_write(10, 3, written.data()));
    // Blocks 10 to 12 were written, so block 11 in the file must hold the second 512 bytes of the
    // pattern.
    EXPECT_EQ(
        image.read_block(11), std::vector<uint8_t>(written.begin() + 512, written.begin() + 1024)
    );

    std::vector<uint8_t> read(3 * kSimSdCardBlockSize);
    ASSERT_TRUE(sim_sd_card_read(10, 3, read.data()));
    EXPECT_EQ(read, written);

    const SimSdCardCounters counters = sim_sd_card_counters();
    // Each call counts as one transfer, and the block counters add up the blocks the call moved.
    EXPECT_EQ(counters.write_transfers, 1u);
    EXPECT_EQ(counters.write_blocks, 3u);
    EXPECT_EQ(counters.read_transfers, 1u);
    EXPECT_EQ(counters.read_blocks, 3u);
}

TEST_F(SdCardTest, RefusesRangesPastTheLastBlockWithoutMovingData) {
    ImageFile image(8 * kSimSdCardBlockSize);
    ASSERT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    std::vector<uint8_t> block(kSimSdCardBlockSize, 0xAA);

    EXPECT_TRUE(sim_sd_card_write(7, 1, block.data())); // the last block
    EXPECT_FALSE(sim_sd_card_write(8, 1, block.data()));
    EXPECT_FALSE(sim_sd_card_write(7, 2, block.data()));
    // In 32 bits, 0xFFFFFFFF + 1 wraps to 0, and this read still has to be refused.
    EXPECT_FALSE(sim_sd_card_read(0xFFFFFFFF, 1, block.data())); // no wrap-around of block + count
    // Only the write to block 7 counts; the refused writes count no transfers.
    EXPECT_EQ(sim_sd_card_counters().write_transfers, 1u);
}

TEST_F(SdCardTest, InsertRefusesImagesThatAreNotWholeBlocks) {
    struct Case {
        const char* what;
        uint64_t bytes;
    };
    // 0, 256 and 513 bytes are not multiples of 512, so even an empty file is refused. After each
    // refusal the slot is empty and the error names the block size.
    const Case cases[] = {{"empty", 0}, {"half a block", 256}, {"one block and a bit", 513}};
    for (const Case& c : cases) {
        ImageFile image(c.bytes);
        EXPECT_FALSE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity())) << c.what;
        EXPECT_FALSE(sim_sd_card_present()) << c.what;
        EXPECT_NE(sim_sd_card_last_error().find("512-byte blocks"), std::string::npos) << c.what;
    }
    EXPECT_FALSE(sim_sd_card_insert("/nonexistent/card.img", sim_sd_card_default_identity()));
    EXPECT_NE(sim_sd_card_last_error().find("cannot open SD image"), std::string::npos);
}

TEST_F(SdCardTest, LargeSparseImageTakesItsBlockCountFromTheFileSize) {
    // 2 GiB / 512 is 4,194,304 blocks, and the last of them is block 4,194,303.
    ImageFile image(uint64_t{2} << 30); // 2 GiB, sparse
    ASSERT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    EXPECT_EQ(sim_sd_card_block_count(), 4194304u);
    std::vector<uint8_t> block(kSimSdCardBlockSize, 0x5A);
    EXPECT_TRUE(sim_sd_card_write(4194303, 1, block.data()));
    EXPECT_EQ(image.read_block(4194303), block);
}

TEST_F(SdCardTest, InjectedFaultStopsEveryLaterTransferUntilReinserted) {
    ImageFile image(16 * kSimSdCardBlockSize);
    ASSERT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    std::vector<uint8_t> block(kSimSdCardBlockSize);
    // Two transfers succeed and every later one fails. Inserting the card again clears the fault,
    // even though it is the same image.
    sim_sd_card_fail_after(2);
    EXPECT_TRUE(sim_sd_card_read(0, 1, block.data()));
    EXPECT_TRUE(sim_sd_card_write(1, 1, block.data()));
    EXPECT_FALSE(sim_sd_card_read(0, 1, block.data()));
    EXPECT_FALSE(sim_sd_card_read(0, 1, block.data()));
    ASSERT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    EXPECT_TRUE(sim_sd_card_read(0, 1, block.data()));
}

TEST_F(SdCardTest, APowerOnResetRevivesAHungCardASystemResetDoesNot) {
    struct Case {
        sim::ResetKind kind;
        bool answers_after;
    };
    const Case cases[] = {
        {sim::ResetKind::power_on, true},
        {sim::ResetKind::system, false},
    };
    ImageFile image(16 * kSimSdCardBlockSize);
    std::vector<uint8_t> block(kSimSdCardBlockSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind == sim::ResetKind::power_on ? "power-on reset" : "system reset");
        ASSERT_TRUE(card_.insert(image.path(), sim_sd_card_default_identity()));
        // With a count of 0 the very next transfer fails, so the card hangs at once. card_ and the
        // sim_sd_card_* functions reach the same model.
        card_.fail_after(0);
        EXPECT_FALSE(sim_sd_card_read(0, 1, block.data()));
        card_.reset(c.kind);
        EXPECT_TRUE(sim_sd_card_present()) << "the image stays in the slot";
        EXPECT_EQ(sim_sd_card_read(0, 1, block.data()), c.answers_after);
        // Neither kind of reset changes which image stays in the slot.
        EXPECT_EQ(sim_sd_card_image_path(), image.path());
    }
}

// There is no fixture here, so there is no card model: inserting, reading and saving all refuse.
// Building a model puts it in the slot, a second model throws, and destroying the model empties
// the slot again.
TEST(SdCardSlot, WithoutACardModelTheSlotIsEmptyAndOneModelIsTheLimit) {
    ImageFile image(16 * kSimSdCardBlockSize);
    std::vector<uint8_t> block(kSimSdCardBlockSize);
    EXPECT_EQ(sim::SdCard::in_slot(), nullptr);
    EXPECT_FALSE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
    EXPECT_NE(sim_sd_card_last_error().find("no SD card slot"), std::string::npos)
        << sim_sd_card_last_error();
    EXPECT_FALSE(sim_sd_card_present());
    EXPECT_FALSE(sim_sd_card_read(0, 1, block.data()));
    std::string error;
    EXPECT_FALSE(sim_sd_card_save_image("/tmp/never-written.img", &error));
    {
        sim::SdCard card;
        EXPECT_EQ(sim::SdCard::in_slot(), &card);
        EXPECT_THROW(sim::SdCard second, std::logic_error);
        EXPECT_TRUE(sim_sd_card_insert(image.path(), sim_sd_card_default_identity()));
        EXPECT_TRUE(card.present());
    }
    EXPECT_EQ(sim::SdCard::in_slot(), nullptr) << "a card model leaves the slot with its board";
}

TEST(SdCardTiming, TransferTimeGrowsWithBlocksAndWritesCostProgramming) {
    // 512 bytes at 12.5 bytes/us take 41 us (rounded up) plus 20 us of command overhead.
    EXPECT_EQ(sim_sd_card_transfer_time_us(false, 1), 41u + 20u);
    // A write adds 250 µs of programming on top of the transfer and the overhead.
    EXPECT_EQ(sim_sd_card_transfer_time_us(true, 1), 41u + 20u + 250u);
    // 128 blocks: 65536 bytes take 5243 us (rounded up).
    EXPECT_EQ(sim_sd_card_transfer_time_us(false, 128), 5243u + 20u);
}

TEST(SdCardDescription, ParsesEveryKeyAndKeepsDefaultsForTheRest) {
    SimSdCardIdentity identity = sim_sd_card_default_identity();
    std::string error;
    // Lines are key = value, with or without spaces around the "=". "#" starts a comment, even
    // after a value, and blank lines are skipped. The revision is major.minor, and the serial
    // accepts the full 32-bit range.
    ASSERT_TRUE(sim_sd_card_parse_description(
        "# a card\n"
        "manufacturer_id = 0x1b\n"
        "oem_id = SM\n"
        "product_name=EB1QT  # trailing comment\n"
        "\n"
        "revision = 3.10\n"
        "serial = 4294967295\n"
        "manufactured = 2021-11\n"
        "capacity = standard\n"
        "kind = sd_v1\n"
        "wide_bus = no\n"
        "uhs_speed_grade = 3\n",
        &identity,
        &error
    )) << error;
    EXPECT_EQ(identity.manufacturer_id, 0x1B);
    EXPECT_STREQ(identity.oem_id, "SM");
    EXPECT_STREQ(identity.product_name, "EB1QT");
    EXPECT_EQ(identity.product_revision_major, 3);
    EXPECT_EQ(identity.product_revision_minor, 10);
    EXPECT_EQ(identity.product_serial_number, 4294967295u);
    EXPECT_EQ(identity.manufacturing_year, 2021);
    EXPECT_EQ(identity.manufacturing_month, 11);
    EXPECT_FALSE(identity.high_capacity);
    EXPECT_EQ(identity.kind, SimSdCardKind::sd_v1);
    EXPECT_FALSE(identity.wide_bus);
    EXPECT_EQ(identity.uhs_speed_grade, 3);

    SimSdCardIdentity partial = sim_sd_card_default_identity();
    // Keys that are not given keep their default values.
    ASSERT_TRUE(sim_sd_card_parse_description("serial = 7", &partial, &error));
    EXPECT_EQ(partial.product_serial_number, 7u);
    EXPECT_STREQ(partial.product_name, sim_sd_card_default_identity().product_name);
}

TEST(SdCardDescription, RefusesBadSettingsNamingTheLineAndChangesNothing) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"manufacturer_id = 256", "line 1"},
        {"manufacturer_id = -1", "line 1"},
        {"oem_id = S", "line 1"},
        {"oem_id = SMX", "line 1"},
        {"product_name = ", "line 1"},
        {"product_name = TOOLONG", "line 1"},
        {"serial = 1\nrevision = 16.0", "line 2"},
        {"revision = 3", "line 1"},
        {"serial = 4294967296", "line 1"},
        {"serial = 12ab", "line 1"},
        {"manufactured = 1999-01", "line 1"},
        {"manufactured = 2020-13", "line 1"},
        {"manufactured = 2020-00", "line 1"},
        {"capacity = huge", "line 1"},
        {"kind = sd_v3", "line 1"},
        {"wide_bus = maybe", "line 1"},
        {"uhs_speed_grade = 2", "line 1"},
        {"serial = 5\nkind = sd_v1\ncapacity = high", "version 1.x"},
        {"colour = blue", "line 1"},
        {"\n\nserial 5", "line 3"},
    };
    for (const Case& c : cases) {
        SimSdCardIdentity identity = sim_sd_card_default_identity();
        // The serial is set to 99 in advance so the checks can show that settings before the bad
        // line were not applied.
        identity.product_serial_number = 99;
        std::string error;
        EXPECT_FALSE(sim_sd_card_parse_description(c.text, &identity, &error)) << c.text;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.text << " -> " << error;
        // Settings before the bad line are not applied either.
        EXPECT_EQ(identity.product_serial_number, 99u) << c.text;
        EXPECT_STREQ(identity.oem_id, sim_sd_card_default_identity().oem_id) << c.text;
    }
}

} // namespace
