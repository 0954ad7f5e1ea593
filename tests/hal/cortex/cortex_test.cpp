// The processor's early set-up as the debug, flash and cache models see it.

#include <hal/cortex/cortex.h>

#include <board.h>
#include <debug_unit.h>
#include <kernel_test.h>

#include <gtest/gtest.h>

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
