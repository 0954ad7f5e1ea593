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
