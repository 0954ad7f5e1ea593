/*
 * Thin wrappers over the scheduler's context tests, tick and delays. Each call first checks
 * whether it runs in an exception, with interrupts masked or before the scheduler starts, and then
 * takes the ISR-safe, blocking or busy-wait path.
 */
#include "kernel.h"

#include "check.h"

#include <hal/cortex/cortex.h>
#include <hal/registers/cortex_core.h>

#include <FreeRTOS.h>
#include <task.h>

// IPSR holds the active exception number, which is zero in thread mode.
bool kovi_kernel_is_isr(void) {
    return kovi_core_get_ipsr() != 0;
}

bool kovi_kernel_is_irq_or_masked(void) {
    if (kovi_kernel_is_isr()) {
        return true;
    }
    // Before the scheduler starts PRIMASK is not read, so start-up code with interrupts masked
    // counts as thread context.
    if (!kovi_kernel_is_running()) {
        return false;
    }
    return kovi_core_get_primask() != 0;
}

bool kovi_kernel_is_running(void) {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

uint32_t kovi_get_tick(void) {
    if (kovi_kernel_is_irq_or_masked()) {
        return xTaskGetTickCountFromISR();
    }
    return xTaskGetTickCount();
}

uint32_t kovi_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void kovi_delay_tick(uint32_t ticks) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    // The idle task must never block, so a delay called from it fails the check.
    kovi_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void kovi_delay_ms(uint32_t milliseconds) {
    if (kovi_kernel_is_running() && !kovi_kernel_is_irq_or_masked()) {
        // The current tick is already partly over: one more makes sure the full time passes.
        if (milliseconds > 0 && milliseconds < KoviWaitForever - 1) {
            // Example: 10 ms becomes 11 ticks. The upper bound keeps the increment from reaching
            // the forever value.
            milliseconds++;
        }
        kovi_delay_tick(milliseconds);
        return;
    }
    // One millisecond per step keeps the cycle count of each wait within 32 bits.
    for (uint32_t elapsed = 0; elapsed < milliseconds; elapsed++) {
        kovi_delay_us(1000);
    }
}

void kovi_delay_us(uint32_t microseconds) {
    kovi_hal_cortex_delay_us(microseconds);
}
