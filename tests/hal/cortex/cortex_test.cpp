// The processor core services: early set-up as the debug, flash and cache models see it, delays
// and time-outs on the cycle counter across its wrap, and the jump to another image.

#include <hal/cortex/cortex.h>
#include <hal/registers/pwr.h>

#include <board.h>
#include <cortex_nvic.h>
#include <debug_unit.h>
#include <kernel_test.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

TEST(CortexEarly, TurnsOnTraceTheCycleCounterPrefetchAndADirectMappedCache) {
    sim::Board board;
    EXPECT_FALSE(board.debug_unit().cycle_counter_running());
    kovi_hal_cortex_init_early();
    EXPECT_TRUE(board.debug_unit().trace_enabled());
    EXPECT_TRUE(board.debug_unit().monitor_enabled());
    EXPECT_TRUE(board.debug_unit().cycle_counter_running());
    const uint32_t first = DWT->CYCCNT;
    const uint32_t second = DWT->CYCCNT;
    EXPECT_EQ(second - first, sim::kAccessCycles);
    EXPECT_TRUE(board.flash_controller().prefetch_enabled());
    EXPECT_TRUE(board.icache().enabled());
    EXPECT_TRUE(board.icache().direct_mapped());
}

namespace {

/// A board whose processor is through its early set-up, so the cycle counter runs.
class CycleCounter : public testing::Test {
  protected:
    void SetUp() override { kovi_hal_cortex_init_early(); }

    sim::Board board_;
};

struct WrapCase {
    uint32_t cycles_before_wrap; ///< where the counter is put before the wait starts
    uint32_t microseconds;
};

class DelayAcrossTheWrap : public CycleCounter, public testing::WithParamInterface<WrapCase> {};

} // namespace

TEST_P(DelayAcrossTheWrap, WaitsTheFullTimeAndNoMore) {
    const WrapCase& wrap = GetParam();
    const uint32_t first = 0u - wrap.cycles_before_wrap;
    DWT->CYCCNT = first;
    const uint64_t start = kovi_test::now_ns();
    kovi_hal_cortex_delay_us(wrap.microseconds);
    const uint64_t elapsed = kovi_test::now_ns() - start;
    const uint64_t ns_per_cycle = 1000000000ull / SystemCoreClock;
    EXPECT_LT(DWT->CYCCNT, first) << "the counter wrapped";
    EXPECT_GE(elapsed, wrap.microseconds * 1000ull);
    // One look at the counter per turn: the wait ends within a couple of looks of its time.
    EXPECT_LE(elapsed, wrap.microseconds * 1000ull + 3ull * sim::kAccessCycles * ns_per_cycle);
}

INSTANTIATE_TEST_SUITE_P(
    Waits,
    DelayAcrossTheWrap,
    testing::Values(
        WrapCase{1, 10},     // wraps on the first look
        WrapCase{100, 50},   // wraps early in the wait
        WrapCase{3, 1},      // wraps within the last look of the wait
        WrapCase{4000, 1000} // wraps a microsecond in
    )
);

TEST_F(CycleCounter, TimerStartedBeforeTheWrapExpiresOnlyAfterItsTime) {
    DWT->CYCCNT = 0u - 400u; // 100 µs before the wrap at 4 MHz
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(500);
    const uint64_t start = kovi_test::now_ns();
    bool crossed_the_wrap = false;
    uint32_t last = DWT->CYCCNT;
    while (!kovi_hal_cortex_timer_is_expired(timer)) {
        const uint32_t now = DWT->CYCCNT;
        crossed_the_wrap = crossed_the_wrap || now < last;
        last = now;
        ASSERT_LT(kovi_test::now_ns() - start, 500000u) << "still waiting past its time";
    }
    EXPECT_TRUE(crossed_the_wrap);
    EXPECT_GE(kovi_test::now_ns() - start, 500000u - sim::kAccessCycles * 250u);
}

TEST_F(CycleCounter, TimeOutsReadTheDebugUnitsCounter) {
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(1000);
    EXPECT_EQ(timer.value, 1000u * (SystemCoreClock / 1000000));
    EXPECT_FALSE(kovi_hal_cortex_timer_is_expired(timer));
    // Moving the counter (as a debugger may) moves the time-out with it.
    DWT->CYCCNT = timer.start + timer.value;
    EXPECT_TRUE(kovi_hal_cortex_timer_is_expired(timer));
    DWT->CYCCNT = timer.start;
    EXPECT_FALSE(kovi_hal_cortex_timer_is_expired(timer));
}

namespace {

struct JumpCase {
    KoviHalCortexJumpType type;
    uint32_t address;
    const char* outcome;
};

class Jump : public testing::TestWithParam<JumpCase> {};

/// What the jump left behind, checked when the run ends: every line off and clear, the tick
/// stopped, interrupts masked, the cache off, the vector table at the image.
bool left_for_the_image(sim::Board& board, uint32_t address) {
    for (uint32_t line = 0; line < KOVI_NVIC_LINE_COUNT; ++line) {
        if (kovi_nvic_is_enabled(line) || kovi_nvic_is_pending(line)) {
            return false;
        }
    }
    return kovi_core_get_primask() == 1 &&
           (kovi_systick_get_control() & KOVI_SYSTICK_CTRL_ENABLE) == 0 &&
           !board.icache().enabled() && !board.pwr().dead_battery_disabled() &&
           reinterpret_cast<uintptr_t>(kovi_core_get_vector_table()) == address;
}

} // namespace

TEST_P(Jump, EndsTheRunAtTheImageWithEverythingHandedOver) {
    const JumpCase& c = GetParam();
    EXPECT_EXIT(
        {
            sim::Board board;
            kovi_hal_cortex_init_early();
            PWR->UCPDR = PWR_UCPDR_UCPD_DBDIS;
            // Interrupts the jump must leave behind: enabled and pending, held off by PRIMASK.
            kovi_core_irq_disable();
            for (uint32_t line : {3u, 62u, 126u}) {
                kovi_nvic_enable_irq(line);
                kovi_nvic_set_pending(line);
            }
            sim::set_run_end_handler([&board, &c](const sim::RunResult& result) {
                std::fprintf(
                    stderr, "%s: %s\n", sim::outcome_name(result.outcome), result.message.c_str()
                );
                _exit(left_for_the_image(board, c.address) ? 0 : 1);
            });
            kovi_hal_cortex_jump(c.type);
        },
        testing::ExitedWithCode(0),
        c.outcome
    );
}

INSTANTIATE_TEST_SUITE_P(
    Images,
    Jump,
    testing::Values(
        JumpCase{KoviHalCortexJumpDFU, 0x0BF90000u, "jumped: jump to the image at 0x0BF90000"},
        JumpCase{KoviHalCortexJumpSRAM, 0x20000000u, "jumped: jump to the image at 0x20000000"},
        JumpCase{KoviHalCortexJumpFlash, 0x08000000u, "jumped: jump to the image at 0x08000000"}
    )
);

TEST(Jump, AnUnknownTypeIsAnInvalidParameter) {
    EXPECT_EXIT(
        {
            sim::Board board;
            core_test::log_to_stderr();
            kovi_hal_cortex_jump(static_cast<KoviHalCortexJumpType>(3));
        },
        testing::ExitedWithCode(3),
        "Invalid parameter"
    );
}
