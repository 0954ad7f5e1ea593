// Memory protection regions as the MPU model records them.

#include <hal/mpu/mpu.h>

#include <board.h>
#include <kernel_test.h>
#include <mpu.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The process exit code the death tests expect after a failed kovi_check.
constexpr int halt_exit_code = 3;

class Mpu : public ::testing::Test {
  protected:
    // Each test starts the shared runtime before it builds its own board.
    void SetUp() override { core_test::ensure_runtime(); }
};

} // namespace

// Region NULL uses an inclusive limit, so base 0 and limit 0xFFFFF span the first 1 MiB. Writes
// and execution are denied at both ends and at 0x400, while reads are still allowed. Address
// 0x100000 lies outside the region.
TEST_F(Mpu, InitProtectsTheFirstMegabyteFromWritesAndCalls) {
    sim::Board board;
    core_test::LogCapture log;
    kovi_hal_mpu_init();
    const sim::MemoryProtectionUnit& mpu = board.mpu();
    EXPECT_TRUE(mpu.enabled());
    const auto& region = mpu.region(KoviHalMpuRegionNULL);
    EXPECT_TRUE(region.enabled);
    EXPECT_EQ(region.base, 0u);
    EXPECT_EQ(region.limit, 0xFFFFFu);
    EXPECT_EQ(mpu.attribute(KoviHalMpuRegionNULL), 0x00u);
    EXPECT_FALSE(mpu.allows(0x0, sim::MpuAccess::write));
    EXPECT_FALSE(mpu.allows(0xFFFFF, sim::MpuAccess::write));
    EXPECT_FALSE(mpu.allows(0x400, sim::MpuAccess::execute));
    EXPECT_TRUE(mpu.allows(0x400, sim::MpuAccess::read)) << "privileged read-only";
    EXPECT_TRUE(mpu.allows(0x100000, sim::MpuAccess::write)) << "the default map beyond";
    // The expected log line includes the ANSI colour-reset escape between the tag and the text.
    EXPECT_NE(log.text().find("[I][MPU] \x1b[0mInit OK"), std::string::npos) << log.text();
}

// Guard placement: 0x1010 is 4112, and the next multiple of 64 is 65 × 64 = 4160 = 0x1040. The
// region spans 32 bytes, so its inclusive limit is 0x1040 + 0x1F = 0x105F. The bytes at 0x103F and
// 0x1060, just outside, stay writable.
TEST_F(Mpu, TheStackGuardCoversThirtyTwoBytesFromTheNextMultipleOfSixtyFour) {
    sim::Board board;
    kovi_hal_mpu_init();
    kovi_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(uintptr_t{0x20001010}));
    const auto& region = board.mpu().region(KoviHalMpuRegionStack);
    EXPECT_EQ(region.base, 0x20001040u);
    EXPECT_EQ(region.limit, 0x2000105Fu);
    EXPECT_EQ(board.mpu().attribute(KoviHalMpuRegionStack), 0x02u);
    EXPECT_FALSE(board.mpu().allows(0x20001040, sim::MpuAccess::write));
    EXPECT_FALSE(board.mpu().allows(0x2000105F, sim::MpuAccess::write));
    EXPECT_TRUE(board.mpu().allows(0x20001060, sim::MpuAccess::write));
    EXPECT_TRUE(board.mpu().allows(0x2000103F, sim::MpuAccess::write));
    // The guard is read-only but not execute-never.
    EXPECT_TRUE(board.mpu().allows(0x20001040, sim::MpuAccess::execute)) << "read-only runs";
}

// Three cases halt the system: an address 16 bytes past a 32-byte boundary, a size of 48, and a
// size of 0. Each one runs in a child process that builds its own board.
TEST_F(Mpu, MisalignedRegionsStopTheSystem) {
    struct Case {
        uint32_t address;
        uint32_t size;
    };
    for (const Case& c : {Case{0x20000010, 32}, Case{0x20000000, 48}, Case{0x20000000, 0}}) {
        SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.size));
        EXPECT_EXIT(
            {
                sim::Board board;
                core_test::log_to_stderr();
                kovi_hal_mpu_protect_read_only(KoviHalMpuRegionStack, c.address, c.size);
            },
            testing::ExitedWithCode(halt_exit_code),
            "kovi_check failed"
        );
    }
}
