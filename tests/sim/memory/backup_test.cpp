// The backup domain: backup SRAM at its device address, backup registers and the RTC's calendar,
// and their files.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "backup_domain.h"
#include "backup_sram.h"
#include "core.h"
#include "kernel_test.h"

namespace {

// Prefixes each name with this file's name inside gtest's temporary folder.
std::string temp_path(const char* name) {
    return testing::TempDir() + "backup_test_" + name;
}

// Stores through the device address must land in bytes() little-endian, survive a save and load,
// and a second create must fail while the first array is still mapped.
TEST(BackupSram, FirmwareStoresAtTheDeviceAddressAndTheyPersist) {
    std::string error;
    auto sram = sim::BackupSram::create(&error);
    ASSERT_NE(sram, nullptr) << error;
    EXPECT_EQ(sram->bytes().size(), 2048u);
    EXPECT_TRUE(std::all_of(sram->bytes().begin(), sram->bytes().end(), [](uint8_t b) {
        return b == 0;
    }));
    // The SRAM's 2048 bytes seen as 512 words at 0x40036400.
    auto* words = reinterpret_cast<volatile uint32_t*>(uintptr_t{0x40036400});
    words[0] = 0xCAFEF00D;
    words[511] = 0x12345678;
    // The low byte of word 0 lands in byte 0, and the high byte of word 511 lands in byte 2047,
    // the last one.
    EXPECT_EQ(sram->bytes()[0], 0x0D);
    EXPECT_EQ(sram->bytes()[2047], 0x12);

    const std::string path = temp_path("sram.bin");
    ASSERT_TRUE(sram->save(path, &error)) << error;
    words[0] = 0;
    ASSERT_TRUE(sram->load(path, &error)) << error;
    EXPECT_EQ(words[0], 0xCAFEF00Du);

    // A one-byte file, shorter than the 2048 bytes a load needs.
    std::ofstream(temp_path("sram_short.bin")) << "x";
    EXPECT_FALSE(sram->load(temp_path("sram_short.bin"), &error));
    EXPECT_NE(error.find("must hold exactly 2048 bytes"), std::string::npos) << error;
    // The refused load leaves the SRAM as it was.
    EXPECT_EQ(words[511], 0x12345678u);

    // sram still owns the mapping, so the address is taken and the error names it.
    EXPECT_EQ(sim::BackupSram::create(&error), nullptr);
    EXPECT_NE(error.find("0x40036400"), std::string::npos) << error;
}

// Each case starts from registers[0] = 0xAA and an RTC of 77, so a refused text can be seen to
// leave them alone, while an accepted one, even an empty text, brings unnamed keys back to their
// reset values.
TEST(BackupDomain, ParsesSettingsAndRefusesBadOnes) {
    struct Case {
        const char* name;
        std::string text;
        bool good;
        uint32_t bkp0;
        uint32_t bkp31;
        uint64_t rtc_ns;
        std::string message;
    };
    // The accepted text shows comments after #, blank lines and optional spaces around =; register
    // numbers stop at bkp31 and values at 32 bits.
    const std::vector<Case> cases = {
        {"empty: reset values", "", true, 0, 0, 0, ""},
        {"all keys",
         "rtc_ns = 5000\nbkp0 = 0xDEADBEEF # note\n\nbkp31=7\n",
         true,
         0xDEADBEEF,
         7,
         5000,
         ""},
        {"register past the last",
         "bkp32 = 1\n",
         false,
         0,
         0,
         0,
         "line 1: bad setting \"bkp32 = 1\""},
        {"register too wide", "bkp0 = 0x100000000\n", false, 0, 0, 0, "line 1"},
        {"unknown key", "bkp1 = 1\nrtc = 3\n", false, 0, 0, 0, "line 2: bad setting \"rtc = 3\""},
        {"no value", "rtc_ns\n", false, 0, 0, 0, "line 1"},
        {"not a number", "rtc_ns = soon\n", false, 0, 0, 0, "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BackupDomain domain;
        domain.registers[0] = 0xAA;
        domain.set_rtc_ns(77);
        std::string error;
        EXPECT_EQ(domain.parse(c.text, &error), c.good);
        if (c.good) {
            EXPECT_EQ(domain.registers[0], c.bkp0);
            EXPECT_EQ(domain.registers[31], c.bkp31);
            EXPECT_EQ(domain.rtc_ns(), c.rtc_ns);
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_EQ(domain.registers[0], 0xAAu) << "a refused file changes nothing";
            EXPECT_EQ(domain.rtc_ns(), 77u);
        }
    }
}

// The change handler fires once for each accepted text and never for a refused one; weekday 0 and
// 8 are refused while 4 is accepted; describe's text parses back to the same state; reset restores
// every field and fires the handler again.
TEST(BackupDomain, KeepsTheRtcAndClockSettingsAndResetsThemWithTheDomain) {
    struct Case {
        const char* name;
        std::string text;
        bool good;
    };
    const std::vector<Case> cases = {
        {"all settings",
         "rtc_weekday = 4\nrtc_cr = 0x40\nrtc_prer = 0x7F00FF\nbdcr = 0x8101\n",
         true},
        {"weekday 0", "rtc_weekday = 0\n", false},
        {"weekday 8", "rtc_weekday = 8\n", false},
        {"control too wide", "rtc_cr = 0x100000000\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BackupDomain domain;
        int changes = 0;
        // Counts calls so the test can check when the domain reports a change of state.
        domain.set_change_handler([&] { ++changes; });
        std::string error;
        EXPECT_EQ(domain.parse(c.text, &error), c.good) << error;
        EXPECT_EQ(changes, c.good ? 1 : 0) << "the mirrors hear of a loaded state only";
        if (!c.good) {
            EXPECT_EQ(domain.rtc_weekday_at_epoch, sim::BackupDomain::kWeekdayReset);
            continue;
        }
        EXPECT_EQ(domain.rtc_weekday_at_epoch, 4);
        EXPECT_EQ(domain.rtc_control, 0x40u);
        EXPECT_EQ(domain.rtc_prescaler, 0x7F00FFu);
        EXPECT_EQ(domain.clock_control, 0x8101u);
        sim::BackupDomain copy;
        // A fresh domain parsing describe's text must describe itself identically, so every field
        // round-trips.
        ASSERT_TRUE(copy.parse(domain.describe(), &error)) << error;
        EXPECT_EQ(copy.describe(), domain.describe());

        domain.registers[9] = 9;
        // reset is the second reported change after the accepted parse.
        domain.reset();
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(domain.registers[9], 0u);
        EXPECT_EQ(domain.rtc_ns(), 0u) << "the calendar starts again at 2000-01-01";
        EXPECT_EQ(domain.rtc_weekday_at_epoch, sim::BackupDomain::kWeekdayReset);
        EXPECT_EQ(domain.rtc_control, 0u);
        EXPECT_EQ(domain.rtc_prescaler, sim::BackupDomain::kRtcPrescalerReset);
        EXPECT_EQ(domain.clock_control, 0u);
    }
}

// The RTC follows the simulator's virtual clock from the value set, and a saved file brings back
// the value it held at save time.
TEST(BackupDomain, RtcCountsVirtualTimeAndTheFileKeepsIt) {
    sim::BackupDomain domain;
    const uint64_t set_at = sim::now();
    domain.set_rtc_ns(1000000000);
    domain.registers[5] = 0x55;
    // Lets 20 ms of virtual time pass; at least 19 ms in nanoseconds must be seen to have passed.
    vTaskDelay(pdMS_TO_TICKS(20));
    const uint64_t elapsed = sim::now() - set_at;
    EXPECT_GE(elapsed, 19000000u);
    // Exact equality holds only because sim::now() does not move between its read above and this
    // one.
    EXPECT_EQ(domain.rtc_ns(), 1000000000u + elapsed);

    std::string error;
    const std::string path = temp_path("domain.txt");
    ASSERT_TRUE(domain.save(path, &error)) << error;
    // Time that passes between save and load is not added to the loaded calendar.
    vTaskDelay(pdMS_TO_TICKS(5));
    sim::BackupDomain loaded;
    ASSERT_TRUE(loaded.load(path, &error)) << error;
    EXPECT_EQ(loaded.rtc_ns(), 1000000000u + elapsed)
        << "the calendar goes on from the saved value";
    EXPECT_EQ(loaded.registers, domain.registers);
    EXPECT_FALSE(loaded.load(temp_path("missing.txt"), &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

} // namespace
