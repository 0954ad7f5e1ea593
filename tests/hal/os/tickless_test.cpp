// The idle task's tick-less sleep: a system whose tasks all sleep takes a few exceptions instead
// of one per tick, keeps the tick count exact, and wakes early for an interrupt.

#include <hal/clock/clock.h>
#include <hal/interrupt/interrupt.h>
#include <hal/power/power.h>

#include <board.h>
#include <core.h>
#include <cortex_nvic.h>
#include <interrupt_line.h>
#include <kernel_test.h>
#include <runtime_fixture.h>
#include <scb.h>

#include <semphr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr TickType_t ten_seconds = 10000;
constexpr uint32_t usart2_line = 62;

/// The system's vector table (its tick handler) while it lives.
class SystemVectors {
  public:
    SystemVectors() : previous_(kovi_core_get_vector_table()) {
        SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    }
    ~SystemVectors() { kovi_core_set_vector_table(previous_); }

  private:
    const KoviCoreVector* previous_;
};

class TicklessIdle : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }
    void TearDown() override { kovi_hal_power.insomnia = 0; }

    /// Three tasks and the test task sleep for `ticks`; returns the exceptions taken meanwhile.
    uint64_t exceptions_while_all_sleep(TickType_t ticks) {
        std::vector<std::unique_ptr<kovi_test::TestTask>> sleepers;
        const TickType_t start = xTaskGetTickCount();
        const uint64_t start_ns = sim::now();
        const uint64_t before = sim::stats().exceptions_taken;
        for (const char* name : {"one", "two", "three"}) {
            sleepers.push_back(std::make_unique<kovi_test::TestTask>(
                name, kovi_test::kTestTaskPriority + 1, [ticks] { vTaskDelay(ticks); }
            ));
        }
        vTaskDelay(ticks + 1);
        const uint64_t taken = sim::stats().exceptions_taken - before;
        EXPECT_EQ(xTaskGetTickCount() - start, ticks + 1) << "the tick count stays exact";
        // Within a tick of virtual time: the counter stands still for the few cycles it is
        // reprogrammed in.
        const int64_t drift = static_cast<int64_t>(sim::now() - start_ns) -
                              static_cast<int64_t>((ticks + 1) * 1'000'000ull);
        EXPECT_LT(std::abs(drift), 1'000'000) << "virtual time";
        for (const auto& sleeper : sleepers) {
            EXPECT_TRUE(sleeper->finished());
        }
        return taken;
    }

    sim::Board board_;
    SystemVectors vectors_;
};

} // namespace

TEST_F(TicklessIdle, TasksAllSleepingTenSecondsTakeAHandfulOfExceptions) {
    const uint64_t taken = exceptions_while_all_sleep(ten_seconds);
    // One sleep on SysTick's reference reaches 33 s on the 4 MHz clock: the tick that ends it
    // and a switch or two, plus the tasks' own start and end.
    EXPECT_LE(taken, 20u) << "not one per tick";
}

TEST_F(TicklessIdle, AtOneHundredSixtyMegahertzTenSecondsAreAHandfulOfSleeps) {
    kovi_hal_clock_init();
    ASSERT_EQ(SystemCoreClock, 160000000u);
    const uint64_t taken = exceptions_while_all_sleep(ten_seconds);
    // A sleep on SysTick's reference (20 MHz) reaches 0.84 s: twelve sleeps, each ended by one
    // tick exception, plus the tasks' own start and end. On the core clock it would be ninety-six.
    EXPECT_LE(taken, 40u) << "not one per tick";
    // Back to the harness's tick on the reset clock.
    kovi_hal_clock_init_early();
    kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
}

TEST_F(TicklessIdle, WithAnInsomniaRequestEveryTickIsTaken) {
    kovi_hal_power.insomnia = 1;
    const uint64_t taken = exceptions_while_all_sleep(1000);
    EXPECT_GE(taken, 1000u);
}

TEST_F(TicklessIdle, AnInterruptEndsTheSleepEarlyAndTheTicksStayExact) {
    StaticSemaphore_t woken_memory;
    struct Wake {
        SemaphoreHandle_t woken;
        sim::InterruptLine line{usart2_line};
    } wake{xSemaphoreCreateBinaryStatic(&woken_memory)};
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdUsart2,
        KoviHalInterruptPriorityNormal,
        [](void* context) {
            auto* w = static_cast<Wake*>(context);
            w->line.set(false);
            BaseType_t higher = pdFALSE;
            xSemaphoreGiveFromISR(w->woken, &higher);
            portYIELD_FROM_ISR(higher);
        },
        &wake
    );

    TickType_t sleeper_woke_at = 0;
    const TickType_t start = xTaskGetTickCount();
    const uint64_t start_ns = sim::now();
    kovi_test::TestTask sleeper("sleeper", kovi_test::kTestTaskPriority + 1, [&] {
        vTaskDelay(ten_seconds);
        sleeper_woke_at = xTaskGetTickCount();
    });
    sim::schedule_at(start_ns + 2'500'500'000ull, [&] { wake.line.set(true); });
    ASSERT_EQ(xSemaphoreTake(wake.woken, portMAX_DELAY), pdTRUE);
    EXPECT_EQ(xTaskGetTickCount() - start, 2500u) << "ticks counted up to the interrupt";
    vTaskDelay(ten_seconds);
    EXPECT_EQ(sleeper_woke_at - start, ten_seconds) << "the sleeper still wakes on its tick";
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdUsart2, KoviHalInterruptPriorityNormal, nullptr, nullptr
    );
    vSemaphoreDelete(wake.woken);
}
