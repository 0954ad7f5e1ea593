// Masking, critical sections and the tick of the Cortex-M33 port. The core registers are reached
// through hal/registers/cortex_core.h and cortex_nvic.h, which the simulated core answers on the
// host and the processor on the device.

#include "port_core.h"

#include "FreeRTOS.h"
#include "cortex_nvic.h"
#include "task.h"

namespace {

UBaseType_t critical_nesting = 0;

void start_tick() {
    kovi_systick_set_control(0);
    kovi_systick_set_reload(configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1u);
    kovi_systick_clear_value();
    kovi_systick_set_control(
        KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT | KOVI_SYSTICK_CTRL_ENABLE
    );
}

} // namespace

void port_core_start(void) {
    // The switch and the tick are the least urgent exceptions: they never delay an interrupt.
    kovi_core_set_exception_priority(
        KoviCoreExceptionPendSv, configLIBRARY_LOWEST_INTERRUPT_PRIORITY
    );
    kovi_core_set_exception_priority(
        KoviCoreExceptionSysTick, configLIBRARY_LOWEST_INTERRUPT_PRIORITY
    );
    start_tick();
    critical_nesting = 0;
}

extern "C" {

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

void xPortSysTickHandler(void) {
    const uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) {
        vPortYield();
    }
    vPortSetBASEPRI(mask);
}

} // extern "C"
