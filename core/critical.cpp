/*
 * Picks one of three ways to mask interrupts at entry and records the choice, so exit undoes that
 * same one even if the scheduler starts in between.
 */
#include "critical.h"

#include <hal/registers/cortex_core.h>

#include <FreeRTOS.h>
#include <task.h>

__KoviCriticalInfo __kovi_critical_enter(void) {
    __KoviCriticalInfo info = {};
    // Interrupts already masked count as interrupt context.
    info.from_isr = kovi_core_get_ipsr() != 0 || kovi_core_get_primask() != 0;
    info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;

    if (info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        kovi_core_irq_disable();
    }
    return info;
}

void __kovi_critical_exit(__KoviCriticalInfo info) {
    if (info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        kovi_core_irq_enable();
    }
}
