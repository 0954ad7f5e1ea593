// The flash memory array at its device address: erase and program with their refusals, the
// 64-bit store seam and its write buffer, torn results, counts per page and image files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "core.h"
#include "cortex_core.h"
#include "flash_memory.h"
#include "kernel_test.h"
#include "register.h"

namespace {

// A 64-bit word pointer at a device address, for kovi_register_store64.
volatile uint64_t* flash_word(uint32_t address) {
    return reinterpret_cast<volatile uint64_t*>(static_cast<uintptr_t>(address));
}

// Reads device bytes directly, where the mapped array lives.
const uint8_t* device_bytes(uint32_t address) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// Bytes seed, seed + 7, seed + 14 and on, wrapping at 256; seed 0x40 gives 0x40, 0x47, 0x4E.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

bool all_erased(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
        return b == sim::kFlashErased;
    });
}

std::string temp_path(const char* name) {
    return testing::TempDir() + "flash_memory_test_" + name;
}

// Maps a fresh array for each test; only one array can be mapped at a time, so loops drop the
// fixture's array before creating another.
class FlashMemoryTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        flash = sim::FlashMemory::create(&error);
        ASSERT_NE(flash, nullptr) << error;
    }

    std::unique_ptr<sim::FlashMemory> flash;
};

// The array is 2 MiB from 0x08000000, erased on creation, so its last byte at 0x081FFFFF reads
// 0xFF.
TEST_F(FlashMemoryTest, MappedErasedAtTheDeviceAddress) {
    EXPECT_EQ(flash->bytes().data(), device_bytes(0x08000000));
    EXPECT_EQ(flash->bytes().size(), 2u * 1024 * 1024);
    EXPECT_TRUE(all_erased(flash->bytes()));
    EXPECT_EQ(*device_bytes(0x081FFFFF), 0xFF);
}

// The fixture's array already holds the address, so a second create fails and its error names it.
TEST_F(FlashMemoryTest, ASecondArrayIsRefusedNamingTheAddress) {
    std::string error;
    EXPECT_EQ(sim::FlashMemory::create(&error), nullptr);
    EXPECT_NE(error.find("0x08000000"), std::string::npos) << error;
}

// A plain store into mapped flash kills the process; EXPECT_DEATH runs it in a child.
TEST_F(FlashMemoryTest, FirmwareCannotStoreIntoFlashDirectly) {
    EXPECT_DEATH(*const_cast<volatile uint8_t*>(device_bytes(0x08000000)) = 0, "");
}

// A quad-word is 16 bytes on a 16-byte boundary and a burst 128 bytes on a 128-byte boundary; any
// other size, any unerased target byte or any address outside the array is refused without change.
TEST_F(FlashMemoryTest, ProgramAndEraseAnswers) {
    struct Case {
        const char* name;
        uint32_t prepare_at; // a quad-word programmed first (0: none)
        uint32_t address;
        size_t size;
        sim::FlashStatus expected;
    };
    // 0x08000040 is 64-byte aligned but not 128-byte aligned, and 0x08000170 falls inside the
    // burst 0x08000100 to 0x0800017F.
    const Case cases[] = {
        {"quad-word on erased bytes", 0, 0x08000010, 16, sim::FlashStatus::ok},
        {"burst on its boundary", 0, 0x08002080, 128, sim::FlashStatus::ok},
        {"last quad-word of bank 2", 0, 0x081FFFF0, 16, sim::FlashStatus::ok},
        {"quad-word over programmed bytes",
         0x08000020,
         0x08000020,
         16,
         sim::FlashStatus::not_erased},
        {"burst over one programmed quad-word",
         0x08000170,
         0x08000100,
         128,
         sim::FlashStatus::not_erased},
        {"quad-word off its boundary", 0, 0x08000008, 16, sim::FlashStatus::misaligned},
        {"burst off its boundary", 0, 0x08000040, 128, sim::FlashStatus::misaligned},
        {"neither quad-word nor burst", 0, 0x08000000, 32, sim::FlashStatus::misaligned},
        {"below the array", 0, 0x07FFFFF0, 16, sim::FlashStatus::out_of_range},
        {"past the array", 0, 0x08200000, 16, sim::FlashStatus::out_of_range},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Releases the old array first, since create fails while one is mapped.
        flash = nullptr;
        std::string error;
        flash = sim::FlashMemory::create(&error);
        ASSERT_NE(flash, nullptr) << error;
        const auto first = pattern(16, 0x40);
        if (c.prepare_at != 0) {
            ASSERT_EQ(flash->program(c.prepare_at, first), sim::FlashStatus::ok);
        }
        // A full snapshot so a refused program can be shown to change no byte.
        const std::vector<uint8_t> before(flash->bytes().begin(), flash->bytes().end());
        const auto data = pattern(c.size, 0x11);
        EXPECT_EQ(flash->program(c.address, data), c.expected);
        if (c.expected == sim::FlashStatus::ok) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), device_bytes(c.address)));
            // The count is kept per 8 KiB page; 0x08002080 is offset 0x2080 and lies in page 1.
            EXPECT_EQ(
                flash->program_count((c.address - sim::kFlashBase) / sim::kFlashPageSize), 1u
            );
        } else {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), flash->bytes().begin()))
                << "a refused program changes nothing";
        }
    }
}

// Pages 0 and 127 end bank 1, and 128 and 255 start and end bank 2; quad-words are placed just
// before, at the start, at the end and just after the page, skipping any that fall outside the
// array.
TEST_F(FlashMemoryTest, EraseClearsOnePageOfEitherBank) {
    for (uint32_t page : {0u, 127u, 128u, 255u}) {
        SCOPED_TRACE(page);
        flash = nullptr;
        std::string error;
        flash = sim::FlashMemory::create(&error);
        ASSERT_NE(flash, nullptr) << error;
        const uint32_t start = sim::kFlashBase + page * sim::kFlashPageSize;
        for (uint32_t at :
             {start - 16, start, start + sim::kFlashPageSize - 16, start + sim::kFlashPageSize}) {
            if (at >= sim::kFlashBase && at < sim::kFlashBase + sim::kFlashSize) {
                ASSERT_EQ(flash->program(at, pattern(16, 3)), sim::FlashStatus::ok);
            }
        }
        // The page before 0 and the page after 255 lie outside the array, so those neighbour
        // checks are skipped below.
        EXPECT_EQ(flash->erase_page(page), sim::FlashStatus::ok);
        EXPECT_TRUE(all_erased(flash->page(page)));
        if (page > 0) {
            EXPECT_EQ(*device_bytes(start - 16), 3) << "the page before keeps its bytes";
        }
        if (page < 255) {
            EXPECT_EQ(*device_bytes(start + sim::kFlashPageSize), 3) << "the page after too";
        }
        EXPECT_EQ(flash->erase_count(page), 1u);
    }
    // Pages run from 0 to 255, so 256 is out of range.
    EXPECT_EQ(flash->erase_page(256), sim::FlashStatus::out_of_range);
}

// In burst mode the 1024 eight-byte stores of one 8 KiB page form 64 bursts of 128 bytes, all
// counted on page 200 and none on its neighbours.
TEST_F(FlashMemoryTest, WholePageOf64BurstsCountsPerPage) {
    const auto data = pattern(sim::kFlashPageSize, 9);
    flash->set_program_width(sim::FlashProgramWidth::burst);
    const uint32_t start = sim::kFlashBase + 200 * sim::kFlashPageSize;
    for (uint32_t offset = 0; offset < sim::kFlashPageSize; offset += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data.data() + offset, 8);
        kovi_register_store64(flash_word(start + offset), word);
    }
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash->page(200).begin()));
    EXPECT_EQ(flash->program_count(200), 64u);
    EXPECT_EQ(flash->program_count(199), 0u);
    EXPECT_EQ(flash->program_count(201), 0u);
}

// Stores are buffered until a quad-word of two stores or a burst of sixteen is complete; a store
// out of order or off 8 bytes is refused and drops the buffered words, leaving nothing pending.
TEST_F(FlashMemoryTest, StoresProgramOnceTheirQuadWordOrBurstIsComplete) {
    struct Case {
        const char* name;
        sim::FlashProgramWidth width;
        std::vector<uint32_t> offsets; // of the stores, from 0x08004000
        size_t programmed;             // bytes programmed afterwards
        sim::FlashStatus status;       // of the last store
        size_t pending;
    };
    const std::vector<Case> cases = {
        {"one store of a quad-word waits",
         sim::FlashProgramWidth::quad_word,
         {0},
         0,
         sim::FlashStatus::ok,
         8},
        {"two stores make a quad-word",
         sim::FlashProgramWidth::quad_word,
         {0, 8},
         16,
         sim::FlashStatus::ok,
         0},
        {"second half first is out of sequence",
         sim::FlashProgramWidth::quad_word,
         {8},
         0,
         sim::FlashStatus::sequence,
         0},
        {"a skipped word is out of sequence",
         sim::FlashProgramWidth::quad_word,
         {0, 16},
         0,
         sim::FlashStatus::sequence,
         0},
        {"a store off 8 bytes",
         sim::FlashProgramWidth::quad_word,
         {4},
         0,
         sim::FlashStatus::misaligned,
         0},
        {"fifteen stores of a burst wait",
         sim::FlashProgramWidth::burst,
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112},
         0,
         sim::FlashStatus::ok,
         120},
        {"sixteen stores make a burst",
         sim::FlashProgramWidth::burst,
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120},
         128,
         sim::FlashStatus::ok,
         0},
    };
    // 0x08004000 is offset 0x4000, the start of page 2, which each case erases first.
    const uint32_t base = 0x08004000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(flash->erase_page(2), sim::FlashStatus::ok);
        flash->set_program_width(c.width);
        for (uint32_t offset : c.offsets) {
            kovi_register_store64(flash_word(base + offset), 0x0123456789ABCDEFull + offset);
        }
        EXPECT_EQ(flash->last_store_status(), c.status);
        EXPECT_EQ(flash->pending_store_bytes(), c.pending);
        // Checks the first 256 bytes: programmed words hold their stored value, and all the rest
        // are still all ones.
        for (size_t i = 0; i < 256; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, device_bytes(base + i), 8);
            EXPECT_EQ(word, i < c.programmed ? 0x0123456789ABCDEFull + i : ~0ull) << i;
        }
    }
}

TEST_F(FlashMemoryTest, AStoreCostsOneRegisterAccess) {
    const uint32_t before = kovi_core_get_cycle_count();
    kovi_register_store64(flash_word(0x08000000), 1);
    kovi_register_store64(flash_word(0x08000008), 2);
    EXPECT_EQ(kovi_core_get_cycle_count() - before, 3 * sim::kAccessCycles);
}

// With no array mapped, a 64-bit store to the flash address ends the run with exit code 3 and this
// message; EXPECT_EXIT runs it in a child.
TEST(FlashMemorySeam, AStoreOutsideEveryProgrammableMemoryStopsTheRun) {
    EXPECT_EXIT(
        kovi_register_store64(flash_word(0x08000000), 0),
        testing::ExitedWithCode(3),
        "64-bit store to 0x08000000 outside every programmable memory"
    );
}

// The observer runs before the operation changes the array, so the byte it reads is the old one:
// 0xFF before a program and 0x5A before the erase; refused programs are not reported, and a
// buffered burst is reported once, when it completes.
TEST_F(FlashMemoryTest, ObserverSeesEachOperationBeforeItTakesEffect) {
    std::vector<std::string> seen;
    flash->set_observer([&](const sim::FlashOperation& operation) {
        char line[96];
        std::snprintf(
            line,
            sizeof line,
            "%s page %u at 0x%08X, %zu bytes, target byte 0x%02X",
            operation.kind == sim::FlashOperation::Kind::erase ? "erase" : "program",
            operation.page,
            operation.address,
            operation.data.size(),
            *device_bytes(operation.address)
        );
        seen.push_back(line);
    });
    // 0x08202000 - 16 lies past the 2 MiB array, so this program is refused and not reported.
    ASSERT_EQ(flash->program(0x08202000 - 16, pattern(16, 0)), sim::FlashStatus::out_of_range);
    ASSERT_EQ(flash->program(0x08002000, pattern(16, 0x5A)), sim::FlashStatus::ok);
    ASSERT_EQ(flash->program(0x08002000, pattern(16, 0)), sim::FlashStatus::not_erased);
    ASSERT_EQ(flash->erase_page(1), sim::FlashStatus::ok);
    flash->set_program_width(sim::FlashProgramWidth::burst);
    for (uint32_t offset = 0; offset < 128; offset += 8) {
        // Sixteen stores from 0x08100080 complete one burst in page 128, the first page of bank 2.
        kovi_register_store64(flash_word(0x08100080 + offset), 0);
    }
    const std::vector<std::string> expected = {
        "program page 1 at 0x08002000, 16 bytes, target byte 0xFF",
        "erase page 1 at 0x08002000, 0 bytes, target byte 0x5A",
        "program page 128 at 0x08100080, 128 bytes, target byte 0xFF",
    };
    EXPECT_EQ(seen, expected);
}

// flash_torn_bytes returns the bytes an operation cut short has laid down: the whole 8 KiB page of
// 0xFF or nothing for an erase, and nothing, the first half or all of the data for a program.
TEST(FlashTornBytes, WhatAnOperationCutInFlightLeaves) {
    const auto data = pattern(128, 1);
    const sim::FlashOperation erase{sim::FlashOperation::Kind::erase, 4, 0x08008000, {}};
    const sim::FlashOperation burst{sim::FlashOperation::Kind::program, 4, 0x08008080, data};
    const sim::FlashOperation quad{
        sim::FlashOperation::Kind::program, 4, 0x08008010, std::span(data).first(16)};
    struct Case {
        const char* name;
        // The reference members bind to the three operations above, which outlive the cases.
        const sim::FlashOperation& operation;
        sim::FlashEraseTear erase_tear;
        sim::FlashProgramTear program_tear;
        std::vector<uint8_t> expected;
    };
    // The unused tear kind differs between cases to show that only the operation's own kind picks
    // the result.
    const std::vector<Case> cases = {
        {"erase: erased",
         erase,
         sim::FlashEraseTear::erased,
         sim::FlashProgramTear::half,
         std::vector<uint8_t>(8192, 0xFF)},
        {"erase: untouched", erase, sim::FlashEraseTear::untouched, sim::FlashProgramTear::all, {}},
        {"burst: half",
         burst,
         sim::FlashEraseTear::erased,
         sim::FlashProgramTear::half,
         std::vector<uint8_t>(data.begin(), data.begin() + 64)},
        {"quad-word: half",
         quad,
         sim::FlashEraseTear::erased,
         sim::FlashProgramTear::half,
         std::vector<uint8_t>(data.begin(), data.begin() + 8)},
        {"burst: none", burst, sim::FlashEraseTear::erased, sim::FlashProgramTear::none, {}},
        {"burst: all", burst, sim::FlashEraseTear::untouched, sim::FlashProgramTear::all, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto torn = sim::flash_torn_bytes(c.operation, c.erase_tear, c.program_tear);
        EXPECT_EQ(std::vector<uint8_t>(torn.begin(), torn.end()), c.expected);
    }
}

// A saved image loads back byte for byte and resets the erase counts; a short or missing file is
// refused and leaves the array unchanged; a save into a missing folder fails.
TEST_F(FlashMemoryTest, ImageFilesRoundTripAndBadOnesChangeNothing) {
    ASSERT_EQ(flash->program(0x08000000, pattern(16, 0x21)), sim::FlashStatus::ok);
    ASSERT_EQ(flash->program(0x081FFFF0, pattern(16, 0x22)), sim::FlashStatus::ok);
    std::string error;
    const std::string path = temp_path("image.bin");
    ASSERT_TRUE(flash->save(path, &error)) << error;
    const std::vector<uint8_t> saved(flash->bytes().begin(), flash->bytes().end());
    // Erases both pages holding programmed data, so the load has to bring them back.
    ASSERT_EQ(flash->erase_page(0), sim::FlashStatus::ok);
    ASSERT_EQ(flash->erase_page(255), sim::FlashStatus::ok);
    ASSERT_TRUE(flash->load(path, &error)) << error;
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), flash->bytes().begin()));
    EXPECT_EQ(flash->erase_count(0), 0u) << "counts start again with a loaded image";

    const std::string short_path = temp_path("short.bin");
    std::ofstream(short_path) << "too short";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {short_path, "must hold exactly 2097152 bytes"},
        {temp_path("missing.bin"), "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(flash->load(c.path, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(std::equal(saved.begin(), saved.end(), flash->bytes().begin()));
    }
    EXPECT_FALSE(flash->save(testing::TempDir() + "no/such/folder/flash.bin", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

} // namespace
