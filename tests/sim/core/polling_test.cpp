// Polling a register: reading it again and again with nothing changing skips time ahead to the
// next event, ending exactly where reading on and on would have ended; a register whose value
// moves with time is never skipped over.

#include <gtest/gtest.h>

#include <string>

#include "basic_timer.h"
#include "board.h"
#include "core.h"
#include "cortex_core.h"
#include "kernel_test.h"
#include "task.h"

namespace {

/// Where a poller reading every kAccessCycles cycles from `start_cycle` is once it has read the
/// first value at or after `event_cycle`: that read's own cost included.
uint64_t polling_end_cycle(uint64_t start_cycle, uint64_t event_cycle) {
    const uint64_t reads =
        (event_cycle - start_cycle + sim::kAccessCycles - 1) / sim::kAccessCycles;
    return start_cycle + (reads + 1) * sim::kAccessCycles;
}

} // namespace

TEST(Polling, AStatusFlagPolledForASecondCostsFewReadsAndEndsWhereReadingOnWouldHave) {
    struct Case {
        uint32_t psc;
        uint32_t arr;
        uint64_t update_cycles; // at 4 MHz
    };
    const Case cases[] = {
        {3'999, 999, 4'000'000}, // one second
        {0, 4'242, 4'243},       // shorter than a tick
        {99, 65'535, 6'553'600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("PSC " + std::to_string(c.psc) + ", ARR " + std::to_string(c.arr));
        sim::Board board;
        TIM6->PSC = c.psc;
        TIM6->ARR = c.arr;
        TIM6->CR1 = TIM_CR1_URS;
        TIM6->EGR = TIM_EGR_UG; // loads the prescaler, leaving UIF clear
        const uint32_t start = kovi_core_get_cycle_count(); // costs 4 cycles after the read
        TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;              // counting from start + 4
        const uint32_t first_read = kovi_core_get_cycle_count() + sim::kAccessCycles;
        uint64_t reads = 0;
        while ((TIM6->SR & TIM_SR_UIF) == 0) {
            ++reads;
        }
        const uint32_t end = kovi_core_get_cycle_count();
        EXPECT_EQ(end - start, polling_end_cycle(first_read, start + 4 + c.update_cycles) - start);
        EXPECT_LT(reads, c.update_cycles / 4) << "skipped ahead";
        EXPECT_LE(reads, (c.update_cycles / 4000 + 1) * (sim::kPollsBeforeSkip + 2))
            << "at most one skip per event (the tick, the update)";
    }
}

TEST(Polling, ACounterPolledForOneValueIsNeverSkippedOver) {
    sim::Board board;
    TIM6->PSC = 999; // one count every 1000 cycles: 250 reads see each value
    TIM6->ARR = 0xFFFF;
    TIM6->EGR = TIM_EGR_UG;
    const uint32_t start = kovi_core_get_cycle_count() + sim::kAccessCycles;
    TIM6->CR1 = TIM_CR1_CEN;
    for (uint32_t wanted : {3u, 4u, 17u}) {
        while (TIM6->CNT != wanted) {
        }
        const uint32_t seen_at = kovi_core_get_cycle_count() - start;
        EXPECT_GE(seen_at, wanted * 1000u) << wanted;
        EXPECT_LT(seen_at, wanted * 1000u + 1000u) << "seen while it holds " << wanted;
    }
    TIM6->CR1 = 0;
}
