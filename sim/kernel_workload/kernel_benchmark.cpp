// Figures of the simulation on this host (a benchmark, not a test):
//  1. context switches per wall-clock second: two tasks hand a notification back and forth;
//  2. virtual time per wall time for a workload that mostly sleeps: a task waking every 10 ticks
//     for a few virtual seconds.
//
// Usage: kernel_benchmark [--switches N] [--sleep-seconds S]

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FreeRTOS.h"
#include "core.h"
#include "cortex_nvic.h"
#include "task.h"

namespace {

uint32_t switch_rounds = 20000;
uint32_t sleep_seconds = 20;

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
        }
    }
    sim::boot();
    vectors[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    vectors[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    kovi_core_set_vector_table(vectors.data());
    main_handle = xTaskCreateStatic(main_task, "main", 1024, nullptr, 3, main_stack, &main_tcb);
    ping_task = xTaskCreateStatic(ping, "ping", 1024, nullptr, 2, ping_stack, &ping_tcb);
    pong_task = xTaskCreateStatic(pong, "pong", 1024, nullptr, 2, pong_stack, &pong_tcb);
    vTaskStartScheduler();
    return 1;
}
