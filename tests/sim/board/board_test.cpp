// The board as the owner of a run's models: what each kind of reset keeps and what it puts back,
// and the waveform of the pins and buses a run chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "basic_timer.h"
#include "board.h"
#include "register.h"

namespace {

/// A zeroed SD image in a file of its own, removed at the end.
class ScratchImage {
  public:
    // mkstemp fills in the XXXXXX and creates the file. ftruncate then sizes it to blocks times
    // the SD block size of zeros without writing them. The off_t cast comes before the multiply,
    // so large images don't overflow 32 bits.
    explicit ScratchImage(uint32_t blocks) {
        char name[] = "/tmp/board_test_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(blocks) * kSimSdCardBlockSize), 0);
        close(fd);
        path_ = name;
    }
    ~ScratchImage() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

/// The variable names of a Value Change Dump text, sorted.
std::vector<std::string> recorded_names(const std::string& vcd) {
    std::vector<std::string> names;
    size_t at = 0;
    // Each declaration reads "$var wire 1 <code> <name> ...". 12 is the length of "$var wire 1 ";
    // the next space ends the code and the one after it ends the name. For "$var wire 1 ! sd_clk
    // $end" the name is sd_clk. Sorting makes the result independent of declaration order.
    while ((at = vcd.find("$var wire 1 ", at)) != std::string::npos) {
        const size_t code_end = vcd.find(' ', at + 12);
        const size_t name_end = vcd.find(' ', code_end + 1);
        names.push_back(vcd.substr(code_end + 1, name_end - code_end - 1));
        at = name_end;
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(BoardReset, PersistentContentsSurviveBothKindsAndOnlyAPowerOnRevivesAHungCard) {
    struct Case {
        const char* what;
        sim::ResetKind kind;
        bool card_answers_after;
    };
    const Case cases[] = {
        {"power-on reset", sim::ResetKind::power_on, true},
        {"system reset", sim::ResetKind::system, false},
    };
    const ScratchImage image(16);
    // The first twelve bytes are set and the rest of the quad-word is zero.
    const uint8_t programmed[sim::kFlashQuadWordSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board;
        // Persistent contents: a programmed quad-word, a backup SRAM word, a backup register.
        ASSERT_EQ(board.flash().program(sim::kFlashBase, programmed), sim::FlashStatus::ok);
        // The backup SRAM is reached through a plain pointer at its device address.
        auto* sram = reinterpret_cast<volatile uint32_t*>(uintptr_t{sim::kBackupSramBase});
        sram[5] = 0xC0FFEE;
        board.backup_domain().registers[3] = 0x5EED;
        // Volatile state: an unlocked flash controller with half a quad-word in its write
        // buffer, timer settings, a fast clock, a card that stopped answering.
        FLASH->NSKEYR = FLASH_KEY1;
        // KEY1 then KEY2 unlocks the controller. PG then lets the 64-bit store below go into the
        // write buffer, where it sits as 8 of the quad-word's bytes.
        FLASH->NSKEYR = FLASH_KEY2;
        FLASH->NSCR = FLASH_NSCR_PG;
        kovi_register_store64(
            reinterpret_cast<volatile uint64_t*>(uintptr_t{sim::kFlashBase + 0x100}), 0
        );
        ASSERT_EQ(board.flash().pending_store_bytes(), 8u);
        TIM6->PSC = 7;
        TIM6->ARR = 99;
        TIM6->DIER = TIM_DIER_UIE;
        board.clock_tree().set_core_hz(16'000'000);
        ASSERT_TRUE(board.sd_card().insert(image.path(), sim_sd_card_default_identity()));
        // After fail_after(0) the very next card access fails, which the read below confirms
        // before the reset.
        board.sd_card().fail_after(0);
        uint8_t block[kSimSdCardBlockSize];
        ASSERT_FALSE(board.sd_card().read(0, 1, block));

        // The same checks run after either kind of reset; only the card's answer differs, as
        // card_answers_after says.
        board.reset(c.kind);

        EXPECT_TRUE(
            std::equal(std::begin(programmed), std::end(programmed), board.flash().bytes().begin())
        );
        EXPECT_EQ(sram[5], 0xC0FFEEu);
        EXPECT_EQ(board.backup_domain().registers[3], 0x5EEDu);
        EXPECT_EQ(board.flash().pending_store_bytes(), 0u) << "the write buffer is dropped";
        // Reset values: the flash controller and its options locked, an empty status, and TIM6
        // back to prescaler 0, auto-reload 0xFFFF and no interrupt enables.
        EXPECT_EQ(FLASH->NSCR, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK);
        EXPECT_EQ(FLASH->NSSR, 0u);
        EXPECT_EQ(TIM6->PSC, 0u);
        EXPECT_EQ(TIM6->ARR, 0xFFFFu);
        EXPECT_EQ(TIM6->DIER, 0u);
        EXPECT_EQ(board.clock_tree().core_hz(), sim::ClockTree::kResetCoreHz);
        EXPECT_TRUE(board.sd_card().present()) << "the card stays in its slot";
        EXPECT_EQ(board.sd_card().read(0, 1, block), c.card_answers_after);
    }
}

// Each group names a pin or expands to a bus's pins, and "all" records every signal the board has.
// Names are compared sorted, so the order of the groups does not matter.
TEST(BoardWaveform, RecordsExactlyTheChosenPinsAndBuses) {
    struct Case {
        std::vector<std::string> groups;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"usart6_tx"}, {"usart6_tx"}},
        {{"i2c1", "coprocessor_reset"}, {"coprocessor_reset", "i2c1_scl", "i2c1_sda"}},
        {{"spi1", "sd"},
         {"sd_clk",
          "sd_cmd",
          "sd_dat0",
          "sd_dat1",
          "sd_dat2",
          "sd_dat3",
          "spi1_clk",
          "spi1_miso",
          "spi1_mosi"}},
        {{"all"},
         {"back_display_cs",
          "back_display_dc",
          "back_display_fr",
          "back_display_vcc_en",
          "charger_int",
          "coprocessor_boot",
          "coprocessor_reset",
          "front_display_power",
          "i2c1_scl",
          "i2c1_sda",
          "sai1_fs",
          "sai1_sck",
          "sai1_sd",
          "sd_clk",
          "sd_cmd",
          "sd_dat0",
          "sd_dat1",
          "sd_dat2",
          "sd_dat3",
          "spi1_clk",
          "spi1_miso",
          "spi1_mosi",
          "uart4_rx",
          "uart4_tx",
          "uart5_rx",
          "uart5_tx",
          "ucpd_cc1",
          "ucpd_cc2",
          "usart1_rx",
          "usart1_tx",
          "usart2_rx",
          "usart2_tx",
          "usart3_rx",
          "usart3_tx",
          "usart6_rx",
          "usart6_tx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.groups));
        sim::BoardOptions options;
        options.waveform_groups = c.groups;
        sim::Board board(options);
        ASSERT_NE(board.waveform(), nullptr);
        EXPECT_EQ(recorded_names(board.waveform()->text(sim::now_ps())), c.names);
    }
}

TEST(BoardWaveform, AGroupTheBoardDoesNotHaveIsRefusedAndNoneChosenRecordsNothing) {
    // One unknown name in the list refuses the whole board with std::invalid_argument naming it.
    // Reaching the line after the constructor is itself a failure.
    for (const char* group : {"usart9_tx", "sdmmc1"}) {
        SCOPED_TRACE(group);
        sim::BoardOptions options;
        options.waveform_groups = {"usart6_tx", group};
        try {
            sim::Board board(options);
            ADD_FAILURE() << "made a board recording " << group;
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find(group), std::string::npos) << refused.what();
        }
    }
    sim::Board board; // the refused boards gave their memories back
    // With no groups chosen the board makes no recorder, and write_waveform reports that instead
    // of writing a file.
    EXPECT_EQ(board.waveform(), nullptr);
    std::string error;
    EXPECT_FALSE(board.write_waveform("/tmp/never-written.vcd", &error));
    EXPECT_NE(error.find("no pins or buses"), std::string::npos) << error;
}

TEST(WaveformOptions, CommandLineTable) {
    struct Case {
        std::vector<std::string> arguments;
        int taken; // by the first argument
        std::string path;
        std::vector<std::string> groups; // after the check
        std::string error;               // of the parse or the check
    };
    const Case cases[] = {
        {{"--wave", "out.vcd"}, 2, "out.vcd", {"all"}, ""},
        {{"--wave-signals", "usart6_tx,i2c1", "--wave", "w.vcd"},
         2,
         "w.vcd",
         {"usart6_tx", "i2c1"},
         ""},
        {{"--ms", "5"}, 0, "", {}, ""},
        {{"--wave"}, -1, "", {}, "--wave needs a value"},
        {{"--wave", ""}, -1, "", {}, "--wave needs a value"},
        {{"--wave-signals", "a,,b"}, -1, "", {}, "has an empty name"},
        {{"--wave-signals", "usart6_tx"}, 2, "", {"usart6_tx"}, "--wave-signals needs --wave FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The strings stay in storage for the whole case, so the char* taken from each stays
        // valid.
        std::vector<std::string> storage = {"program"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage) {
            argv.push_back(argument.data());
        }
        const int argc = static_cast<int>(argv.size());
        sim::WaveformOptions options;
        std::string error;
        // Returns how many arguments the option at the given index used: 2 for an option with its
        // value, 0 for an argument that is not a waveform option, -1 with an error.
        int taken = sim::parse_waveform_option(argc, argv.data(), 1, &options, &error);
        EXPECT_EQ(taken, c.taken);
        // Later options are parsed only after the first one took some. For --wave-signals
        // usart6_tx,i2c1 --wave w.vcd, the first call takes 2 and i starts at 3. The next call
        // takes 2 and i reaches argc, 5.
        for (int i = 1 + std::max(taken, 0); taken > 0 && i < argc; i += taken) {
            taken = sim::parse_waveform_option(argc, argv.data(), i, &options, &error);
            ASSERT_GT(taken, 0);
        }
        // The check runs only when parsing did not fail. For the cases with no error, finding the
        // empty string always succeeds.
        const bool checked = taken >= 0 && sim::check_waveform_options(&options, &error);
        EXPECT_EQ(checked, c.error.empty());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (checked) {
            EXPECT_EQ(options.path, c.path);
            EXPECT_EQ(options.groups, c.groups);
        }
    }
}

TEST(BoardMemories, ASecondBoardCannotMapItsMemoriesAndEndsTheRun) {
    sim::Board board;
    // The board's memories sit at fixed device addresses, so a second board cannot map them. It
    // exits with code 3, which EXPECT_EXIT checks in a child process.
    EXPECT_EXIT(sim::Board second, testing::ExitedWithCode(3), "fault: board: .*0x08000000");
}
