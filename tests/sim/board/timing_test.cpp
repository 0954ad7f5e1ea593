// Exact timing of the core's SysTick and the basic timers: periods stay exact however late an
// access sees each event, and counters count whole cycles of their clock at any frequency.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "basic_timer.h"
#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "interrupt_line.h"
#include "kernel_test.h"
#include "task.h"

namespace {

constexpr uint64_t kPicosecondsPerSecond = 1'000'000'000'000;

/// Sets the core clock and the kernel tick to 1 kHz on it, as the clock set-up does.
void run_core_at(sim::Board& board, uint32_t hz) {
    taskENTER_CRITICAL();
    board.clock_tree().set_core_hz(hz);
    kovi_systick_set_reload(hz / 1000 - 1);
    kovi_systick_clear_value();
    taskEXIT_CRITICAL();
}

} // namespace

TEST(SysTickTiming, AThousandPeriodsSeenLateLastExactlyOneThousandMilliseconds) {
    // The task sees every tick by polling the cycle counter, starting a few cycles before the
    // tick at a phase that changes from period to period, so each zero is delivered up to three
    // cycles late. The periods must not stretch by that lateness.
    for (const uint32_t hz : {4'000'000u, 160'000'000u}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        sim::Board board;
        run_core_at(board, hz);
        const uint64_t cycle_ps = kPicosecondsPerSecond / hz;
        sim::InterruptLine wake_line(kovi_test::kTestIrqLine);
        const TaskHandle_t self = xTaskGetCurrentTaskHandle();
        kovi_test::set_irq_handler(kovi_test::kTestIrqLine, [&] {
            BaseType_t woken = pdFALSE;
            vTaskNotifyGiveFromISR(self, &woken);
            portYIELD_FROM_ISR(woken);
        });
        kovi_nvic_set_priority(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority);
        kovi_nvic_enable_irq(kovi_test::kTestIrqLine);

        vTaskDelay(1); // at a tick's zero
        const uint64_t start = sim::now();
        const TickType_t first = xTaskGetTickCount();
        for (uint32_t period = 0; period < 1000; ++period) {
            const uint64_t ahead = 30 + period % 4; // cycles before the next zero, roughly
            sim::schedule_at_ps(sim::now_ps() + (hz / 1000 - ahead) * cycle_ps, [&] {
                wake_line.pulse();
            });
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            const TickType_t seen = xTaskGetTickCount();
            while (xTaskGetTickCount() == seen) {
                (void)kovi_core_get_cycle_count();
            }
        }
        vTaskDelay(1); // wakes exactly at the next zero
        const uint64_t ticks = xTaskGetTickCount() - first;
        EXPECT_EQ(ticks, 1001u);
        EXPECT_EQ(sim::now() - start, ticks * 1'000'000) << "virtual ns for " << ticks << " ticks";
        run_core_at(board, sim::ClockTree::kResetCoreHz);
    }
}

TEST(BasicTimerTiming, CounterAndUpdatesCountWholeCyclesOfTheTimerClock) {
    struct Case {
        uint32_t hz;
        uint32_t psc;
        uint32_t arr;
        uint64_t cycles; // timer clock cycles after the start
        uint32_t count;  // CNT then
        uint64_t updates;
    };
    const Case cases[] = {
        {160'000'000, 0, 0xFFFF, 160'000, 160'000 % 65'536, 2},
        {160'000'000, 0, 999, 7'005, 5, 7},
        {160'000'000, 0, 999, 6'999, 999, 6},
        {160'000'000, 1, 0xFFFF, 100'001, 50'000, 0},
        {160'000'000, 15, 9'999, 1'600'016, 1, 10},
        {4'000'000, 0, 0xFFFF, 4'000, 4'000, 0},
        {4'000'000, 0, 99, 12'345, 45, 123},
        {4'000'000, 3, 2'499, 30'031, 7, 3},
        {4'000'000, 3, 2'499, 30'027, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.hz) + " Hz, PSC " + std::to_string(c.psc) + ", ARR " +
            std::to_string(c.arr) + ", " + std::to_string(c.cycles) + " cycles"
        );
        sim::Board board;
        run_core_at(board, c.hz);
        TIM6->PSC = c.psc;
        TIM6->ARR = c.arr;
        TIM6->EGR = TIM_EGR_UG; // loads the prescaler
        const uint64_t start_ps = sim::now_ps();
        TIM6->CR1 = TIM_CR1_CEN; // starts counting at the write
        uint32_t count = 0;
        uint64_t updates = 0;
        sim::schedule_at_ps(start_ps + c.cycles * (kPicosecondsPerSecond / c.hz), [&] {
            count = board.tim6().read32(offsetof(KoviBasicTimerRegisters, CNT));
            updates = board.tim6().updates();
        });
        sim::schedule_at_ps(start_ps + (c.cycles - 1) * (kPicosecondsPerSecond / c.hz), [&] {
            // One cycle earlier the counter may not be further.
            EXPECT_LE(
                board.tim6().updates() * (c.arr + 1) +
                    board.tim6().read32(offsetof(KoviBasicTimerRegisters, CNT)),
                c.updates * (c.arr + 1) + c.count
            );
        });
        vTaskDelay(c.cycles * 1000 / c.hz + 2);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(updates, c.updates);
        TIM6->CR1 = 0;
        run_core_at(board, sim::ClockTree::kResetCoreHz);
    }
}

TEST(BasicTimerTiming, PreloadedRegistersReachTheCounterAtTheNextUpdateEvent) {
    // The timer runs with PSC and ARR loaded by UG; `write_at` timer clock cycles after the
    // start, one register is written (UG as well when `ug`). PSC, and ARR under ARPE, keep the
    // running period as it is and take effect at its update; UG takes them at once and starts
    // the counter again; ARR without ARPE takes effect at once.
    constexpr size_t kPsc = offsetof(KoviBasicTimerRegisters, PSC);
    constexpr size_t kArr = offsetof(KoviBasicTimerRegisters, ARR);
    struct Case {
        uint32_t hz;
        uint32_t cr1; // besides CEN
        uint32_t psc;
        uint32_t arr;
        uint64_t write_at;
        size_t reg;
        uint32_t value;
        bool ug;
        uint64_t read_at; // timer clock cycles after the start
        uint32_t count;   // CNT then
        uint64_t updates;
    };
    const Case cases[] = {
        // 160 MHz: the prescaler changes from 1 to 2 cycles per count at the update at 1000.
        {160'000'000, 0, 0, 999, 500, kPsc, 1, false, 600, 600, 0},
        {160'000'000, 0, 0, 999, 500, kPsc, 1, false, 2'999, 999, 1},
        {160'000'000, 0, 0, 999, 500, kPsc, 1, false, 3'001, 0, 2},
        {160'000'000, 0, 15, 9'999, 10, kPsc, 0, false, 159'999, 9'999, 0},
        {160'000'000, 0, 15, 9'999, 10, kPsc, 0, false, 165'000, 5'000, 1},
        {160'000'000, 0, 15, 9'999, 10, kPsc, 0, false, 170'001, 1, 2},
        // UG loads the new prescaler at once and starts counting again from 0.
        {160'000'000, 0, 0, 999, 500, kPsc, 3, true, 528, 7, 0},
        {160'000'000, 0, 0, 999, 500, kPsc, 3, true, 4'501, 0, 1},
        // 4 MHz: 4 cycles per count until the update at 10000, then 1.
        {4'000'000, 0, 3, 2'499, 100, kPsc, 0, false, 9'999, 2'499, 0},
        {4'000'000, 0, 3, 2'499, 100, kPsc, 0, false, 12'501, 1, 2},
        {4'000'000, 0, 0, 99, 50, kPsc, 3, false, 499, 99, 1},
        {4'000'000, 0, 0, 99, 50, kPsc, 3, false, 501, 0, 2},
        // ARR: at once without ARPE, at the next update with it.
        {160'000'000, 0, 0, 999, 500, kArr, 1'999, false, 1'500, 1'500, 0},
        {160'000'000, 0, 0, 999, 500, kArr, 1'999, false, 2'001, 1, 1},
        {160'000'000, TIM_CR1_ARPE, 0, 999, 500, kArr, 499, false, 1'499, 499, 1},
        {160'000'000, TIM_CR1_ARPE, 0, 999, 500, kArr, 499, false, 1'501, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.hz) + " Hz, PSC " + std::to_string(c.psc) + ", ARR " +
            std::to_string(c.arr) + ", write " + std::to_string(c.value) + " to " +
            (c.reg == kPsc ? "PSC" : "ARR") + (c.ug ? " + UG" : "") + ", read at " +
            std::to_string(c.read_at)
        );
        sim::Board board;
        run_core_at(board, c.hz);
        const uint64_t cycle_ps = kPicosecondsPerSecond / c.hz;
        TIM6->PSC = c.psc;
        TIM6->ARR = c.arr;
        TIM6->CR1 = TIM_CR1_URS;
        TIM6->EGR = TIM_EGR_UG;
        const uint64_t start_ps = sim::now_ps();
        TIM6->CR1 = TIM_CR1_CEN | c.cr1;
        sim::schedule_at_ps(start_ps + c.write_at * cycle_ps, [&] {
            board.tim6().write32(c.reg, c.value);
            if (c.ug) {
                board.tim6().write32(offsetof(KoviBasicTimerRegisters, EGR), TIM_EGR_UG);
            }
            EXPECT_EQ(board.tim6().read32(c.reg), c.value) << "the preload register reads back";
        });
        uint32_t count = 0;
        uint64_t updates = 0;
        sim::schedule_at_ps(start_ps + c.read_at * cycle_ps, [&] {
            count = board.tim6().read32(offsetof(KoviBasicTimerRegisters, CNT));
            updates = board.tim6().updates();
        });
        vTaskDelay(c.read_at * 1000 / c.hz + 2);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(updates, c.updates);
        TIM6->CR1 = 0;
        run_core_at(board, sim::ClockTree::kResetCoreHz);
    }
}

TEST(BasicTimerTiming, APrescalerWrittenToAStoppedTimerWaitsForAnUpdateEvent) {
    // Reset prescaler 0: without UG the first period still counts every cycle.
    struct Case {
        bool ug;
        bool urs;
        uint64_t first_update_cycles; // at 4 MHz
        bool flag_after_ug;
    };
    const Case cases[] = {
        {false, false, 100, false},
        {true, false, 400, true},
        {true, true, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ug ? "UG" : "no UG") + (c.urs ? " with URS" : ""));
        sim::Board board;
        TIM6->PSC = 3;
        TIM6->ARR = 99;
        TIM6->CR1 = c.urs ? TIM_CR1_URS : 0;
        if (c.ug) {
            TIM6->EGR = TIM_EGR_UG;
        }
        EXPECT_EQ((TIM6->SR & TIM_SR_UIF) != 0, c.flag_after_ug);
        TIM6->SR = 0;
        const uint64_t start_ps = sim::now_ps();
        TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;
        uint64_t updates_before = 0;
        uint64_t updates_after = 0;
        constexpr uint64_t kCyclePs = kPicosecondsPerSecond / 4'000'000;
        sim::schedule_at_ps(start_ps + (c.first_update_cycles - 1) * kCyclePs, [&] {
            updates_before = board.tim6().updates();
        });
        sim::schedule_at_ps(start_ps + (c.first_update_cycles + 1) * kCyclePs, [&] {
            updates_after = board.tim6().updates();
        });
        vTaskDelay(2);
        EXPECT_EQ(updates_before, 0u);
        EXPECT_EQ(updates_after, 1u);
    }
}
