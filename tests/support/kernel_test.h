#pragma once
// Kernel test harness. The test main (kovi_kernel_test_main) boots the simulated core and the
// kernel inside the test process and runs every test body in the task "gtest" at
// kTestTaskPriority; a test that needs another priority sets it with vTaskPrioritySet, and the
// harness puts it back before the next test. Death tests use the thread-safe style: the child
// re-executes the binary, boots its own core and runs only the dying test.
//
// Link either kovi_kernel_hooks (the host programs' application hooks, sim/kernel_hooks) or the
// runtime library that supplies the firmware's, never both.

#include <cstdint>
#include <functional>
#include <string>

#include "FreeRTOS.h"
#include "task.h"

namespace kovi_test {

inline constexpr UBaseType_t kTestTaskPriority = 10;
/// Stack of the test task: GoogleTest's reporting runs on it.
inline constexpr uint32_t kTestTaskStackWords = 16384;

/// A task with its own static memory running `body` once; the task then waits to be deleted.
/// Deleted (if still there) when the object goes out of scope.
class TestTask {
  public:
    TestTask(
        const char* name,
        UBaseType_t priority,
        std::function<void()> body,
        uint32_t stack_words = 1024
    );
    ~TestTask();
    TestTask(const TestTask&) = delete;
    TestTask& operator=(const TestTask&) = delete;

    TaskHandle_t handle() const { return handle_; }
    /// The body has returned.
    bool finished() const { return finished_; }

  private:
    static void entry(void* self);

    std::function<void()> body_;
    StaticTask_t tcb_{};
    StackType_t* stack_;
    TaskHandle_t handle_ = nullptr;
    volatile bool finished_ = false;
};

/// Installs `handler` for interrupt line `line` (0..127) in the harness's vector table; an empty
/// function removes it (taking the line then stops the run with a fault).
void set_irq_handler(uint32_t line, std::function<void()> handler);

/// Installs `handler` on `line` at controller priority `priority`, enables the line and pends
/// it: the interrupt is taken at once unless masking or a more urgent exception defers it.
void trigger_irq(uint32_t line, uint32_t priority, std::function<void()> handler);

/// A line the harness leaves to tests (any line works; this one is unused by the chip models).
inline constexpr uint32_t kTestIrqLine = 100;
inline constexpr uint32_t kTestIrqPriority = 6;

/// Virtual time since boot.
uint64_t now_ns();

} // namespace kovi_test
