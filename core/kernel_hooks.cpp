// What the kernel asks of the application: memory for its idle and timer tasks (from the
// permanent pool, never freed) and the end of a failed kernel assertion.

#include "check.h"
#include "memmgr.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

namespace {

constexpr uint32_t idle_task_stack_words = 512 / sizeof(StackType_t);
constexpr uint32_t timer_task_stack_words = 1024 / sizeof(StackType_t);

void give_task_memory(
    StaticTask_t** task, StackType_t** stack, uint32_t* stack_words, uint32_t words
) {
    *task = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(words * sizeof(StackType_t)));
    *stack_words = words;
}

} // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer,
    StackType_t** ppxIdleTaskStackBuffer,
    uint32_t* pulIdleTaskStackSize
) {
    give_task_memory(
        ppxIdleTaskTCBBuffer, ppxIdleTaskStackBuffer, pulIdleTaskStackSize, idle_task_stack_words
    );
}

void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer,
    StackType_t** ppxTimerTaskStackBuffer,
    uint32_t* pulTimerTaskStackSize
) {
    give_task_memory(
        ppxTimerTaskTCBBuffer,
        ppxTimerTaskStackBuffer,
        pulTimerTaskStackSize,
        timer_task_stack_words
    );
}

void vAssertCalled(const char* pcFile, int ulLine) {
    (void)pcFile;
    (void)ulLine;
    kovi_crash("FreeRTOS Assert");
}

} // extern "C"
