// The backup block in the simulated backup SRAM: its reset rule, the debug flag and the boot
// mode, and misuse.

#include <hal/nvm/nvm.h>

#include <hal/debug/debug.h>

#include <board.h>
#include <kernel_test.h>
#include <pwr.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// The process exit code the death tests expect after a failed kovi_check.
constexpr int halt_exit_code = 3;
// Mask of the debug bit within NvmData::flags.
constexpr uint32_t debug_flag = 1u << KoviHalNvmFlagDebug;

// Views the start of the simulated backup SRAM as the NvmData record, so a test can write a raw
// block before init and inspect it afterwards.
NvmData& block(sim::Board& board) {
    return *reinterpret_cast<NvmData*>(board.backup_sram().bytes().data());
}

class NvmTest : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }
    // Restores the log level, because early init changes the threshold.
    void TearDown() override { kovi_log_set_level(KoviLogLevelDefault); }
};

TEST_F(NvmTest, EarlyStartKeepsAValidBlockAndRewritesAnyOther) {
    struct Case {
        const char* name;
        NvmData before;
        bool kept;
        KoviHalNvmBootMode boot_mode;
        bool debug;
    };
    // A header with the expected magic and version; only a block carrying this header survives
    // early init.
    constexpr NvmHeader valid{KOVI_HAL_NVM_MAGIC, KOVI_HAL_NVM_VERSION};
    // An all-zero block, a wrong magic and a wrong version are each rewritten to a valid header
    // with zero flags, fault data and switch position, and the boot mode becomes Normal. A valid
    // block keeps every field. Flags 0x6 leave the debug bit clear.
    const Case cases[] = {
        {"empty", {}, false, KoviHalNvmBootModeNormal, false},
        {"wrong magic",
         {{0xB00B0004, 1}, debug_flag, KoviHalNvmBootModeUpdate, 7, 8},
         false,
         KoviHalNvmBootModeNormal,
         false},
        {"wrong version",
         {{KOVI_HAL_NVM_MAGIC, 2}, debug_flag, KoviHalNvmBootModeUpdate, 7, 8},
         false,
         KoviHalNvmBootModeNormal,
         false},
        {"valid, update pending, debug",
         {valid, debug_flag, KoviHalNvmBootModeUpdate, 7, 8},
         true,
         KoviHalNvmBootModeUpdate,
         true},
        {"valid, normal, other flags only",
         {valid, 0x6, KoviHalNvmBootModeNormal, 0, 3},
         true,
         KoviHalNvmBootModeNormal,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        block(board) = c.before;
        // Debug is enabled and the log level raised to Trace before init, so a block without the
        // debug flag must actively switch debug off and lower the threshold.
        kovi_hal_debug_enable(); // the opposite of what the flag says, where it says no
        kovi_log_set_level(KoviLogLevelTrace);
        kovi_hal_nvm_init_early();
        // Early init must leave backup-domain write access enabled.
        EXPECT_NE(PWR->DBPR & PWR_DBPR_DBP, 0u) << "backup-domain writes enabled";
        const NvmData& after = block(board);
        EXPECT_EQ(after.header.magic, KOVI_HAL_NVM_MAGIC);
        EXPECT_EQ(after.header.version, KOVI_HAL_NVM_VERSION);
        EXPECT_EQ(kovi_hal_nvm_get_boot_mode(), c.boot_mode);
        EXPECT_EQ(after.flags, c.kept ? c.before.flags : 0u);
        EXPECT_EQ(after.fault_data, c.kept ? c.before.fault_data : 0u);
        EXPECT_EQ(after.switch_pos, c.kept ? c.before.switch_pos : 0u);
        EXPECT_EQ(kovi_hal_nvm_is_flag_set(KoviHalNvmFlagDebug), c.debug);
        EXPECT_EQ(kovi_hal_debug_is_enabled(), c.debug);
        // With the debug flag set, the threshold becomes Debug; otherwise it becomes Info.
        EXPECT_EQ(kovi_log_get_level(), c.debug ? KoviLogLevelDebug : KoviLogLevelInfo)
            << "the default threshold is Info";
    }
}

TEST_F(NvmTest, FlagsAreReadBitByBit) {
    sim::Board board;
    // Flags value 0x4 sets only the StorageFormatInternal bit, as the three checks below confirm.
    block(board
    ) = {{KOVI_HAL_NVM_MAGIC, KOVI_HAL_NVM_VERSION}, 0x4, KoviHalNvmBootModeNormal, 0, 0};
    kovi_hal_nvm_init_early();
    EXPECT_FALSE(kovi_hal_nvm_is_flag_set(KoviHalNvmFlagDebug));
    EXPECT_FALSE(kovi_hal_nvm_is_flag_set(KoviHalNvmFlagDetailedFilename));
    EXPECT_TRUE(kovi_hal_nvm_is_flag_set(KoviHalNvmFlagStorageFormatInternal));
}

TEST_F(NvmTest, LateStartLogsInitOk) {
    sim::Board board;
    core_test::LogCapture log;
    // Late init runs after early init, which has already set up the block.
    kovi_hal_nvm_init_early();
    kovi_hal_nvm_init();
    EXPECT_NE(log.text().find("[I][KoviHalNvm] \x1b[0mInit OK"), std::string::npos) << log.text();
}

TEST_F(NvmTest, AFlagOutsideTheListStopsTheSystem) {
    EXPECT_EXIT(
        {
            sim::Board board;
            core_test::log_to_stderr();
            kovi_hal_nvm_init_early();
            kovi_hal_nvm_is_flag_set(static_cast<KoviHalNvmFlag>(3));
        },
        testing::ExitedWithCode(halt_exit_code),
        "kovi_check failed"
    );
}

} // namespace
