// The kernel layer: delays in ticks and by spinning on the cycle counter, context tests and the
// critical sections.

#include "runtime_fixture.h"

#include <core/critical.h>
#include <core/kernel.h>

#include <hal/cortex/cortex.h>
#include <hal/registers/cortex_core.h>
#include <hal/registers/debug_unit.h>

#include <gtest/gtest.h>

namespace {

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_test::ensure_runtime();
        // Start every measurement right after a tick.
        vTaskDelay(1);
    }
};

struct DelayCase {
    uint32_t milliseconds;
    uint32_t ticks;
};

class DelayMs : public KernelTest, public ::testing::WithParamInterface<DelayCase> {};

// Milliseconds map one to one onto ticks, plus one more tick, so a 10 ms delay spans 11 ticks.
TEST_P(DelayMs, BlocksOneTickMoreSoThatTheFullTimePasses) {
    const uint32_t start = kovi_get_tick();
    kovi_delay_ms(GetParam().milliseconds);
    EXPECT_EQ(kovi_get_tick() - start, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayMs, ::testing::Values(DelayCase{1, 2}, DelayCase{10, 11}, DelayCase{250, 251})
);

// A delay in ticks adds no extra tick.
TEST_F(KernelTest, DelayTickBlocksExactly) {
    const uint32_t start = kovi_get_tick();
    kovi_delay_tick(10);
    EXPECT_EQ(kovi_get_tick() - start, 10u);
}

TEST_F(KernelTest, ZeroDelayYieldsToATaskOfTheSamePriority) {
    volatile bool ran = false;
    // The peer has the same priority as the test task, so it runs only once the test task yields.
    kovi_test::TestTask peer("peer", kovi_test::kTestTaskPriority, [&] { ran = true; });
    const uint32_t start = kovi_get_tick();
    // A zero delay still yields, letting the peer run before the next line, and no tick passes.
    kovi_delay_ms(0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(kovi_get_tick(), start);
}

TEST_F(KernelTest, MicrosecondDelaySpinsOnTheCycleCounter) {
    const uint64_t start = kovi_test::now_ns();
    kovi_delay_us(2000);
    const uint64_t elapsed = kovi_test::now_ns() - start;
    EXPECT_GE(elapsed, 2000000u);
    // Each look at the counter costs a few cycles: the wait ends within a few of them.
    EXPECT_LT(elapsed, 2000000u + 10ull * 1000000000ull / SystemCoreClock);
}

// With interrupts masked a millisecond delay cannot block in the scheduler, so it spins; the tick
// interrupt cannot run, so the count stays put.
TEST_F(KernelTest, MillisecondDelayWithInterruptsMaskedSpins) {
    kovi_core_irq_disable();
    EXPECT_TRUE(kovi_kernel_is_irq_or_masked());
    const uint32_t start_tick = xTaskGetTickCountFromISR();
    const uint64_t start = kovi_test::now_ns();
    kovi_delay_ms(2);
    const uint64_t elapsed = kovi_test::now_ns() - start;
    const uint32_t ticks = xTaskGetTickCountFromISR() - start_tick;
    kovi_core_irq_enable();
    EXPECT_GE(elapsed, 2000000u);
    // 100 µs of slack over the 2 ms asked for.
    EXPECT_LT(elapsed, 2100000u);
    EXPECT_EQ(ticks, 0u) << "no tick is taken while masked";
}

TEST_F(KernelTest, CycleCounterTimerExpiresAfterItsTime) {
    // A 500 µs timer on the cycle counter, polled until it reports expiry.
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(500);
    const uint64_t start = kovi_test::now_ns();
    while (!kovi_hal_cortex_timer_is_expired(timer)) {
    }
    EXPECT_GE(kovi_test::now_ns() - start, 500000u);
}

TEST_F(KernelTest, CycleCounterTimerIsCorrectAcrossTheCounterWrap) {
    // However far the counter is now, the unsigned difference decides.
    const uint32_t now = DWT->CYCCNT;
    // The first field is the start count; the unsigned difference now minus now is 0, below the
    // time-out.
    const KoviHalCortexTimer fresh = {now, 0x100000u};
    EXPECT_FALSE(kovi_hal_cortex_timer_is_expired(fresh));
    const KoviHalCortexTimer wrapped = {now + 0x100u, 0xFFFFFF00u};
    // Started "in the future": the difference wraps to nearly 2^32, far beyond the time-out.
    EXPECT_TRUE(kovi_hal_cortex_timer_is_expired(wrapped));
    // Started 16 counts ago, well within a 0x10000 time-out.
    const KoviHalCortexTimer just_started = {now - 0x10u, 0x10000u};
    EXPECT_FALSE(kovi_hal_cortex_timer_is_expired(just_started));
}

// A microsecond delay this long exceeds what the counter can measure, so the check fails in a
// child process with exit code 3.
TEST_F(KernelTest, DelayTooLongForTheCounterIsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_hal_cortex_delay_us(UINT32_MAX / 2);
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

TEST_F(KernelTest, ContextTests) {
    EXPECT_TRUE(kovi_kernel_is_running());
    EXPECT_FALSE(kovi_kernel_is_isr());
    EXPECT_FALSE(kovi_kernel_is_irq_or_masked());
    bool isr = false;
    bool masked = false;
    uint32_t tick = 0;
    // Inside the interrupt, the kernel must report ISR context and a masked state, and the tick
    // must be nonzero.
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        isr = kovi_kernel_is_isr();
        masked = kovi_kernel_is_irq_or_masked();
        tick = kovi_get_tick();
    });
    EXPECT_TRUE(isr);
    EXPECT_TRUE(masked);
    EXPECT_NE(tick, 0u);
    // Ticks and milliseconds are one to one.
    EXPECT_EQ(kovi_ms_to_ticks(123), 123u);
}

TEST_F(KernelTest, CriticalSectionsNestFromATask) {
    {
        // Entering a section raises BASEPRI; the inner section's exit must not lower it while the
        // outer one is still open.
        const kovi::CriticalSection outer;
        EXPECT_NE(kovi_core_get_basepri(), 0u);
        {
            const kovi::CriticalSection inner;
            EXPECT_NE(kovi_core_get_basepri(), 0u);
        }
        // Still inside the outer section.
        EXPECT_NE(kovi_core_get_basepri(), 0u);
    }
    EXPECT_EQ(kovi_core_get_basepri(), 0u);
}

TEST_F(KernelTest, CriticalSectionsNestFromAnInterruptAndRestoreItsMask) {
    uint32_t inside = 0;
    uint32_t nested = 0;
    // Starts at a value the checks reject, so the test fails if the interrupt body never runs.
    uint32_t after = 0xFFFFFFFFu;
    core_test::run_in_interrupt(core_test::test_irq_line, [&] {
        __KoviCriticalInfo outer = __kovi_critical_enter();
        inside = kovi_core_get_basepri();
        __KoviCriticalInfo inner = __kovi_critical_enter();
        nested = kovi_core_get_basepri();
        __kovi_critical_exit(inner);
        EXPECT_TRUE(outer.from_isr);
        __kovi_critical_exit(outer);
        after = kovi_core_get_basepri();
    });
    EXPECT_NE(inside, 0u);
    // Nesting keeps the same mask, and the outer exit restores the interrupt's BASEPRI of zero.
    EXPECT_EQ(nested, inside);
    EXPECT_EQ(after, 0u);
}

TEST_F(KernelTest, CriticalSectionWithInterruptsMaskedUsesTheInterruptMask) {
    kovi_core_irq_disable();
    // With PRIMASK set, entering counts as ISR context even though the kernel runs.
    __KoviCriticalInfo info = __kovi_critical_enter();
    EXPECT_TRUE(info.from_isr);
    EXPECT_TRUE(info.kernel_running);
    __kovi_critical_exit(info);
    EXPECT_EQ(kovi_core_get_basepri(), 0u);
    // Exit leaves PRIMASK set, so interrupts are enabled again by the test itself.
    EXPECT_EQ(kovi_core_get_primask(), 1u);
    kovi_core_irq_enable();
}

} // namespace
