// Figures of the simulation on this host (a benchmark, not a test):
//  1. context switches per wall-clock second: two tasks hand a notification back and forth;
//  2. virtual time per wall time for a workload that mostly sleeps: a task waking every 10 ticks
//     for a few virtual seconds;
//  3. the wall cost of waiting by polling, at 160 MHz: a task waits the time of 10 million
//     register reads (0.25 s virtual) by polling a timer's update flag, which the core skips
//     ahead on while nothing changes, and then by polling the timer's counter, which moves
//     between events and is never skipped (every one of the 10 million reads runs).
//
// Usage: kernel_benchmark [--switches N] [--sleep-seconds S] [--poll-reads N]

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FreeRTOS.h"
#include "basic_timer.h"
#include "board.h"
#include "core.h"
#include "cortex_nvic.h"
#include "task.h"

namespace {

uint32_t switch_rounds = 20000;
uint32_t sleep_seconds = 20;
uint32_t poll_reads = 10'000'000;
sim::Board* board = nullptr;

using WallClock = std::chrono::steady_clock;

StaticTask_t ping_tcb, pong_tcb, main_tcb;
StackType_t ping_stack[1024], pong_stack[1024], main_stack[1024];
TaskHandle_t ping_task, pong_task, main_handle;

void pong(void*) {
    for (;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        xTaskNotifyGive(ping_task);
    }
}

void ping(void*) {
    for (;;) {
        ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        for (uint32_t i = 0; i < switch_rounds; ++i) {
            xTaskNotifyGive(pong_task);
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        }
        xTaskNotifyGive(main_handle);
    }
}

/// Starts TIM6 for one period as long as `poll_reads` register reads. The timer clock runs at
/// the core clock (no APB1 prescaler); at 1000 cycles per count the period fits the counter.
void start_poll_period() {
    const uint64_t counts = uint64_t{poll_reads} * sim::kAccessCycles / 1000;
    TIM6->PSC = 999;
    TIM6->ARR = static_cast<uint32_t>(counts - 1);
    TIM6->CR1 = TIM_CR1_URS;
    TIM6->EGR = TIM_EGR_UG; // loads the prescaler, leaving UIF clear
    TIM6->SR = 0;
    TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;
}

void report_poll(
    const char* what, uint64_t virtual_start, WallClock::time_point wall_start, uint64_t reads
) {
    const double wall = std::chrono::duration<double>(WallClock::now() - wall_start).count();
    std::printf(
        "%s: %.3f s virtual, %llu reads run, %.3f s wall\n",
        what,
        static_cast<double>(sim::now() - virtual_start) / 1e9,
        static_cast<unsigned long long>(reads),
        wall
    );
}

void poll() {
    constexpr uint32_t kCoreHz = 160'000'000;
    taskENTER_CRITICAL();
    board->clock_tree().set_core_hz(kCoreHz);
    kovi_systick_set_reload(kCoreHz / 1000 - 1); // the kernel's tick stays 1 ms
    kovi_systick_clear_value();
    taskEXIT_CRITICAL();

    uint64_t virtual_start = sim::now();
    auto wall_start = WallClock::now();
    start_poll_period();
    uint64_t reads = 1;
    while ((TIM6->SR & TIM_SR_UIF) == 0) {
        ++reads;
    }
    report_poll("polling a status flag (skipped ahead)", virtual_start, wall_start, reads);

    virtual_start = sim::now();
    wall_start = WallClock::now();
    start_poll_period();
    const uint32_t last = TIM6->ARR;
    reads = 1;
    while (TIM6->CNT != last) {
        ++reads;
    }
    report_poll("polling a counter (every read runs)", virtual_start, wall_start, reads);
}

void main_task(void*) {
    const uint64_t switches_before = sim::stats().context_switches;
    const auto wall_start = WallClock::now();
    xTaskNotifyGive(ping_task);
    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
    const double switch_seconds =
        std::chrono::duration<double>(WallClock::now() - wall_start).count();
    const uint64_t switches = sim::stats().context_switches - switches_before;
    std::printf(
        "context switches: %llu in %.3f s wall = %.0f per wall second\n",
        static_cast<unsigned long long>(switches),
        switch_seconds,
        static_cast<double>(switches) / switch_seconds
    );

    const uint64_t virtual_start = sim::now();
    const auto sleep_start = WallClock::now();
    for (uint32_t wake = 0; wake < sleep_seconds * 100; ++wake) {
        vTaskDelay(10);
    }
    const double wall = std::chrono::duration<double>(WallClock::now() - sleep_start).count();
    const double virtual_seconds = static_cast<double>(sim::now() - virtual_start) / 1e9;
    std::printf(
        "mostly sleeping: %.1f s virtual in %.3f s wall = %.0f x real time\n",
        virtual_seconds,
        wall,
        virtual_seconds / wall
    );
    poll();
    std::fflush(stdout);
    sim::end_run(sim::Outcome::exited, 0);
}

std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vectors;

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--switches") == 0) {
            switch_rounds = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--sleep-seconds") == 0) {
            sleep_seconds = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--poll-reads") == 0) {
            poll_reads = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    // One timer period holds the wait: 65536 counts of 1000 core cycles at most.
    if (poll_reads < 1000 || uint64_t{poll_reads} * sim::kAccessCycles / 1000 > 65536) {
        std::fprintf(stderr, "--poll-reads: 1000 to 16384000\n");
        return 2;
    }
    sim::boot();
    sim::Board made;
    board = &made;
    vectors[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    vectors[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    kovi_core_set_vector_table(vectors.data());
    main_handle = xTaskCreateStatic(main_task, "main", 1024, nullptr, 3, main_stack, &main_tcb);
    ping_task = xTaskCreateStatic(ping, "ping", 1024, nullptr, 2, ping_stack, &ping_tcb);
    pong_task = xTaskCreateStatic(pong, "pong", 1024, nullptr, 2, pong_stack, &pong_tcb);
    vTaskStartScheduler();
    return 1;
}
