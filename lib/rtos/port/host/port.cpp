// Host port: every task is a host thread of the simulated core (sim/core/threads.h), and
// exactly one of them runs at a time. A context switch is the pend-supervisor exception handing
// the core from the thread of the task that ran to the thread of the task the scheduler chose;
// the previous thread parks inside its exception until it is chosen again, then returns from it
// as the device returns from the exception with the restored context. Interrupt masking, the
// exception number and SysTick are the simulated core's registers.

#include "FreeRTOS.h"
#include "cortex_nvic.h"
#include "kernel_internal.h"
#include "core.h"
#include "task.h"
#include "threads.h"

namespace {

UBaseType_t critical_nesting = 0;
// Every task thread has its own C library errno on the host already. The kernel's per-task swap
// works on this single errno instead, as it does on the device's C library errno.
int task_errno = 0;
SimThread* running_thread = nullptr;

SimThread* thread_of_current_task() {
    return static_cast<SimThread*>(
        reinterpret_cast<rtos::Tcb*>(xTaskGetCurrentTaskHandle())->port_context
    );
}

void start_tick() {
    kovi_systick_set_control(0);
    kovi_systick_set_reload(configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u);
    kovi_systick_clear_value();
    kovi_systick_set_control(
        KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT | KOVI_SYSTICK_CTRL_ENABLE
    );
}

} // namespace

extern "C" {

void* pvPortCreateTaskContext(TaskFunction_t code, void* parameters, const char* name) {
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
    // The switch and the tick are the least urgent exceptions: they never delay an interrupt.
    kovi_core_set_exception_priority(
        KoviCoreExceptionPendSv, configLIBRARY_LOWEST_INTERRUPT_PRIORITY
    );
    kovi_core_set_exception_priority(
        KoviCoreExceptionSysTick, configLIBRARY_LOWEST_INTERRUPT_PRIORITY
    );
    start_tick();
    critical_nesting = 0;
    running_thread = thread_of_current_task();
    kovi_core_set_basepri(0);
    sim_thread_start_first(running_thread);
    return pdFALSE;
}

void vPortEndScheduler(void) {
    kovi_systick_set_control(0);
}

void vPortYield(void) {
    kovi_core_pend_sv();
}

void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    ++critical_nesting;
    if (critical_nesting == 1) {
        // Task-level critical sections only; interrupts use the FromISR mask.
        configASSERT(kovi_core_get_ipsr() == 0);
    }
}

void vPortExitCritical(void) {
    configASSERT(critical_nesting > 0);
    if (--critical_nesting == 0) {
        portENABLE_INTERRUPTS();
    }
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t previous = kovi_core_get_basepri();
    kovi_core_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    kovi_core_set_basepri(ulNewMaskValue);
}

int* piPortErrnoLocation(void) {
    return &task_errno;
}

BaseType_t xPortIsInsideInterrupt(void) {
    return kovi_core_get_ipsr() != 0 ? pdTRUE : pdFALSE;
}

void vPortValidateInterruptPriority(void) {
    const uint32_t exception = kovi_core_get_ipsr();
    if (exception >= KoviCoreExceptionIrq0) {
        // An interrupt above the kernel's mask could run in the middle of a critical section.
        configASSERT(
            kovi_nvic_get_priority(exception - KoviCoreExceptionIrq0) >=
            configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY
        );
    }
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

void xPortSysTickHandler(void) {
    const uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) {
        vPortYield();
    }
    vPortSetBASEPRI(mask);
}

} // extern "C"
