// The system control block, the memory protection unit and the debug blocks as firmware sees
// them through their registers.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "board.h"
#include "cortex_nvic.h"
#include "debug_unit.h"
#include "icache.h"
#include "kernel_test.h"
#include "mpu.h"
#include "scb.h"

namespace {

// What a fault handler saw on entry: the active exception number from IPSR, and the fault status
// and address registers at that moment.
struct FaultSeen {
    uint32_t exception = 0;
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uintptr_t mmfar = 0;
    uintptr_t bfar = 0;
};
// A global, because the handlers are plain function pointers with no context to write into.
FaultSeen seen;

void record_fault() {
    seen = {kovi_core_get_ipsr(), SCB->CFSR, SCB->HFSR, SCB->MMFAR, SCB->BFAR};
}

/// The harness's vector table with the fault entries recording what they see.
class FaultVectors {
  public:
    // Copies the current table, points only the four fault entries at record_fault, and installs
    // the copy. The core then reads table_, so the object must stay alive while a fault can be
    // taken; the destructor puts the previous table back.
    FaultVectors() : previous_(kovi_core_get_vector_table()) {
        for (size_t i = 0; i < table_.size(); ++i) {
            table_[i] = previous_[i];
        }
        for (uint32_t exception :
             {KoviCoreExceptionHardFault,
              KoviCoreExceptionMemManage,
              KoviCoreExceptionBusFault,
              KoviCoreExceptionUsageFault}) {
            table_[exception] = record_fault;
        }
        kovi_core_set_vector_table(table_.data());
        seen = {};
    }
    ~FaultVectors() { kovi_core_set_vector_table(previous_); }

  private:
    const KoviCoreVector* previous_;
    // The copy loop reads this many entries from the previous table, KOVI_CORE_EXCEPTION_COUNT.
    std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> table_{};
};

// RNR must be written first: RBAR and RLAR change whichever region RNR selects, so the other order
// would rewrite the previously selected region.
void set_region(uint32_t index, uint32_t base, uint32_t limit, uint32_t ap, bool xn) {
    MPU->RNR = index;
    MPU->RBAR = base | (ap << MPU_RBAR_AP_Pos) | (xn ? MPU_RBAR_XN : 0u);
    MPU->RLAR = limit | MPU_RLAR_EN;
}

} // namespace

TEST(SystemControlBlock, VectorTableAndSystemPrioritiesReachTheCore) {
    sim::Board board;
    const KoviCoreVector* harness = kovi_core_get_vector_table();
    // Static, so its address outlives the test. Its entries are all empty, and only the pointer is
    // compared; nothing is taken through it.
    static const std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> other{};
    SCB->VTOR = reinterpret_cast<uintptr_t>(other.data());
    EXPECT_EQ(kovi_core_get_vector_table(), other.data());
    // The harness table is put back before anything could be taken through the empty one.
    SCB->VTOR = reinterpret_cast<uintptr_t>(harness);
    EXPECT_EQ(static_cast<uintptr_t>(SCB->VTOR), reinterpret_cast<uintptr_t>(harness));

    const uint32_t shpr3 = SCB->SHPR[2];
    // PendSV's byte in SHPR3 is bits 16 to 23. Only the top four bits count, so 0xF0 reads back as
    // priority 0xF0 >> 4 = 15.
    SCB->SHPR[2] = (shpr3 & 0xFF00FFFFu) | (0xF0u << 16); // PendSV, exception 14
    EXPECT_EQ(kovi_core_get_exception_priority(KoviCoreExceptionPendSv), 15u);
    EXPECT_EQ((SCB->SHPR[2] >> 16) & 0xFFu, 0xF0u);
    // Restored, so later tests keep the earlier system priorities.
    SCB->SHPR[2] = shpr3;
    EXPECT_EQ(SCB->CPUID, sim::SystemControlBlock::kCpuId);
}

TEST(SystemControlBlock, TheApplicationRegisterNeedsItsKey) {
    sim::Board board;
    // Without VECTKEY in the upper half the write is dropped, so the grouping stays at 0.
    SCB->AIRCR = 3u << SCB_AIRCR_PRIGROUP_Pos;
    EXPECT_EQ(board.scb().priority_grouping(), 0u) << "ignored without the key";
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (3u << SCB_AIRCR_PRIGROUP_Pos);
    EXPECT_EQ(board.scb().priority_grouping(), 3u);
    // The key field reads back 0xFA05, not the key written, and PRIGROUP keeps the 3.
    EXPECT_EQ(SCB->AIRCR, (0xFA05u << 16) | (3u << SCB_AIRCR_PRIGROUP_Pos));
}

namespace {

struct GroupingCase {
    uint32_t prigroup;
    uint32_t running;  ///< controller priority of the handler that runs
    uint32_t arriving; ///< controller priority of the interrupt pended inside it
    bool preempts;
};

class PriorityGrouping : public testing::TestWithParam<GroupingCase> {};

} // namespace

TEST_P(PriorityGrouping, OnlyTheGroupPriorityPreempts) {
    const GroupingCase& c = GetParam();
    sim::Board board;
    // Set through AIRCR with its key, so the controller splits priorities at this grouping for the
    // whole test.
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (c.prigroup << SCB_AIRCR_PRIGROUP_Pos);
    constexpr uint32_t running_line = kovi_test::kTestIrqLine;
    constexpr uint32_t arriving_line = kovi_test::kTestIrqLine + 1;
    bool inside = false;
    std::optional<bool> arrived_inside;
    // Records whether the arriving interrupt ran while the running handler was between its two
    // assignments, which means it pre-empted.
    kovi_test::set_irq_handler(arriving_line, [&] { arrived_inside = inside; });
    kovi_nvic_set_priority(arriving_line, c.arriving);
    kovi_nvic_enable_irq(arriving_line);
    // The running handler pends the arriving line. If that line pre-empts, its handler runs at the
    // pend, while `inside` is still true; otherwise it runs after return, with `inside` false.
    kovi_test::trigger_irq(running_line, c.running, [&] {
        inside = true;
        kovi_nvic_set_pending(arriving_line);
        inside = false;
    });
    // Grouping back to 0, since the core's state outlives this Board.
    SCB->AIRCR = SCB_AIRCR_VECTKEY; // the core keeps its grouping past the board
    ASSERT_TRUE(arrived_inside.has_value()) << "taken once the running handler returned";
    EXPECT_EQ(*arrived_inside, c.preempts);
}

// The system leaves PRIGROUP at 0: all four bits are group priority, so any more urgent
// interrupt pre-empts. Larger groupings turn low bits into sub-priority.
INSTANTIATE_TEST_SUITE_P(
    Groupings,
    PriorityGrouping,
    testing::Values(
        GroupingCase{0, 5, 4, true},
        GroupingCase{0, 4, 5, false},
        GroupingCase{0, 4, 4, false},
        GroupingCase{3, 5, 4, true},  // still four group bits
        GroupingCase{4, 5, 4, false}, // 4 and 5 share group 4
        GroupingCase{4, 6, 4, true},  // groups 6 and 4
        GroupingCase{5, 6, 4, false}, // 4 and 6 share group 4
        GroupingCase{5, 8, 7, true},  // groups 8 and 4
        GroupingCase{7, 15, 0, false} // no group bits: nothing pre-empts
    )
);

// At grouping 4, the top three of the four priority bits form the group. Priority 4 (0x40) and
// BASEPRI 5 (0x50) share group 0x40, so the interrupt is not more urgent and waits.
TEST(PriorityGrouping, BasepriMasksByGroup) {
    sim::Board board;
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (4u << SCB_AIRCR_PRIGROUP_Pos);
    bool taken = false;
    kovi_core_set_basepri(5u << 4); // group 4 under one sub-priority bit
    kovi_test::trigger_irq(kovi_test::kTestIrqLine, 4, [&] { taken = true; });
    EXPECT_FALSE(taken) << "priority 4 is in BASEPRI's group";
    // At 6 (0x60) the group is 0x60, and 0x40 is more urgent, so the pending interrupt is taken as
    // this write lands.
    kovi_core_set_basepri(6u << 4);
    EXPECT_TRUE(taken);
    // BASEPRI and grouping are cleared, since the core keeps both beyond the Board.
    kovi_core_set_basepri(0);
    SCB->AIRCR = SCB_AIRCR_VECTKEY;
}

// Setting SYSRESETREQ with the key ends the process with exit code 3 and a message naming the
// reset.
TEST(SystemControlBlockDeathTest, TheSystemResetRequestEndsTheRunWithReset) {
    EXPECT_EXIT(
        {
            sim::Board board;
            SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
        },
        testing::ExitedWithCode(3),
        "reset: system reset request"
    );
}

TEST(SystemControlBlock, AFaultIsTakenAsItselfWhenEnabledElseAsAHardFault) {
    struct Case {
        const char* name;
        uint32_t shcsr;
        uint32_t exception;
        uint32_t status;
        std::optional<uintptr_t> address;
        uint32_t taken;
        uint32_t cfsr;
        bool forced;
    };
    // Only the disabled MemManage case escalates. CFSR still holds the original cause with its
    // address-valid bit, and HFSR's FORCED bit marks the escalation.
    const Case cases[] = {
        {"memory management, enabled",
         SCB_SHCSR_MEMFAULTENA,
         KoviCoreExceptionMemManage,
         SCB_CFSR_DACCVIOL,
         0x20u,
         KoviCoreExceptionMemManage,
         SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID,
         false},
        {"memory management, disabled",
         0,
         KoviCoreExceptionMemManage,
         SCB_CFSR_DACCVIOL,
         0x20u,
         KoviCoreExceptionHardFault,
         SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID,
         true},
        {"bus, enabled",
         SCB_SHCSR_BUSFAULTENA,
         KoviCoreExceptionBusFault,
         SCB_CFSR_PRECISERR,
         0x60000000u,
         KoviCoreExceptionBusFault,
         SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID,
         false},
        {"usage, enabled, no address",
         SCB_SHCSR_USGFAULTENA,
         KoviCoreExceptionUsageFault,
         SCB_CFSR_DIVBYZERO,
         std::nullopt,
         KoviCoreExceptionUsageFault,
         SCB_CFSR_DIVBYZERO,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        FaultVectors vectors;
        SCB->SHCSR = c.shcsr;
        // The fault sets its status bits and address register; the recording handler then copies
        // what it finds.
        board.scb().raise_fault(c.exception, c.status, c.address);
        EXPECT_EQ(seen.exception, c.taken);
        EXPECT_EQ(seen.cfsr, c.cfsr);
        EXPECT_EQ((seen.hfsr & SCB_HFSR_FORCED) != 0, c.forced);
        // Each address register is checked only for the fault kind that fills it.
        if (c.address.has_value() && c.exception == KoviCoreExceptionMemManage) {
            EXPECT_EQ(seen.mmfar, *c.address);
        }
        if (c.address.has_value() && c.exception == KoviCoreExceptionBusFault) {
            EXPECT_EQ(seen.bfar, *c.address);
        }
        // CFSR bits are cleared by writing one, so writing back the read value clears every bit
        // that was set.
        SCB->CFSR = SCB->CFSR; // write one to clear
        EXPECT_EQ(SCB->CFSR, 0u);
    }
}

TEST(SystemControlBlock, AFaultWithInterruptsMaskedEscalatesToAHardFault) {
    sim::Board board;
    FaultVectors vectors;
    SCB->SHCSR = SCB_SHCSR_MEMFAULTENA;
    // With interrupts disabled, the enabled MemManage fault cannot be taken at its own priority,
    // so it escalates to HardFault with FORCED set.
    kovi_core_irq_disable();
    board.scb().raise_fault(KoviCoreExceptionMemManage, SCB_CFSR_DACCVIOL, 0x40u);
    kovi_core_irq_enable();
    EXPECT_EQ(seen.exception, static_cast<uint32_t>(KoviCoreExceptionHardFault));
    EXPECT_NE(seen.hfsr & SCB_HFSR_FORCED, 0u);
}

TEST(MemoryProtectionUnit, RecordsRegionsThroughTheSelectorAndItsAliases) {
    sim::Board board;
    // TYPE reports eight regions in its DREGION field.
    EXPECT_EQ(MPU->TYPE, 8u << MPU_TYPE_DREGION_Pos);
    // A limit of 0x20000060 covers its whole 32-byte granule, up to 0x2000007F.
    set_region(1, 0x20000040u, 0x20000060u, MPU_AP_RO_ANY, false);
    MPU->RNR = 4;
    // Alias 1 writes region RNR + 1, so this write goes to region 5 while RNR holds 4.
    MPU->RBAR_A1 = 0x30000000u; // region 5
    MPU->RLAR_A1 = 0x300000E0u | (2u << MPU_RLAR_ATTRINDX_Pos) | MPU_RLAR_EN;
    const auto& one = board.mpu().region(1);
    EXPECT_EQ(one.base, 0x20000040u);
    EXPECT_EQ(one.limit, 0x2000007Fu) << "the limit's granule is included";
    EXPECT_EQ(one.access_permissions, MPU_AP_RO_ANY);
    const auto& five = board.mpu().region(5);
    EXPECT_TRUE(five.enabled);
    EXPECT_EQ(five.base, 0x30000000u);
    EXPECT_EQ(five.attribute_index, 2u);
    MPU->RNR = 5;
    // RLAR reads back the limit field as written, while the model's region limit runs to the
    // granule's last byte.
    EXPECT_EQ(MPU->RLAR & MPU_RLAR_LIMIT_Msk, 0x300000E0u);
    // Attribute 1 is MAIR0's second byte: 0x00000200 >> 8 = 0x02.
    MPU->MAIR0 = 0x00000200u;
    EXPECT_EQ(board.mpu().attribute(1), 0x02u);
}

TEST(MemoryProtectionUnit, DecidesAccessesAsTheHardwareDoesForPrivilegedCode) {
    struct Case {
        const char* name;
        uint32_t ctrl;
        uintptr_t address;
        sim::MpuAccess access;
        bool allowed;
    };
    // Turns the unit on, with the default memory map for privileged accesses that hit no region.
    constexpr uint32_t kOn = MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA;
    const Case cases[] = {
        {"disabled: everything", 0, 0x0, sim::MpuAccess::write, true},
        {"read-only region: read", kOn, 0x10, sim::MpuAccess::read, true},
        {"read-only region: write", kOn, 0x10, sim::MpuAccess::write, false},
        {"read-only region: last byte", kOn, 0xFFFFF, sim::MpuAccess::write, false},
        {"execute-never region", kOn, 0x10, sim::MpuAccess::execute, false},
        {"outside, default map", kOn, 0x100000, sim::MpuAccess::write, true},
        {"outside, no default map", MPU_CTRL_ENABLE, 0x100000, sim::MpuAccess::write, false},
        {"read-write region", kOn, 0x20000100, sim::MpuAccess::write, true},
        {"two regions overlap", kOn, 0x20000200, sim::MpuAccess::read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        // Region 0 covers 0x0 to 0xFFFFF, read-only and execute-never, so 0xFFFFF is its last byte
        // and 0x100000 lies outside it. Regions 1 and 2 both cover 0x20000200, which the model
        // denies even for a read.
        set_region(0, 0x0, 0xFFFE0, MPU_AP_RO_PRIVILEGED, true);
        set_region(1, 0x20000100, 0x20000200, MPU_AP_RW_PRIVILEGED, false);
        set_region(2, 0x20000200, 0x20000200, MPU_AP_RW_PRIVILEGED, false);
        MPU->CTRL = c.ctrl;
        EXPECT_EQ(board.mpu().allows(c.address, c.access), c.allowed);
    }
}

TEST(DebugUnit, TheCycleCounterCountsOnlyWithTraceAndItsOwnEnable) {
    sim::Board board;
    // Read while the counter is off; a second read must give the same value.
    const uint32_t frozen = DWT->CYCCNT;
    (void)kovi_core_get_cycle_count();
    EXPECT_EQ(DWT->CYCCNT, frozen) << "off out of reset";
    DWT->CTRL = DWT_CTRL_CYCCNTENA;
    EXPECT_EQ(DWT->CYCCNT, frozen) << "needs the trace enable too";
    // The counter runs only with both DEMCR's trace enable and DWT's own enable set, and it is
    // then zeroed.
    DCB->DEMCR = DCB_DEMCR_TRCENA;
    DWT->CYCCNT = 0;
    const uint32_t first = DWT->CYCCNT;
    const uint32_t second = DWT->CYCCNT;
    // Back-to-back reads differ by exactly kAccessCycles, so each register read advances the
    // counter.
    EXPECT_EQ(second - first, sim::kAccessCycles) << "each read costs an access";
    DCB->DEMCR = 0;
    // Clearing the trace enable stops the counter again, even with DWT's enable still set.
    const uint32_t held = DWT->CYCCNT;
    (void)kovi_core_get_cycle_count();
    EXPECT_EQ(DWT->CYCCNT, held);
}

TEST(DebugUnit, TheDebugSupportRegisterSurvivesASystemReset) {
    sim::Board board;
    DBGMCU->CR = DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
    // A system reset keeps DBGMCU's CR, while the power-on reset that follows clears it.
    board.reset(sim::ResetKind::system);
    EXPECT_TRUE(board.debug_unit().debug_in_stop());
    EXPECT_TRUE(board.debug_unit().debug_in_standby());
    board.reset(sim::ResetKind::power_on);
    EXPECT_EQ(DBGMCU->CR, 0u);
}

TEST(InstructionCache, WaySelectionIsLockedWhileEnabledAndInvalidationTakesTime) {
    sim::Board board;
    EXPECT_FALSE(board.icache().direct_mapped());
    // With WAYSEL clear, this one write selects direct mapping and enables the cache.
    ICACHE->CR = ICACHE_CR_EN; // direct-mapped and enabled in one write
    EXPECT_TRUE(board.icache().direct_mapped());
    ICACHE->CR = ICACHE_CR_EN | ICACHE_CR_WAYSEL;
    EXPECT_TRUE(board.icache().direct_mapped()) << "locked while enabled";
    const uint64_t start = sim::now();
    // Invalidation is not instant: BSYENDF sets only after at least kInvalidateNs of virtual time,
    // and BUSYF is clear by then.
    ICACHE->CR = ICACHE_CR_EN | ICACHE_CR_CACHEINV;
    while ((ICACHE->SR & ICACHE_SR_BSYENDF) == 0) {
    }
    EXPECT_GE(sim::now() - start, sim::InstructionCache::kInvalidateNs);
    EXPECT_EQ(ICACHE->SR & ICACHE_SR_BUSYF, 0u);
}
