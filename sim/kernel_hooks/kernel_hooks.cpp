/*
 * Supplies the kernel's application hooks from static storage. The idle and timer tasks get fixed
 * control blocks and stacks, and a failed assertion prints its place and aborts. The idle-sleep
 * and task-switch hooks only store their arguments in the single record that kernel_hook_record
 * returns, for callers to read afterwards.
 */
#include "kernel_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "task.h"
#include "timers.h"

namespace {
StaticTask_t idle_tcb;
StackType_t idle_stack[128];
StaticTask_t timer_tcb;
StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
} // namespace

namespace sim {
KernelHookRecord& kernel_hook_record() {
    static KernelHookRecord record;
    return record;
}
} // namespace sim

extern "C" {

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = 128;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vAssertCalled(const char* file, int line) {
    std::fprintf(stderr, "FreeRTOS Assert (%s:%d)\n", file, line);
    std::fflush(stderr);
    std::abort();
}

void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    auto& record = sim::kernel_hook_record();
    ++record.sleep_calls;
    record.last_expected_idle_ticks = expected_idle_ticks;
}

void vApplicationTaskSwitchedIn(StackType_t* stack_base) {
    sim::kernel_hook_record().last_switched_in_stack = stack_base;
}

} // extern "C"
