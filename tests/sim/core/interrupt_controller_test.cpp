// The simulated interrupt controller: masking by PRIMASK and BASEPRI, nesting by priority,
// pending while disabled, the exception number, SysTick and the cycle counter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "interrupt_line.h"
#include "kernel_test.h"
#include "task.h"

namespace {

constexpr uint32_t kLine = kovi_test::kTestIrqLine;

// Each test appends to log_ from its handlers and compares the whole sequence, so the order of
// entries is the order the handlers actually ran.
class InterruptControllerTest : public testing::Test {
  protected:
    // Enabling comes last: a line that is already pending is taken as soon as it is enabled, so
    // the handler and priority must be in place first.
    void install(uint32_t line, uint32_t priority, std::function<void()> handler) {
        kovi_test::set_irq_handler(line, std::move(handler));
        kovi_nvic_set_priority(line, priority);
        kovi_nvic_enable_irq(line);
    }
    std::vector<std::string> log_;
};

} // namespace

// Priority 0 is the most urgent configurable level, so if PRIMASK holds it off it holds off every
// level; the pending interrupt is then taken inside kovi_core_irq_enable itself, which also clears
// its pending bit.
TEST_F(InterruptControllerTest, PrimaskMasksEveryConfigurablePriority) {
    int taken = 0;
    install(kLine, 0, [&] { ++taken; });
    kovi_core_irq_disable();
    EXPECT_EQ(kovi_core_get_primask(), 1u);
    kovi_nvic_set_pending(kLine);
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(kovi_nvic_is_pending(kLine));
    kovi_core_irq_enable();
    EXPECT_EQ(taken, 1);
    EXPECT_FALSE(kovi_nvic_is_pending(kLine));
}

// Each pass installs on the same line again, replacing the handler with one bound to that pass's
// counter; priorities 0 to 4 run inside the critical section, 5 to 15 only when taskEXIT_CRITICAL
// lowers BASEPRI.
TEST_F(InterruptControllerTest, KernelBasepriMasksPriorityFiveAndLessUrgent) {
    for (uint32_t priority = 0; priority < 16; ++priority) {
        SCOPED_TRACE("priority " + std::to_string(priority));
        int taken = 0;
        install(kLine, priority, [&] { ++taken; });
        taskENTER_CRITICAL();
        // 5 << 4 = 0x50: priorities live in the top four bits of the eight-bit field, so level 5
        // appears as 80.
        EXPECT_EQ(kovi_core_get_basepri(), 5u << 4);
        kovi_nvic_set_pending(kLine);
        const bool expected_at_once = priority < 5;
        EXPECT_EQ(taken, expected_at_once ? 1 : 0);
        taskEXIT_CRITICAL();
        EXPECT_EQ(taken, 1);
    }
}

// Lower numbers are more urgent, so 7 preempts 12 and the urgent handler runs inside the outer
// handler's set_pending call; IPSR holds 16 plus the line, then drops back to the outer line and
// finally to 0 outside any handler.
TEST_F(InterruptControllerTest, MoreUrgentInterruptNestsInsideALessUrgentOne) {
    constexpr uint32_t kUrgent = kLine + 1;
    uint32_t ipsr_inner = 0;
    uint32_t ipsr_outer_after = 0;
    install(kUrgent, 7, [&] {
        ipsr_inner = kovi_core_get_ipsr();
        EXPECT_TRUE(kovi_nvic_is_active(kLine));
        log_.push_back("urgent");
    });
    install(kLine, 12, [&] {
        log_.push_back("outer start");
        kovi_nvic_set_pending(kUrgent);
        ipsr_outer_after = kovi_core_get_ipsr();
        log_.push_back("outer end");
    });
    kovi_nvic_set_pending(kLine);
    EXPECT_EQ(log_, (std::vector<std::string>{"outer start", "urgent", "outer end"}));
    EXPECT_EQ(ipsr_inner, 16 + kUrgent);
    EXPECT_EQ(ipsr_outer_after, 16 + kLine);
    EXPECT_EQ(kovi_core_get_ipsr(), 0u);
}

// Neither equal (12) nor lower (13) urgency preempts: the second line stays pending until the
// first handler returns; log_ is cleared because the fixture lives across both passes.
TEST_F(InterruptControllerTest, EqualOrLessUrgentInterruptWaitsForTheRunningOne) {
    for (uint32_t second_priority : {12u, 13u}) {
        log_.clear();
        constexpr uint32_t kSecond = kLine + 1;
        install(kSecond, second_priority, [&] { log_.push_back("second"); });
        install(kLine, 12, [&] {
            log_.push_back("first start");
            kovi_nvic_set_pending(kSecond);
            EXPECT_TRUE(kovi_nvic_is_pending(kSecond));
            log_.push_back("first end");
        });
        kovi_nvic_set_pending(kLine);
        EXPECT_EQ(log_, (std::vector<std::string>{"first start", "first end", "second"}));
    }
}

// Lines are pended in the order 100, 101, 99 while masked; on unmasking, 101 at level 8 runs
// first, and the tie at level 9 goes to the lower line number, so 99 comes before 100.
TEST_F(InterruptControllerTest, UrgencyThenLineNumberDecideAmongPendingInterrupts) {
    install(kLine, 9, [&] { log_.push_back("line 100 at 9"); });
    install(kLine + 1, 8, [&] { log_.push_back("line 101 at 8"); });
    install(kLine - 1, 9, [&] { log_.push_back("line 99 at 9"); });
    kovi_core_irq_disable();
    for (uint32_t line : {kLine, kLine + 1, kLine - 1}) {
        kovi_nvic_set_pending(line);
    }
    kovi_core_irq_enable();
    EXPECT_EQ(log_, (std::vector<std::string>{"line 101 at 8", "line 99 at 9", "line 100 at 9"}));
}

// A disabled line still keeps its pending bit, and enabling takes it; clearing the bit before
// enabling means nothing is taken, so the count stays at 1.
TEST_F(InterruptControllerTest, PendingWhileDisabledIsTakenOnEnable) {
    int taken = 0;
    kovi_test::set_irq_handler(kLine, [&] { ++taken; });
    kovi_nvic_set_priority(kLine, 10);
    kovi_nvic_disable_irq(kLine);
    kovi_nvic_set_pending(kLine);
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(kovi_nvic_is_pending(kLine));
    EXPECT_FALSE(kovi_nvic_is_enabled(kLine));
    kovi_nvic_enable_irq(kLine);
    EXPECT_EQ(taken, 1);
    // Cleared while pending: never taken.
    kovi_nvic_disable_irq(kLine);
    kovi_nvic_set_pending(kLine);
    kovi_nvic_clear_pending(kLine);
    kovi_nvic_enable_irq(kLine);
    EXPECT_EQ(taken, 1);
}

TEST_F(InterruptControllerTest, InterruptScheduledByAModelIsTakenWhenTimeReachesIt) {
    uint64_t taken_at = 0;
    install(kLine, 10, [&] { taken_at = kovi_test::now_ns(); });
    const uint64_t due = kovi_test::now_ns() + 250'000;
    // The lambda keeps a reference to line, which stays alive until the handler has run and the
    // loop has ended.
    sim::InterruptLine line(kLine);
    sim::schedule_at(due, [&line] { line.pulse(); });
    // Busy-waiting on the cycle counter lets time run; the interrupt comes at the first read at
    // or after its time.
    while (taken_at == 0) {
        (void)kovi_core_get_cycle_count();
    }
    EXPECT_GE(taken_at, due);
    EXPECT_LT(taken_at, due + 1'000 * 2); // within one read (4 cycles at 4 MHz = 1 us)
}

// KOVI_NVIC_LINE_COUNT is the first line past the end; writes to it change nothing and reads give
// false or 0.
TEST_F(InterruptControllerTest, OutOfRangeLinesAreIgnored) {
    kovi_nvic_enable_irq(KOVI_NVIC_LINE_COUNT);
    kovi_nvic_set_pending(KOVI_NVIC_LINE_COUNT);
    EXPECT_FALSE(kovi_nvic_is_enabled(KOVI_NVIC_LINE_COUNT));
    EXPECT_FALSE(kovi_nvic_is_pending(KOVI_NVIC_LINE_COUNT));
    EXPECT_EQ(kovi_nvic_get_priority(KOVI_NVIC_LINE_COUNT), 0u);
}

// No handler is set for the line inside this statement, so pending it once it is enabled ends the
// run with exit code 3.
TEST_F(InterruptControllerTest, AnInterruptWithoutHandlerStopsTheRun) {
    EXPECT_EXIT(
        {
            kovi_nvic_set_priority(kLine, 10);
            kovi_nvic_enable_irq(kLine);
            kovi_nvic_set_pending(kLine);
        },
        testing::ExitedWithCode(3),
        "fault: interrupt line 100 has no handler"
    );
}

// 1000 reads at 4 cycles of 250 ns each come to 1,000,000 ns of virtual time.
TEST(CycleCounter, EachReadCostsFourCyclesAtTheCoreClock) {
    const uint32_t first = kovi_core_get_cycle_count();
    const uint32_t second = kovi_core_get_cycle_count();
    EXPECT_EQ(second - first, sim::kAccessCycles);
    const uint64_t before = kovi_test::now_ns();
    for (int i = 0; i < 1000; ++i) {
        (void)kovi_core_get_cycle_count();
    }
    EXPECT_EQ(kovi_test::now_ns() - before, 1000u * 4 * 250) << "4 MHz: 250 ns a cycle";
}

// Reload is hz / 1000 - 1, e.g. 159,999 at 160 MHz and 3,999 at 4 MHz, giving one tick per ms;
// vTaskDelay(1) first lines up on a tick, and the tolerance on the cycles is one tick's worth; 4
// MHz runs last so the harness is left at that frequency.
TEST(SysTick, TicksEveryMillisecondAtFourAndAtOneHundredSixtyMegahertz) {
    struct Case {
        uint32_t hz;
    };
    for (const Case& c : {Case{160'000'000}, Case{4'000'000}}) {
        SCOPED_TRACE(c.hz);
        // What the clock set-up does: new core clock, reload for 1 ms, counter cleared.
        taskENTER_CRITICAL();
        sim::set_core_frequency(c.hz);
        SystemCoreClock = c.hz;
        kovi_systick_set_reload(c.hz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
        vTaskDelay(1);
        const uint64_t start = kovi_test::now_ns();
        const uint32_t cycles = kovi_core_get_cycle_count();
        vTaskDelay(5);
        EXPECT_NEAR(static_cast<double>(kovi_test::now_ns() - start), 5e6, 5e3);
        EXPECT_NEAR(
            static_cast<double>(kovi_core_get_cycle_count() - cycles), 5e-3 * c.hz, c.hz / 1e3
        );
    }
    EXPECT_EQ(sim::core_frequency(), 4'000'000u);
}

// 3999 is the reload of the harness's 4 MHz tick; 1100 reads at 4 cycles each are 4400 cycles,
// more than one 4000-cycle period, so the counter passes zero at least once, and reading the
// control register clears COUNTFLAG, so only the first read after that sees it.
TEST(SysTick, CounterReloadsAndCountflagIsSetAndClearedByReading) {
    taskENTER_CRITICAL();
    const uint32_t reload = kovi_systick_get_reload();
    EXPECT_EQ(reload, 4000u - 1);
    (void)kovi_systick_get_control(); // clear COUNTFLAG
    const uint32_t value = kovi_systick_get_value();
    EXPECT_LE(value, reload);
    // Busy-wait past the next zero: COUNTFLAG reads 1 once, then 0.
    for (uint32_t i = 0; i < 1100; ++i) {
        (void)kovi_core_get_cycle_count();
    }
    EXPECT_NE(kovi_systick_get_control() & KOVI_SYSTICK_CTRL_COUNTFLAG, 0u);
    EXPECT_EQ(kovi_systick_get_control() & KOVI_SYSTICK_CTRL_COUNTFLAG, 0u);
    taskEXIT_CRITICAL();
}

namespace {

// cycles_per_count is how many core cycles one SysTick count takes: 1 on the core clock,
// kSysTickReferenceDivider on the reference clock.
struct SysTickClockCase {
    const char* name;
    uint32_t core_hz;
    uint32_t clock_source; ///< CLKSOURCE set: the core clock; clear: the external reference
    uint32_t cycles_per_count;
};

class SysTickClock : public testing::TestWithParam<SysTickClockCase> {};

/// Core cycles until COUNTFLAG next reads 1, looking every few cycles.
uint64_t cycles_to_next_zero() {
    // The subtraction is done in 32 bits, so a wrap of the cycle counter between the two reads
    // still gives the right count.
    const uint32_t start = kovi_core_get_cycle_count();
    while ((kovi_systick_get_control() & KOVI_SYSTICK_CTRL_COUNTFLAG) == 0) {
    }
    return kovi_core_get_cycle_count() - start;
}

} // namespace

// With reload 999 a period is 1000 counts, e.g. 1000 core cycles on the core clock; the counter
// counts down, so value - later is positive, and the two reads are two accesses apart.
TEST_P(SysTickClock, CountsOnTheSelectedClock) {
    const SysTickClockCase& c = GetParam();
    constexpr uint32_t reload = 999;
    taskENTER_CRITICAL();
    sim::set_core_frequency(c.core_hz);
    kovi_systick_set_control(c.clock_source);
    kovi_systick_set_reload(reload);
    kovi_systick_clear_value();
    kovi_systick_set_control(c.clock_source | KOVI_SYSTICK_CTRL_ENABLE);
    (void)cycles_to_next_zero(); // the first period starts wherever the prescaler stands
    const uint64_t period = cycles_to_next_zero();
    const uint32_t value = kovi_systick_get_value();
    (void)kovi_core_get_cycle_count();
    const uint32_t later = kovi_systick_get_value();
    // Put the harness's tick back: 1 ms on the 4 MHz core clock.
    sim::set_core_frequency(4'000'000);
    // The same order as the set-up above: stop, set the reload, clear the counter, then enable, so
    // the harness tick restarts with a full 1 ms period.
    kovi_systick_set_control(KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT);
    kovi_systick_set_reload(3999);
    kovi_systick_clear_value();
    kovi_systick_set_control(
        KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT | KOVI_SYSTICK_CTRL_ENABLE
    );
    taskEXIT_CRITICAL();
    // Looking at COUNTFLAG costs a few cycles: the period is seen within one look of its length.
    const uint64_t expected = (reload + 1ull) * c.cycles_per_count;
    EXPECT_GE(period, expected - sim::kAccessCycles);
    EXPECT_LE(period, expected + sim::kAccessCycles);
    // Two reads 8 core cycles apart move the counter by 8 counts or by one.
    EXPECT_EQ(value - later, 2u * sim::kAccessCycles / c.cycles_per_count);
}

// The name generator turns each case's name into the test's suffix, such as Core160MHz.
INSTANTIATE_TEST_SUITE_P(
    Clocks,
    SysTickClock,
    testing::Values(
        SysTickClockCase{"Core4MHz", 4'000'000, KOVI_SYSTICK_CTRL_CLKSOURCE, 1},
        SysTickClockCase{"Reference4MHz", 4'000'000, 0, sim::kSysTickReferenceDivider},
        SysTickClockCase{"Core160MHz", 160'000'000, KOVI_SYSTICK_CTRL_CLKSOURCE, 1},
        SysTickClockCase{"Reference160MHz", 160'000'000, 0, sim::kSysTickReferenceDivider}
    ),
    [](const testing::TestParamInfo<SysTickClockCase>& info) { return info.param.name; }
);
