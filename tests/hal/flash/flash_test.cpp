// Erasing and programming pages, and the start-up option-bit fix, against the flash controller
// model: the bank a page is erased in, the bursts and quad-words a program takes (the model
// counts them), the padding, every time-out and error stopping the system, a power cut in the
// middle of a page, and the time a whole page takes.

#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/flash/flash.h>

#include <board.h>
#include <cortex_nvic.h>
#include <flash_controller.h>
#include <kernel_test.h>
#include <persistent_state.h>
#include <power_cut.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

// Drives the flash HAL against the simulated board's flash array and controller model. Each test
// builds a Device, runs an erase, a page program or the start-up option fix, then reads back the
// array, the model's per-page counters and the control registers. Failures the HAL must stop on
// run inside EXPECT_EXIT children, which match the crash text on stderr and the halt exit code.
// Run-end handlers print extra facts, such as the wait time, the option bytes or the save result,
// for that regex to see. State that outlives a child goes through a folder under the test temp
// dir, which the parent reads and then removes.
constexpr int halted_exit_code = 3;
// The tables below imply a 128-byte burst and a 16-byte quad-word: a full 8192-byte page takes 64
// bursts.
constexpr uint32_t kPageSize = 8192;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Byte i is seed + 13*i + i/128, truncated to 8 bits. Without the i/128 term the pattern
        // would repeat every 256 bytes. With seed 3, bytes 0, 1 and 128 are 3, 16 and 132.
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    }
    return bytes;
}

std::span<const uint8_t> array_page(sim::Board& board, uint32_t page) {
    // Reads the page straight from the model array, not through the HAL.
    return board.flash().page(page);
}

/// Fills a page with bytes that are not erased, as an earlier image would have left it.
void dirty(sim::Board& board, uint32_t page) {
    const auto bytes = pattern(sim::kFlashBurstSize, 0x40);
    // Writes through the flash model in burst-sized steps, not through the HAL, so the
    // controller's erase and burst counters for the page stay at zero. ASSERT_EQ in a void helper
    // returns from it at the first failure.
    for (uint32_t offset = 0; offset < kPageSize; offset += sim::kFlashBurstSize) {
        ASSERT_EQ(
            board.flash().program(sim::kFlashBase + page * kPageSize + offset, bytes),
            sim::FlashStatus::ok
        );
    }
}

class FlashPages : public ::testing::Test {
  protected:
    // Every test needs the shared runtime before it touches a board.
    void SetUp() override { core_test::ensure_runtime(); }
};

/// A board of `flash_kib` whose cycle counter runs, as after the early start-up.
struct Device {
    explicit Device(sim::BoardOptions options = {}) : board(options) {
        // The member board is constructed before this body runs, so the early cortex start-up acts
        // on this board.
        kovi_hal_cortex_init_early();
    }
    sim::Board board;
};

/// The crash report's message, whole: the registers follow it on the next line.
std::string crash_message(const char* text) {
    // EXPECT_EXIT reads this as a regex. The trailing CRLF makes it match only a whole message, so
    // "kovi_check failed" does not match a longer message that starts with it.
    return std::string(text) + "\r\n";
}

/// What a row of the tables below runs: an erase, the start-up fix, or a program of page 3.
constexpr uint16_t kErase = 0;
constexpr uint16_t kStartUp = 0xFFFF;
// Lengths 1 to 8192 program that many leading bytes of one shared pattern into page 3. Neither 0
// nor 0xFFFF is an accepted length, so they serve as the erase and start-up selectors.
void run_operation(uint16_t program_length) {
    static const auto data = pattern(kPageSize, 3);
    if (program_length == kErase) {
        kovi_hal_flash_erase(3);
    } else if (program_length == kStartUp) {
        kovi_hal_flash_init();
    } else {
        kovi_hal_flash_program_page(3, data.data(), program_length);
    }
}

sim::BoardOptions with_flash_kib(uint16_t flash_kib) {
    sim::BoardOptions options;
    options.flash_kib = flash_kib;
    return options;
}

} // namespace

TEST_F(FlashPages, ErasesTheUpperHalfOfThePagesInBank2) {
    struct Case {
        uint8_t page;
    };
    // 2048 KiB: 256 pages, 128 a bank; page 200 is page 72 of bank 2.
    const Case cases[] = {{0}, {72}, {127}, {128}, {200}, {255}};
    for (const Case& c : cases) {
        // Page 200 is index 72 of bank 2, so its twin is page 72; page 72's twin is page 200.
        SCOPED_TRACE(c.page);
        Device device(with_flash_kib(2048));
        sim::Board& board = device.board;
        dirty(board, c.page);
        // The twin is dirtied too, so an erase landing in the wrong bank shows up in the per-page
        // erase counts below.
        dirty(board, c.page % 128 == c.page ? c.page + 128 : c.page - 128); // its twin
        kovi_hal_flash_erase(c.page);
        const auto page = array_page(board, c.page);
        EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; }));
        // Only the requested page may have been erased; the loop checks the whole array.
        for (uint32_t p = 0; p < sim::kFlashPageCount; ++p) {
            EXPECT_EQ(board.flash_controller().erase_count(p), p == c.page ? 1u : 0u) << p;
        }
        // On return the HAL must have locked the controller again and cleared the page-erase bit.
        EXPECT_NE(FLASH->NSCR & FLASH_NSCR_LOCK, 0u) << "locked again";
        EXPECT_EQ(FLASH->NSCR & FLASH_NSCR_PER, 0u);
    }
}

TEST_F(FlashPages, ProgramsWholeBurstsThenPaddedQuadWords) {
    struct Case {
        uint16_t length;
        uint32_t bursts;
        uint32_t quad_words;
    };
    // Bursts = length / 128 and quad-words = ceil((length mod 128) / 16). For example, 130 is one
    // burst plus 2 bytes in one padded quad-word, and 8191 is 63 bursts plus 127 bytes in 8
    // quad-words.
    const Case cases[] = {
        {1, 0, 1},
        {16, 0, 1},
        {17, 0, 2},
        {127, 0, 8},
        {128, 1, 0},
        {130, 1, 1},
        {8191, 63, 8},
        {8192, 64, 0},
    };
    constexpr uint8_t kPage = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Device device;
        sim::Board& board = device.board;
        // The page starts dirty, so a single erase count plus a 0xFF tail shows the HAL erased it
        // before programming.
        dirty(board, kPage);
        const auto data = pattern(c.length, 7);
        kovi_hal_flash_program_page(kPage, data.data(), c.length);
        EXPECT_EQ(board.flash_controller().erase_count(kPage), 1u);
        EXPECT_EQ(board.flash_controller().burst_count(kPage), c.bursts);
        EXPECT_EQ(board.flash_controller().quad_word_count(kPage), c.quad_words);
        const auto page = array_page(board, kPage);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin()));
        // Bytes past the length, including the pad of the last quad-word, must read 0xFF.
        EXPECT_TRUE(std::all_of(page.begin() + c.length, page.end(), [](uint8_t b) {
            return b == 0xFF;
        })) << "padding and the rest of the page erased";
        // Afterwards the controller must be locked, with PG and BWR off and no program error
        // flags.
        EXPECT_NE(FLASH->NSCR & FLASH_NSCR_LOCK, 0u);
        EXPECT_EQ(FLASH->NSCR & (FLASH_NSCR_PG | FLASH_NSCR_BWR), 0u);
        EXPECT_EQ(FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS, 0u);
    }
}

TEST_F(FlashPages, BadArgumentsStopTheSystem) {
    struct Case {
        const char* name;
        uint16_t flash_kib;
        uint8_t page;
        bool null_data;
        uint16_t length;
    };
    // A 1024 KiB device holds pages 0 to 127, so page 128 is out of range; 8193 is one byte over a
    // page. Each case runs in its own death-test child with a fresh Device.
    const Case cases[] = {
        {"page beyond a 1024 KiB device", 1024, 128, false, 16},
        {"no data", 2048, 0, true, 16},
        {"nothing to program", 2048, 0, false, 0},
        {"more than a page", 2048, 0, false, 8193},
    };
    // Holds 8193 bytes, so the over-length case passes a pointer to that many real bytes.
    static const auto data = pattern(8193, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Device device(with_flash_kib(c.flash_kib));
                core_test::log_to_stderr();
                kovi_hal_flash_program_page(c.page, c.null_data ? nullptr : data.data(), c.length);
            },
            testing::ExitedWithCode(halted_exit_code),
            "kovi_check failed"
        );
    }
    // The erase path gets the same page-range check as the program path.
    EXPECT_EXIT(
        {
            Device device(with_flash_kib(1024));
            core_test::log_to_stderr();
            kovi_hal_flash_erase(128);
        },
        testing::ExitedWithCode(halted_exit_code),
        "kovi_check failed"
    );
}

TEST_F(FlashPages, ASizeRegisterReading0xFFFFSkipsThePageCheck) {
    // 4 MiB assumed: page 200 is then in bank 1, beyond this array's 128-page bank, and the
    // controller refuses the erase.
    EXPECT_EXIT(
        {
            Device device(with_flash_kib(0xFFFF));
            core_test::log_to_stderr();
            kovi_hal_flash_erase(200);
        },
        testing::ExitedWithCode(halted_exit_code),
        "kovi_check failed"
    );
}

TEST_F(FlashPages, EveryTimeOutStopsTheSystemWithItsText) {
    using Operation = sim::FlashControllerOperation;
    struct Case {
        const char* text;
        sim::FlashControllerFaults faults;
        uint16_t operation; // kErase, kStartUp or the length of a program
    };
    // hang builds faults that stall one operation in the chosen way. stuck keeps the given status
    // bits set from the point that stuck_from_unlock selects.
    auto hang = [](Operation operation, sim::FlashHang how) {
        sim::FlashControllerFaults faults;
        faults[operation].hang = how;
        return faults;
    };
    auto stuck = [](uint32_t bits, uint32_t from_unlock) {
        sim::FlashControllerFaults faults;
        faults.stuck_status = bits;
        faults.stuck_from_unlock = from_unlock;
        return faults;
    };
    // stuck_from_unlock is 0 with start-up, 1 with an erase and 2 with a program, so the wait
    // named by each text is the one that meets the stuck bits. A stuck WDW before a burst ends in
    // a check failure rather than a time-out text.
    const Case cases[] = {
        {"BSY timeout", stuck(FLASH_NSSR_BSY, 0), kStartUp},
        {"BSY timeout: programming option bytes",
         hang(Operation::option_bytes, sim::FlashHang::busy),
         kStartUp},
        {"BSY timeout: Erase pre-op", stuck(FLASH_NSSR_BSY, 1), kErase},
        {"erase timeout", hang(Operation::erase, sim::FlashHang::busy), kErase},
        {"BSY timeout: Burst pre-op", stuck(FLASH_NSSR_BSY, 2), 128},
        {"kovi_check failed", stuck(FLASH_NSSR_WDW, 2), 128},
        {"BSY/WDW timeout: Burst write", hang(Operation::burst, sim::FlashHang::write_wait), 128},
        {"BSY clear timeout: Burst write", hang(Operation::burst, sim::FlashHang::busy), 128},
        {"BSY timeout: QW pre-write", stuck(FLASH_NSSR_BSY, 2), 16},
        {"WDW timeout: QW pre-write", stuck(FLASH_NSSR_WDW, 2), 16},
        {"WDW timeout: QW write", hang(Operation::quad_word, sim::FlashHang::write_wait), 130},
        {"BSY clear timeout: QW write", hang(Operation::quad_word, sim::FlashHang::busy), 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(
            {
                sim::BoardOptions options;
                options.flash_controller.faults = c.faults;
                Device device(options);
                core_test::log_to_stderr();
                const uint64_t start = sim::now();
                // The crash report follows the time-out; say how long the wait lasted first.
                sim::set_run_end_handler([start](const sim::RunResult& result) {
                    // Runs when the simulated run ends. sim::now() counts virtual nanoseconds, so
                    // dividing by 1,000,000 gives whole milliseconds.
                    std::fprintf(
                        stderr,
                        "waited %llu ms: %s\n",
                        static_cast<unsigned long long>((sim::now() - start) / 1'000'000),
                        result.message.c_str()
                    );
                    // _exit skips destructors and atexit handlers and leaves with the code
                    // EXPECT_EXIT expects.
                    _exit(halted_exit_code);
                });
                run_operation(c.operation);
            },
            testing::ExitedWithCode(halted_exit_code),
            crash_message(c.text)
        );
    }
}

TEST_F(FlashPages, TimeOutsLastOneSecondAndThreeForTheErase) {
    using Operation = sim::FlashControllerOperation;
    struct Case {
        Operation hang;
        uint16_t operation;
        const char* waited;
    };
    // The erase wait lasts 3 s. The quad-word case first spends about 1.5 ms erasing page 3, so
    // its 1 s wait lands between 1000 and 1099 ms. Each regex allows a few ms past its bound.
    const Case cases[] = {
        {Operation::erase, kErase, "waited 300[0-9] ms"},
        {Operation::quad_word, 16, "waited 10[0-9][0-9] ms"}, // after the 1.5 ms erase
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                sim::BoardOptions options;
                options.flash_controller.faults[c.hang].hang = sim::FlashHang::busy;
                Device device(options);
                const uint64_t start = sim::now();
                sim::set_run_end_handler([start](const sim::RunResult&) {
                    std::fprintf(
                        stderr,
                        "waited %llu ms\n",
                        static_cast<unsigned long long>((sim::now() - start) / 1'000'000)
                    );
                    _exit(halted_exit_code);
                });
                run_operation(c.operation);
            },
            testing::ExitedWithCode(halted_exit_code),
            c.waited
        );
    }
}

TEST_F(FlashPages, AnErrorFlagAfterAnOperationStopsTheSystem) {
    using Operation = sim::FlashControllerOperation;
    struct Case {
        const char* name;
        Operation operation;
        uint32_t flags;
        uint16_t run;
        const char* text;
    };
    // Each flag is raised after its operation completes. Only the quad-word path reports its own
    // message; the other paths fail a generic check.
    const Case cases[] = {
        {"erase", Operation::erase, FLASH_NSSR_WRPERR, kErase, "kovi_check failed"},
        {"burst", Operation::burst, FLASH_NSSR_PROGERR, 128, "kovi_check failed"},
        {"quad-word", Operation::quad_word, FLASH_NSSR_SIZERR, 16, "error: QW write"},
        {"option bytes",
         Operation::option_bytes,
         FLASH_NSSR_OPTWERR,
         kStartUp,
         "kovi_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::BoardOptions options;
                options.flash_controller.faults[c.operation].error_flags = c.flags;
                Device device(options);
                core_test::log_to_stderr();
                run_operation(c.run);
            },
            testing::ExitedWithCode(halted_exit_code),
            crash_message(c.text)
        );
    }
}

TEST_F(FlashPages, ProgrammingWithoutEraseIsCaughtByTheControllerAndStopsTheSystem) {
    // Programs 40 bytes into page 9, which is an erase and three quad-words. The quad-word step
    // then runs alone with programmed = 16, over flash already programmed, so the controller's
    // error must end the run.
    EXPECT_EXIT(
        {
            Device device;
            core_test::log_to_stderr();
            const auto data = pattern(40, 9);
            kovi_hal_flash_program_page(9, data.data(), 40);
            // The quad-word step alone, over the bytes just programmed, without an erase.
            kovi_hal_flash_unlock();
            uint32_t programmed = 16;
            kovi_hal_flash_program_quad_word_remainder(
                kovi_hal_flash_get_base() + 9 * kPageSize, &programmed, data.data(), 40
            );
        },
        testing::ExitedWithCode(halted_exit_code),
        crash_message("error: QW write")
    );
    // Outside the death test: one quad-word is stored by hand as two 64-bit writes with PG set on
    // a dirty page. The model itself must flag PROGERR and not count the quad-word, without any
    // HAL check involved.
    Device device;
    dirty(device.board, 9);
    kovi_hal_flash_unlock();
    FLASH->NSCR = FLASH_NSCR_PG;
    const auto data = pattern(16, 9);
    uint64_t words[2];
    std::memcpy(words, data.data(), 16);
    for (uint32_t i = 0; i < 2; ++i) {
        kovi_register_store64(
            reinterpret_cast<volatile uint64_t*>(kovi_hal_flash_get_base() + 9 * kPageSize + 8 * i),
            words[i]
        );
    }
    EXPECT_NE(FLASH->NSSR & FLASH_NSSR_PROGERR, 0u);
    EXPECT_EQ(device.board.flash_controller().quad_word_count(9), 0u);
}

TEST_F(FlashPages, StartUpClearsThePullUpOptionBitAndReloadsTheOptionBytes) {
    // After init clears the pull-up option bit, the option bytes are reloaded, which the model
    // ends as a reset. The handler prints the outcome, the message and the option bytes left, and
    // 0x0FEFF8AA is the value expected after the fix.
    EXPECT_EXIT(
        {
            Device device;
            sim::Board& board = device.board;
            sim::set_run_end_handler([&board](const sim::RunResult& result) {
                std::fprintf(
                    stderr,
                    "%s: %s, option bytes 0x%08X\n",
                    sim::outcome_name(result.outcome),
                    result.message.c_str(),
                    board.flash_controller().option_bytes()
                );
                _exit(halted_exit_code);
            });
            kovi_hal_flash_init();
        },
        testing::ExitedWithCode(halted_exit_code),
        "reset: option bytes loaded, option bytes 0x0FEFF8AA"
    );
}

TEST_F(FlashPages, TheFixedOptionBitIsKeptInTheStateFolderSoTheNextBootDoesNothing) {
    // The path is built before EXPECT_EXIT, so the child and the parent compute the same one; the
    // child's handler captures it by value.
    const std::string folder = testing::TempDir() + "kovi_hal_flash_option_state";
    EXPECT_EXIT(
        {
            Device device;
            sim::PersistentModels models;
            models.flash_controller = &device.board.flash_controller();
            // As a runner does when the run ends: the state goes back to its folder.
            sim::set_run_end_handler([models, folder](const sim::RunResult& result) {
                // state_save writes the controller state into the folder, and the message and save
                // result go to stderr for the regex.
                std::string error;
                const bool saved = sim::state_save(folder, models, &error);
                std::fprintf(
                    stderr, "%s, saved %d %s\n", result.message.c_str(), saved, error.c_str()
                );
                _exit(halted_exit_code);
            });
            kovi_hal_flash_init();
        },
        testing::ExitedWithCode(halted_exit_code),
        "option bytes loaded, saved 1"
    );
    Device device;
    sim::PersistentModels models;
    models.flash_controller = &device.board.flash_controller();
    std::string error;
    // The fresh board takes the saved option bytes, so it starts with the bit already clear.
    ASSERT_TRUE(sim::state_load(folder, models, &error)) << error;
    EXPECT_EQ(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN, 0u);
    kovi_hal_flash_init();
    // With the bit clear, init must not even unlock: both lock bits stay as they were after reset.
    EXPECT_EQ(FLASH->NSCR, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK) << "not even unlocked";
    // The saved file and folder are removed, so later runs start without saved state.
    std::remove(sim::state_file(folder, sim::kStateOptionBytesFile).c_str());
    rmdir(folder.c_str());
}

TEST_F(FlashPages, StartUpDoesNothingWhenTheOptionBitIsClear) {
    sim::BoardOptions options;
    // This is the value the start-up test expects after the fix, so the board starts already
    // fixed.
    options.flash_controller.option_bytes = 0x0FEFF8AAu;
    Device device(options);
    kovi_hal_flash_init();
    EXPECT_EQ(device.board.flash_controller().option_bytes(), 0x0FEFF8AAu);
    EXPECT_EQ(FLASH->NSCR, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK) << "not even unlocked";
}

TEST_F(FlashPages, APowerCutInTheMiddleOfAPageLeavesItTornAsThePolicySays) {
    // The page's 33rd program operation (its 33rd burst) is cut: the 32 before it are in flash,
    // the torn one holds the first half of its bytes, the rest of the page stays erased.
    // The death test's child runs this body again, so both sides name the same folder.
    const std::string folder = testing::TempDir() + "kovi_hal_flash_power_cut";
    static const auto data = pattern(kPageSize, 11);
    // Page 20 starts at 0x08028000, since 20 * 8192 = 0x28000. The 33rd burst starts at offset 32
    // * 128 = 0x1000, which gives the 0x08029000 in the expected message.
    EXPECT_EXIT(
        {
            Device device;
            sim::PersistentModels models;
            models.flash = &device.board.flash();
            sim::PowerCut cut(models, sim::TearPolicy{});
            cut.arm({sim::CutTrigger::program, 33}, folder);
            kovi_hal_flash_program_page(20, data.data(), kPageSize);
        },
        testing::ExitedWithCode(halted_exit_code),
        "power cut: at program:33 \\(program at 0x08029000\\)"
    );
    // The cut saved the whole flash image into the folder; the parent reads it back as raw bytes.
    std::ifstream file(sim::state_file(folder, sim::kStateFlashFile), std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(flash.size(), sim::kFlashSize);
    const size_t page = 20 * kPageSize;
    // That is 32 whole bursts plus half of the torn one: 4096 + 64 = 4160 bytes.
    const size_t done = 32 * sim::kFlashBurstSize + sim::kFlashBurstSize / 2;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + done, flash.begin() + page));
    EXPECT_TRUE(std::all_of(
        flash.begin() + page + done,
        flash.begin() + page + kPageSize,
        [](uint8_t b) { return b == 0xFF; }
    ));
    std::remove(sim::state_file(folder, sim::kStateFlashFile).c_str());
    std::remove(sim::state_file(folder, sim::kStateCutFile).c_str());
    rmdir(folder.c_str());
}

TEST_F(FlashPages, AWholePageTakesItsEraseAndSixtyFourBurstsAt160Megahertz) {
    Device device;
    // The clock is started before measuring, so the page is timed at the clock rate the test name
    // gives.
    kovi_hal_clock_init_early();
    kovi_hal_clock_init();
    const auto data = pattern(kPageSize, 13);
    const uint64_t start = sim::now();
    kovi_hal_flash_program_page(40, data.data(), kPageSize);
    const uint64_t took = sim::now() - start;
    const auto& timing = device.board.flash_controller().timing();
    // The model's erase and burst figures set the lower bound; the HAL's own steps may add at most
    // 5% on top of them.
    const uint64_t model = timing.page_erase + 64 * timing.burst;
    const double ratio = static_cast<double>(took) / static_cast<double>(model);
    std::printf(
        "page erase + program of 8 KiB: %llu ns of virtual time, model %llu ns, ratio %.4f\n",
        static_cast<unsigned long long>(took),
        static_cast<unsigned long long>(model),
        ratio
    );
    // The measured time and ratio are recorded as test properties in the report.
    RecordProperty("page_ns", std::to_string(took));
    RecordProperty("ratio", std::to_string(ratio));
    EXPECT_GE(took, model);
    EXPECT_LE(ratio, 1.05);
    // Back to the harness's tick on the reset clock for the tests that follow.
    kovi_hal_clock_init_early();
    // TICKINT is set again after the clock reset, so the harness tick interrupt keeps running in
    // later tests.
    kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
}
