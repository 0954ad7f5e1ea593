// GoogleTest main for kernel tests: boots the simulated core and the kernel and runs the tests
// in a task.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include "core.h"
#include "cortex_nvic.h"
#include "kernel_test.h"

namespace kovi_test {
namespace {

// Holds one handler per interrupt line, where an empty function means none. `set_irq_handler` uses
// `at`, so an out-of-range line throws instead of writing past the end.
std::array<std::function<void()>, KOVI_NVIC_LINE_COUNT> irq_handlers;

// Each line gets its own instantiation because a vector-table entry is a plain function pointer
// with no argument to say which line fired.
template <uint32_t Line> void dispatch_irq() {
    if (!irq_handlers[Line]) {
        sim::end_run(
            sim::Outcome::fault, 1, "interrupt line " + std::to_string(Line) + " has no handler"
        );
    }
    irq_handlers[Line]();
}

// Only PendSV, SysTick and the interrupt lines get entries. Every other exception slot stays null.
template <size_t... Lines>
constexpr std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT>
make_vector_table(std::index_sequence<Lines...>) {
    std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> table{};
    // The FreeRTOS port needs these two to switch context and to count ticks.
    table[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    table[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    ((table[KoviCoreExceptionIrq0 + Lines] = dispatch_irq<Lines>), ...);
    return table;
}

const std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vector_table =
    make_vector_table(std::make_index_sequence<KOVI_NVIC_LINE_COUNT>{});

// Static storage for the test task, for `xTaskCreateStatic` in `main`.
StaticTask_t test_tcb;
StackType_t test_stack[kTestTaskStackWords];

/// Puts the test task back to its priority and cleans up what a test left behind.
class HarnessListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        vTaskPrioritySet(nullptr, kTestTaskPriority);
    }
    // Every line is disabled, cleared of pending state and stripped of its handler, so no test
    // inherits an interrupt from the one before.
    void OnTestEnd(const testing::TestInfo&) override {
        for (uint32_t line = 0; line < KOVI_NVIC_LINE_COUNT; ++line) {
            kovi_nvic_disable_irq(line);
            kovi_nvic_clear_pending(line);
            irq_handlers[line] = nullptr;
        }
        vTaskPrioritySet(nullptr, kTestTaskPriority);
    }
};

void test_task(void*) {
    // The listener's callbacks run on this task, so `vTaskPrioritySet(nullptr, …)` inside them
    // resets the test task itself.
    testing::UnitTest::GetInstance()->listeners().Append(new HarnessListener);
    const int result = RUN_ALL_TESTS();
    // The GoogleTest result becomes the process exit code through the run-end handler.
    sim::end_run(sim::Outcome::exited, result);
}

} // namespace

void set_irq_handler(uint32_t line, std::function<void()> handler) {
    irq_handlers.at(line) = std::move(handler);
}

void trigger_irq(uint32_t line, uint32_t priority, std::function<void()> handler) {
    set_irq_handler(line, std::move(handler));
    kovi_nvic_set_priority(line, priority);
    kovi_nvic_enable_irq(line);
    kovi_nvic_set_pending(line);
}

uint64_t now_ns() {
    return sim::now();
}

} // namespace kovi_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::boot();
    // `_exit` does not flush stdio, so stdout is flushed first. A run that ends any way other than
    // exiting prints its outcome and exits with 3.
    sim::set_run_end_handler([](const sim::RunResult& result) {
        std::fflush(stdout);
        if (result.outcome != sim::Outcome::exited) {
            std::fprintf(
                stderr,
                "simulated run ended: %s: %s\n",
                sim::outcome_name(result.outcome),
                result.message.c_str()
            );
            std::fflush(stderr);
            _exit(3);
        }
        _exit(result.exit_code);
    });
    // The table must be in place before the scheduler starts, since its SysTick and PendSV entries
    // drive the kernel.
    kovi_core_set_vector_table(kovi_test::vector_table.data());
    xTaskCreateStatic(
        kovi_test::test_task,
        "gtest",
        kovi_test::kTestTaskStackWords,
        nullptr,
        kovi_test::kTestTaskPriority,
        kovi_test::test_stack,
        &kovi_test::test_tcb
    );
    vTaskStartScheduler();
    return 1; // not reached: the run ends through the run-end handler
}
