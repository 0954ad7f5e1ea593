// Tasks that tests create with their own static memory.

#include <utility>

#include "kernel_test.h"

namespace kovi_test {

TestTask::TestTask(
    const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words
)
    : body_(std::move(body)), stack_(new StackType_t[stack_words]) {
    handle_ = xTaskCreateStatic(entry, name, stack_words, this, priority, stack_, &tcb_);
}

TestTask::~TestTask() {
    // The task is deleted before its stack is freed, because the kernel uses the stack and the
    // control block until then; a task that is already deleted is not deleted again.
    if (eTaskGetState(handle_) != eDeleted) {
        vTaskDelete(handle_);
    }
    delete[] stack_;
}

void TestTask::entry(void* self) {
    auto* task = static_cast<TestTask*>(self);
    task->body_();
    task->finished_ = true;
    // finished_ is set before the task suspends itself, so a test can see that the body ended; the
    // task function never returns.
    vTaskSuspend(nullptr);
}

} // namespace kovi_test
