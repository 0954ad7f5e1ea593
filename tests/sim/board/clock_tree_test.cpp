// The clock tree: the core clock and the bus clocks, the firmware's SystemCoreClock computed from
// it, and a change of the core clock seen by SysTick and a basic timer mid-count.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "basic_timer.h"
#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "kernel_test.h"
#include "system_core_clock.h"
#include "task.h"

TEST(ClockTree, BusAndTimerClocksFollowTheCoreClockAndTheirPrescalers) {
    sim::Board board;
    sim::ClockTree& clocks = board.clock_tree();
    struct Case {
        uint32_t core_hz;
        uint32_t apb1_divider;
        uint32_t apb1_hz;
        uint32_t timer_hz; // twice PCLK1 unless the prescaler is 1
    };
    const Case cases[] = {
        {4'000'000, 1, 4'000'000, 4'000'000},
        {160'000'000, 1, 160'000'000, 160'000'000},
        {160'000'000, 2, 80'000'000, 160'000'000},
        {160'000'000, 16, 10'000'000, 20'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.core_hz) + " / " + std::to_string(c.apb1_divider));
        clocks.set_core_hz(c.core_hz);
        clocks.set_bus_divider(sim::PeripheralBus::apb1, c.apb1_divider);
        EXPECT_EQ(clocks.bus_hz(sim::PeripheralBus::apb1), c.apb1_hz);
        EXPECT_EQ(clocks.timer_hz(sim::PeripheralBus::apb1), c.timer_hz);
        EXPECT_EQ(clocks.bus_hz(sim::PeripheralBus::apb2), c.core_hz);
        EXPECT_EQ(kovi_core_get_clock_frequency(), c.core_hz);
        SystemCoreClockUpdate();
        EXPECT_EQ(SystemCoreClock, c.core_hz);
    }
    board.reset(sim::ResetKind::system);
    EXPECT_EQ(clocks.core_hz(), 4'000'000u);
    EXPECT_EQ(clocks.bus_divider(sim::PeripheralBus::apb1), 1u);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 4'000'000u);
}

TEST(ClockTree, RefusesAStoppedCoreAndPrescalersTheChipDoesNotHave) {
    sim::Board board;
    EXPECT_THROW(board.clock_tree().set_core_hz(0), std::invalid_argument);
    for (uint32_t divider : {0u, 3u, 32u}) {
        EXPECT_THROW(
            board.clock_tree().set_bus_divider(sim::PeripheralBus::apb2, divider),
            std::invalid_argument
        ) << divider;
    }
    EXPECT_EQ(board.clock_tree().core_hz(), 4'000'000u);
    EXPECT_EQ(board.clock_tree().bus_divider(sim::PeripheralBus::apb2), 1u);
}

TEST(ClockTree, SysTickAndATimerCountOnAcrossASwitchToOneHundredSixtyMegahertz) {
    sim::Board board;
    uint64_t update_at = 0;
    kovi_test::set_irq_handler(KOVI_TIM6_IRQ_LINE, [&] {
        update_at = sim::now();
        TIM6->SR = ~TIM_SR_UIF;
    });
    kovi_nvic_set_priority(KOVI_TIM6_IRQ_LINE, 8);
    kovi_nvic_enable_irq(KOVI_TIM6_IRQ_LINE);
    TIM6->ARR = 1999;
    TIM6->DIER = TIM_DIER_UIE;

    vTaskDelay(1); // now at a SysTick zero: 4000 cycles at 4 MHz to the next one
    const uint64_t tick = sim::now();
    const uint64_t timer_start = sim::now(); // the write starts it; the access cost follows
    TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;   // 2000 cycles to its update
    uint32_t count_at_switch = 0;
    sim::schedule_at(tick + 250'000, [&] {
        // The clock controller switches to the PLL a quarter into the tick period.
        board.clock_tree().set_core_hz(160'000'000);
        count_at_switch = board.tim6().read32(offsetof(KoviBasicTimerRegisters, CNT));
    });
    vTaskDelay(1);
    // 1000 cycles ran at 4 MHz (250 us); the remaining 3000 run at 160 MHz (18.75 us).
    EXPECT_EQ(sim::now() - tick, 268'750u);
    const uint64_t timer_cycles_before = (tick + 250'000 - timer_start) / 250;
    EXPECT_EQ(count_at_switch, timer_cycles_before);
    EXPECT_EQ(
        update_at - timer_start, timer_cycles_before * 250 + (2000 - timer_cycles_before) * 25 / 4
    );
    // A whole period at the new clock: 4000 cycles of 6.25 ns.
    const uint64_t second = sim::now();
    vTaskDelay(1);
    EXPECT_EQ(sim::now() - second, 25'000u);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 160'000'000u);
    board.clock_tree().reset();
    SystemCoreClockUpdate();
}
