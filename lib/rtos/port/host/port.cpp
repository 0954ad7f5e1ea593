// Host port: every task is a host thread of the simulated core (sim/core/threads.h), and
// exactly one of them runs at a time. A context switch is the pend-supervisor exception handing
// the core from the thread of the task that ran to the thread of the task the scheduler chose;
// the previous thread parks inside its exception until it is chosen again, then returns from it
// as the device returns from the exception with the restored context. Masking, critical sections
// and the tick are the simulated core's registers, shared with the device (cortex_m/port_core.cpp).

#include "FreeRTOS.h"
#include "core.h"
#include "kernel_internal.h"
#include "port_core.h"
#include "task.h"
#include "threads.h"

namespace {

// Every task thread has its own C library errno on the host already. The kernel's per-task swap
// works on this single errno instead, as it does on the device's C library errno.
int task_errno = 0;
SimThread* running_thread = nullptr;

SimThread* thread_of_current_task() {
    return static_cast<SimThread*>(
        reinterpret_cast<rtos::Tcb*>(xTaskGetCurrentTaskHandle())->port_context
    );
}

} // namespace

extern "C" {

void* pvPortCreateTaskContext(
    TaskFunction_t code, void* parameters, const char* name, StackType_t*, uint32_t
) {
    // The host thread runs on a stack of its own; the task's stack memory stays unused.
    return sim_thread_create(code, parameters, name);
}

void vPortDeleteTaskContext(void* context) {
    sim_thread_kill(static_cast<SimThread*>(context));
}

size_t xPortTaskStackUsedBytes(void* context) {
    return sim_thread_stack_used(static_cast<SimThread*>(context));
}

void vPortIdleWait(BaseType_t xTimeoutsPending) {
    // The simulated core ends the run as stalled when only the tick is left to happen and no
    // task waits with a time-out; the device simply waits for an interrupt.
    sim::idle_wait(xTimeoutsPending != pdFALSE);
}

BaseType_t xPortStartScheduler(void) {
    port_core_start();
    running_thread = thread_of_current_task();
    kovi_core_set_basepri(0);
    sim_thread_start_first(running_thread);
    return pdFALSE;
}

int* piPortErrnoLocation(void) {
    return &task_errno;
}

void xPortPendSVHandler(void) {
    const uint32_t mask = ulPortRaiseBASEPRI();
    vTaskSwitchContext();
    SimThread* next = thread_of_current_task();
    SimThread* previous = running_thread;
    running_thread = next;
    vPortSetBASEPRI(mask);
    sim_thread_switch(previous, next);
}

} // extern "C"
