// The flash controller model: key sequences, page erase by bank, quad-word and burst
// programming with their busy times, the error flags of wrong sequences, option bytes, the
// per-page counters, and the faults it can be told to show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "flash_controller.h"
#include "kernel_test.h"

namespace {

constexpr uint32_t kPage = 5; // an arbitrary page of bank 1
constexpr uint32_t kPageAddress = sim::kFlashBase + kPage * sim::kFlashPageSize;

// Writes KEY1 then KEY2 to NSKEYR, the only order the keys test shows clearing LOCK. Any other
// order locks the register out until a reset, so each test unlocks only on a fresh board.
void unlock() {
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
}

// The same two-key sequence on OPTKEYR clears OPTLOCK. It only counts once LOCK is already clear,
// so unlock() must run first.
void unlock_options() {
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
}

// Each call is one 64-bit word. A quad-word takes two calls and a burst takes sixteen, matching
// the 16- and 128-byte groups that the program test drives.
void store(uint32_t address, uint64_t value) {
    kovi_register_store64(reinterpret_cast<volatile uint64_t*>(uintptr_t{address}), value);
}

/// `bytes` bytes of 64-bit stores from `address`, each word its own offset.
void store_words(uint32_t address, uint32_t bytes) {
    // Stores at offsets 0, 8, 16 and so on below `bytes`, with value 0x1111111100000000 plus the
    // offset. Offset 24 therefore holds ...0018, which lets a reader tell each word apart. If
    // `bytes` is 12, stores land at 0 and 8.
    for (uint32_t offset = 0; offset < bytes; offset += 8) {
        store(address + offset, 0x1111111100000000ull + offset);
    }
}

/// Polls the status until BSY clears; the virtual nanoseconds since `start`.
uint64_t wait_not_busy(uint64_t start = sim::now()) {
    // Every NSSR read is a register access that lets virtual time advance, so the empty body still
    // makes progress. A BSY that never clears spins here for ever, which is why the hang cases
    // skip this call.
    while ((FLASH->NSSR & FLASH_NSSR_BSY) != 0) {
    }
    return sim::now() - start;
}

/// Polls the status for `ns` of virtual time; whether `bits` stayed set all along.
bool stays_set(uint32_t bits, uint64_t ns) {
    const uint64_t start = sim::now();
    while (sim::now() - start < ns) {
        // Fails at the first read where any requested bit is clear. If `bits` is 0 the test always
        // passes, and the function returns true after `ns`.
        if ((FLASH->NSSR & bits) != bits) {
            return false;
        }
    }
    return true;
}

// A page at or above kFlashPagesPerBank selects bank 2 through BKER, and its number is taken
// modulo the bank size. With P pages per bank, page P + 3 becomes BKER with PNB 3.
void erase(uint32_t page, uint32_t control = 0) {
    const uint32_t bank = page >= sim::kFlashPagesPerBank ? FLASH_NSCR_BKER : 0;
    FLASH->NSCR =
        control | FLASH_NSCR_PER | bank | ((page % sim::kFlashPagesPerBank) << FLASH_NSCR_PNB_Pos);
    // STRT goes in a separate read-modify-write after the page is selected. Reading NSCR back
    // keeps `control`, PER, BKER and the page bits set alongside it.
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_STRT;
}

// The page counts as erased only if every one of its bytes reads 0xFF. A page holding a programmed
// quad-word such as 1, 2, 3 fails the check.
bool page_erased(sim::Board& board, uint32_t page) {
    const auto bytes = board.flash().page(page);
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

TEST(FlashControllerKeys, OnlyTheTwoKeysInOrderUnlockAndAWrongOneLocksUntilReset) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        bool unlocked;
        bool locked_out; // the right sequence afterwards no longer unlocks
    };
    // Each case starts on a fresh, locked board. KEY2 first, a wrong second key, or KEY1 repeated
    // all lock the register out. KEY1 alone merely leaves the sequence pending.
    const Case cases[] = {
        {"KEY1, KEY2", {FLASH_KEY1, FLASH_KEY2}, true, false},
        {"KEY2 first", {FLASH_KEY2, FLASH_KEY1}, false, true},
        {"a wrong second key", {FLASH_KEY1, 0x12345678}, false, true},
        {"KEY1 twice", {FLASH_KEY1, FLASH_KEY1}, false, true},
        {"KEY1 alone", {FLASH_KEY1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        for (uint32_t key : c.keys) {
            FLASH->NSKEYR = key;
        }
        EXPECT_EQ((FLASH->NSCR & FLASH_NSCR_LOCK) == 0, c.unlocked);
        // Every case that stayed locked gets one KEY2 and then the full sequence. For "KEY1
        // alone", that KEY2 completes the pending pair, so LOCK ends up clear and locked_out is
        // false. For the other cases nothing clears LOCK until the reset.
        if (!c.unlocked) {
            FLASH->NSKEYR = FLASH_KEY2; // completes "KEY1 alone"
            unlock();
            EXPECT_EQ((FLASH->NSCR & FLASH_NSCR_LOCK) != 0, c.locked_out);
            board.reset(sim::ResetKind::system);
            unlock();
            EXPECT_EQ(FLASH->NSCR & FLASH_NSCR_LOCK, 0u) << "a reset ends the lock-out";
        }
    }
}

TEST(FlashControllerKeys, OptionKeysNeedTheControlRegisterUnlockedAndLockOutOnAWrongKey) {
    sim::Board board;
    // Option keys written while LOCK is set are ignored rather than counted as wrong. The same
    // sequence after unlock() still clears OPTLOCK, which shows this.
    unlock_options();
    EXPECT_NE(FLASH->NSCR & FLASH_NSCR_OPTLOCK, 0u) << "ignored while LOCK is set";
    unlock();
    unlock_options();
    EXPECT_EQ(FLASH->NSCR & FLASH_NSCR_OPTLOCK, 0u);
    // Writing OPTLOCK sets it again. LOCK stays clear, because a 0 written to LOCK does not change
    // it.
    FLASH->NSCR = FLASH_NSCR_OPTLOCK;
    EXPECT_NE(FLASH->NSCR & FLASH_NSCR_OPTLOCK, 0u);
    // KEY2 alone is a wrong first key. After it, even the correct pair leaves OPTLOCK set.
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    unlock_options();
    EXPECT_NE(FLASH->NSCR & FLASH_NSCR_OPTLOCK, 0u) << "locked out after a wrong key";
    // Setting LOCK re-locks the control register, and from then on writes such as PG are dropped.
    FLASH->NSCR = FLASH_NSCR_LOCK;
    EXPECT_NE(FLASH->NSCR & FLASH_NSCR_LOCK, 0u);
    FLASH->NSCR = FLASH_NSCR_PG;
    EXPECT_EQ(FLASH->NSCR & FLASH_NSCR_PG, 0u) << "a locked control register ignores writes";
}

TEST(FlashControllerErase, ErasesThePageOfTheChosenBankForThePageEraseTime) {
    struct Case {
        uint32_t page;
    };
    // The pages are spread from 0 to 255, so erase() splits them into a bank bit and a page number
    // within the bank.
    const Case cases[] = {{0}, {72}, {127}, {128}, {200}, {255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        sim::Board board;
        // Programs one quad-word (1, 2, 3, then zeros) straight through the flash model rather
        // than the controller. The page therefore starts out not erased, and only the controller's
        // erase below shows up in the erase counters.
        const uint8_t programmed[sim::kFlashQuadWordSize] = {1, 2, 3};
        ASSERT_EQ(
            board.flash().program(sim::kFlashBase + c.page * sim::kFlashPageSize, programmed),
            sim::FlashStatus::ok
        );
        unlock();
        const uint64_t start = sim::now();
        // EOPIE is set so that EOP is reported at the end. The program test shows NSSR stays 0
        // without it.
        erase(c.page, FLASH_NSCR_EOPIE);
        EXPECT_NE(FLASH->NSSR & FLASH_NSSR_BSY, 0u);
        EXPECT_NE(FLASH->NSCR & FLASH_NSCR_STRT, 0u) << "STRT reads set while the erase runs";
        const uint64_t took = wait_not_busy(start);
        EXPECT_GE(took, board.flash_controller().timing().page_erase);
        // Allows 10 µs beyond the page-erase time for the poll that notices BSY clearing.
        EXPECT_LT(took, board.flash_controller().timing().page_erase + 10'000);
        // NSSR must equal exactly EOP, meaning BSY is clear and no error flag is set.
        EXPECT_EQ(FLASH->NSSR, FLASH_NSSR_EOP);
        EXPECT_TRUE(page_erased(board, c.page));
        // Checks every page's erase count, so an erase that hit the other bank's page with the
        // same number shows up as a count on the wrong page.
        for (uint32_t page = 0; page < sim::kFlashPageCount; ++page) {
            EXPECT_EQ(board.flash_controller().erase_count(page), page == c.page ? 1u : 0u) << page;
        }
    }
}

TEST(FlashControllerProgram, QuadWordsAndBurstsProgramWithTheirBusyTimesAndCounts) {
    struct Case {
        const char* name;
        uint32_t control;
        uint32_t bytes;
        uint32_t bursts;
        uint32_t quad_words;
    };
    const Case cases[] = {
        {"one quad-word", 0, 16, 0, 1},
        {"three quad-words", 0, 48, 0, 3},
        {"one burst", FLASH_NSCR_BWR, 128, 1, 0},
        {"two bursts", FLASH_NSCR_BWR, 256, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const auto& timing = board.flash_controller().timing();
        // `each` is the busy time of one group: the burst time if the case uses bursts, otherwise
        // the quad-word time.
        const uint64_t each = c.bursts > 0 ? timing.burst : timing.quad_word;
        const uint32_t group = c.bursts > 0 ? sim::kFlashBurstSize : sim::kFlashQuadWordSize;
        unlock();
        FLASH->NSCR = FLASH_NSCR_PG | c.control;
        // Within each group, every word except the last leaves WDW set (waiting for data) with BSY
        // clear. The last word starts programming, which clears WDW and sets BSY, and the busy
        // time is measured from that store.
        for (uint32_t at = 0; at < c.bytes; at += group) {
            // Passing group − 8 stores all but the group's last word: one word for a quad-word,
            // fifteen for a 128-byte burst.
            store_words(kPageAddress + at, group - 8);
            EXPECT_EQ(FLASH->NSSR & (FLASH_NSSR_WDW | FLASH_NSSR_BSY), FLASH_NSSR_WDW);
            const uint64_t start = sim::now();
            // Gives the last word the same pattern store_words would give offset group − 8, so the
            // check below sees one unbroken pattern per group.
            store(kPageAddress + at + group - 8, 0x1111111100000000ull + group - 8);
            EXPECT_EQ(FLASH->NSSR & (FLASH_NSSR_WDW | FLASH_NSSR_BSY), FLASH_NSSR_BSY);
            const uint64_t took = wait_not_busy(start);
            EXPECT_GE(took, each);
            EXPECT_LT(took, each + 10'000);
        }
        EXPECT_EQ(FLASH->NSSR, 0u) << "no EOP without EOPIE, no error";
        for (uint32_t offset = 0; offset < c.bytes; offset += 8) {
            uint64_t word = 0;
            std::memcpy(
                &word, board.flash().bytes().data() + kPage * sim::kFlashPageSize + offset, 8
            );
            // The pattern restarts in each group, because store_words counts offsets from its own
            // start. In "three quad-words", offset 16 holds ...0000 and offset 24 holds ...0008.
            EXPECT_EQ(word, 0x1111111100000000ull + offset % group) << offset;
        }
        // A burst counts only as a burst: "two bursts" gives burst_count 2 and quad_word_count 0,
        // and the quad-word cases give the reverse.
        EXPECT_EQ(board.flash_controller().burst_count(kPage), c.bursts);
        EXPECT_EQ(board.flash_controller().quad_word_count(kPage), c.quad_words);
    }
}

TEST(FlashControllerErrors, EachWrongSequenceSetsItsFlagAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> sequence;
        uint32_t flags;
    };
    // Before each sequence, a quad-word at 0x100 within the page is programmed directly. Every
    // case must then leave bytes 0 to 0xFF erased and byte 0x100 still 0x5A.
    const uint32_t programmed_address = kPageAddress + 0x100;
    const Case cases[] = {
        {"a store while locked", [] { store(kPageAddress, 0); }, FLASH_NSSR_PGSERR},
        {"a store without PG",
         [] {
             unlock();
             store(kPageAddress, 0);
         },
         FLASH_NSSR_PGSERR},
        {"a quad-word over programmed bytes",
         [&] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG;
             // These 16 bytes fall on the quad-word already programmed at 0x100, which gives
             // PROGERR.
             store_words(programmed_address, 16);
         },
         FLASH_NSSR_PROGERR},
        {"a quad-word starting in its middle",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG;
             // Offset 8 is the second word of a quad-word, so the sequence starts misaligned and
             // sets PGAERR.
             store(kPageAddress + 8, 0);
         },
         FLASH_NSSR_PGAERR},
        {"a burst that skips a word",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
             store(kPageAddress, 0);
             // Offset 16 skips the word at offset 8 within the burst.
             store(kPageAddress + 16, 0);
         },
         FLASH_NSSR_PGAERR},
        {"PG cleared with half a quad-word",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG;
             store(kPageAddress, 0);
             // Clears PG after only one of the quad-word's two words has been stored.
             FLASH->NSCR = 0;
         },
         FLASH_NSSR_PGSERR},
        {"BWR cleared in the middle of a burst",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
             // Stores 64 bytes, 8 of a 128-byte burst's 16 words, before BWR is dropped.
             store_words(kPageAddress, 64);
             FLASH->NSCR = FLASH_NSCR_PG;
         },
         FLASH_NSSR_PGSERR},
        {"PG and PER together at STRT",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_PER | (kPage << FLASH_NSCR_PNB_Pos);
             FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_STRT;
         },
         FLASH_NSSR_PGSERR},
        {"STRT with no erase selected",
         [] {
             unlock();
             // STRT with neither PER nor any other erase bit selected.
             FLASH->NSCR = FLASH_NSCR_STRT;
         },
         FLASH_NSSR_PGSERR},
        {"a store with an erase selected",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_PER;
             store(kPageAddress, 0);
         },
         FLASH_NSSR_PGSERR},
        {"a store while a quad-word programs",
         [] {
             unlock();
             FLASH->NSCR = FLASH_NSCR_PG;
             // The quad-word at 0x200 starts programming. The store to offset 0 that follows
             // arrives while BSY is still set.
             store_words(kPageAddress + 0x200, 16);
             store(kPageAddress, 0);
         },
         FLASH_NSSR_PGSERR},
        {"STRT while an erase runs",
         [] {
             unlock();
             // The erase of page kPage + 1 is still running when the second STRT arrives. Only
             // page kPage is checked, and that is the page the refused erase targets.
             erase(kPage + 1);
             erase(kPage);
         },
         FLASH_NSSR_PGSERR},
        {"a page beyond the bank",
         [] {
             unlock();
             // PNB 200 with BKER clear is reported as WRPERR, not PGSERR.
             FLASH->NSCR = FLASH_NSCR_PER | (200u << FLASH_NSCR_PNB_Pos);
             FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_STRT;
         },
         FLASH_NSSR_WRPERR},
        {"an error with ERRIE also sets OPERR",
         [] {
             unlock();
             // The same store-without-PG error, but with ERRIE set, adds OPERR to PGSERR.
             FLASH->NSCR = FLASH_NSCR_ERRIE;
             store(kPageAddress, 0);
         },
         FLASH_NSSR_PGSERR | FLASH_NSSR_OPERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const uint8_t programmed[sim::kFlashQuadWordSize] = {0x5A};
        ASSERT_EQ(board.flash().program(programmed_address, programmed), sim::FlashStatus::ok);
        c.sequence();
        // Waits out any operation still running, such as the first erase in the STRT case, before
        // reading the flags.
        wait_not_busy();
        // Compares only the program-error bits, so EOP and the busy bits do not affect the result.
        EXPECT_EQ(FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS, c.flags);
        const auto page = board.flash().page(kPage);
        EXPECT_TRUE(std::all_of(page.begin(), page.begin() + 0x100, [](uint8_t b) {
            return b == 0xFF;
        })) << "nothing programmed";
        EXPECT_EQ(page[0x100], 0x5A) << "nothing erased";
        // Leaves no buffered store bytes behind in any case, including the half-written quad-word
        // and the half-written burst.
        EXPECT_EQ(board.flash().pending_store_bytes(), 0u);
        // Writing the reported flags back must clear exactly those flags.
        FLASH->NSSR = c.flags;
        EXPECT_EQ(FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS, 0u) << "cleared by writing 1";
    }
}

TEST(FlashControllerFaults, AHungOperationKeepsItsStatusBitAndForcedFlagsFollowAnOperation) {
    using Operation = sim::FlashControllerOperation;
    struct Case {
        const char* name;
        Operation operation;
        sim::FlashHang hang;
        uint32_t error_flags;
        uint32_t control;
        uint32_t bytes; // programmed after unlocking, or 0 for an erase
        uint32_t status;
    };
    const Case cases[] = {
        {"erase hangs", Operation::erase, sim::FlashHang::busy, 0, 0, 0, FLASH_NSSR_BSY},
        {"burst busy",
         Operation::burst,
         sim::FlashHang::busy,
         0,
         FLASH_NSCR_BWR,
         128,
         FLASH_NSSR_BSY},
        {"burst data",
         Operation::burst,
         sim::FlashHang::write_wait,
         0,
         FLASH_NSCR_BWR,
         128,
         FLASH_NSSR_WDW},
        {"quad-word busy", Operation::quad_word, sim::FlashHang::busy, 0, 0, 16, FLASH_NSSR_BSY},
        {"quad-word data",
         Operation::quad_word,
         sim::FlashHang::write_wait,
         0,
         0,
         16,
         FLASH_NSSR_WDW},
        {"erase error",
         Operation::erase,
         sim::FlashHang::none,
         FLASH_NSSR_WRPERR,
         0,
         0,
         FLASH_NSSR_WRPERR},
        {"quad-word error",
         Operation::quad_word,
         sim::FlashHang::none,
         FLASH_NSSR_PROGERR,
         0,
         16,
         FLASH_NSSR_PROGERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardOptions options;
        // The fault applies to one operation kind. A hang keeps BSY or WDW set for ever, while
        // error_flags are reported once the operation ends.
        options.flash_controller.faults[c.operation] = {c.hang, c.error_flags};
        sim::Board board(options);
        unlock();
        // `bytes` of 0 means an erase. Otherwise, 16 bytes is one quad-word, and 128 bytes with
        // BWR is one burst.
        if (c.bytes == 0) {
            erase(kPage);
        } else {
            FLASH->NSCR = FLASH_NSCR_PG | c.control;
            // Stores the whole group, so a WDW that stays set shows the controller never accepted
            // the last word.
            store_words(kPageAddress, c.bytes);
        }
        // Only the cases without a hang wait here, because waiting on a busy hang would never
        // return.
        if (c.hang == sim::FlashHang::none) {
            wait_not_busy();
        }
        EXPECT_TRUE(stays_set(c.status, 100'000'000)) << "for 100 ms";
        // Exactly the expected bit must be set among BSY, WDW and the errors. A hang raises no
        // error, and a forced error leaves no busy bit behind.
        EXPECT_EQ(
            FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW | FLASH_NSSR_PROGRAM_ERRORS), c.status
        );
        if (c.hang == sim::FlashHang::write_wait) {
            EXPECT_EQ(board.flash().page(kPage)[0], 0xFF) << "the data never reached the array";
        }
    }
}

TEST(FlashControllerFaults, StuckStatusBitsReadSetFromTheChosenUnlockOn) {
    struct Case {
        uint32_t from_unlock;
        uint32_t unlocks_before_set;
    };
    // from_unlock 0 means the bits read set from the start. Values 1 and 3 mean they appear only
    // after that many unlocks, with each pass of the loop below counting as one unlock.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_unlock);
        sim::BoardOptions options;
        options.flash_controller.faults.stuck_status = FLASH_NSSR_BSY | FLASH_NSSR_WDW;
        options.flash_controller.faults.stuck_from_unlock = c.from_unlock;
        sim::Board board(options);
        for (uint32_t unlocks = 0;; ++unlocks) {
            const bool set = (FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW)) ==
                             (FLASH_NSSR_BSY | FLASH_NSSR_WDW);
            EXPECT_EQ(set, unlocks >= c.unlocks_before_set) << unlocks;
            if (unlocks >= c.unlocks_before_set) {
                break;
            }
            unlock();
            // Re-locking makes the next pass's unlock() a fresh key sequence, so that each pass
            // counts as one unlock.
            FLASH->NSCR = FLASH_NSCR_LOCK;
        }
    }
}

TEST(FlashControllerOptionBytes, WrittenOnlyUnlockedAndStoredByOptionStartAcrossResets) {
    sim::Board board;
    // The factory value is taken from the controller, and the check below requires PA15_PUPEN to
    // be set in it.
    const uint32_t factory = board.flash_controller().option_bytes();
    EXPECT_NE(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN, 0u);
    FLASH->OPTR = factory & ~FLASH_OPTR_PA15_PUPEN;
    EXPECT_EQ(FLASH->OPTR, factory) << "ignored while locked";
    unlock();
    unlock_options();
    // Once both locks are clear, the write is accepted into OPTR, but the stored option_bytes()
    // value stays at factory until OPTSTRT.
    FLASH->OPTR = factory & ~FLASH_OPTR_PA15_PUPEN;
    EXPECT_EQ(board.flash_controller().option_bytes(), factory) << "not stored before OPTSTRT";
    const uint64_t start = sim::now();
    // OPTSTRT reads set while the store is busy, and BSY lasts at least timing().option_bytes.
    FLASH->NSCR = FLASH_NSCR_OPTSTRT;
    EXPECT_NE(FLASH->NSCR & FLASH_NSCR_OPTSTRT, 0u);
    const uint64_t took = wait_not_busy(start);
    EXPECT_GE(took, board.flash_controller().timing().option_bytes);
    EXPECT_EQ(board.flash_controller().option_bytes(), factory & ~FLASH_OPTR_PA15_PUPEN);
    // A power-on reset keeps the stored value and leaves NSCR with LOCK and OPTLOCK set and every
    // other bit clear.
    board.reset(sim::ResetKind::power_on);
    EXPECT_EQ(FLASH->OPTR, factory & ~FLASH_OPTR_PA15_PUPEN);
    EXPECT_EQ(FLASH->NSCR, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK);
}

TEST(FlashControllerOptionBytesDeathTest, LoadingTheOptionBytesResetsTheChip) {
    // Setting OBL_LAUNCH resets the chip. Inside the death-test child, this ends the process with
    // exit code 3 and the quoted message.
    EXPECT_EXIT(
        {
            sim::Board board;
            unlock();
            unlock_options();
            FLASH->NSCR = FLASH_NSCR_OBL_LAUNCH;
        },
        testing::ExitedWithCode(3),
        "reset: option bytes loaded"
    );
}

TEST(FlashControllerOptionBytes, SavedAndLoadedAsTextAndBadTextChangesNothing) {
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        uint32_t option_bytes; // after the load
        const char* error;
    };
    // The factory value is the default in FlashControllerOptions, so the board in each case starts
    // with it.
    const uint32_t factory = sim::FlashControllerOptions{}.option_bytes;
    // Text produced by option_bytes_text round-trips. "optr" may be given in decimal, and a line
    // starting with # is skipped. A value wider than 32 bits, any other key, or a missing optr
    // line all fail with a message and leave both option_bytes() and OPTR at factory.
    const Case cases[] = {
        {"saved text", sim::option_bytes_text(0x0FEFF8AA), true, 0x0FEFF8AA, ""},
        {"decimal with a comment", "# fixed\noptr = 16\n", true, 16, ""},
        {"too large", "optr = 0x100000000\n", false, factory, "line 1: bad setting"},
        {"another key", "rdp = 0xAA\n", false, factory, "line 1: bad setting \"rdp = 0xAA\""},
        {"empty", "", false, factory, "no \"optr\""},
    };
    // One temporary file is rewritten for each case and reused by the save check at the end.
    const std::string path = testing::TempDir() + "kovi_option_bytes.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        {
            std::FILE* file = std::fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs(c.text.c_str(), file);
            std::fclose(file);
        }
        std::string error;
        EXPECT_EQ(board.flash_controller().load_option_bytes(path, &error), c.loads);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(board.flash_controller().option_bytes(), c.option_bytes);
        // A successful load is visible in OPTR straight away, with no OPTSTRT or reset needed.
        EXPECT_EQ(FLASH->OPTR, c.option_bytes);
    }
    sim::Board board;
    std::string error;
    // A fresh board saves its factory value as a single "optr = 0x" line with eight upper-case hex
    // digits.
    ASSERT_TRUE(board.flash_controller().save_option_bytes(path, &error)) << error;
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    // 40 bytes is enough for that line, and fgets reads only the first line of the file.
    char line[40] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    EXPECT_STREQ(line, "optr = 0x1FEFF8AA\n");
    std::remove(path.c_str());
}
