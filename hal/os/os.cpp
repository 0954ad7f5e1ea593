#include "os.h"

#include <FreeRTOS.h>
#include <task.h>

#include <core/log.h>
#include <hal/mpu/mpu.h>
#include <hal/power/power.h>
#include <hal/registers/cortex_core.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/system_core_clock.h>

namespace {

constexpr const char* tag = "KoviHalOs";

constexpr uint32_t systick_running =
    KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT | KOVI_SYSTICK_CTRL_ENABLE;
constexpr uint32_t systick_stopped = KOVI_SYSTICK_CTRL_CLKSOURCE | KOVI_SYSTICK_CTRL_TICKINT;

/// Runs the tick timer with a first period of `cycles` core cycles and the normal tick period
/// after it.
void start_tick_period(uint32_t cycles, uint32_t cycles_per_tick) {
    kovi_systick_set_control(systick_stopped);
    kovi_systick_set_reload(cycles - 1);
    kovi_systick_clear_value();
    kovi_systick_set_control(systick_running);
    // Reading lets the counter take the first period; the next reload brings the normal one.
    (void)kovi_systick_get_value();
    kovi_systick_set_reload(cycles_per_tick - 1);
}

/// Sleeps with the tick stopped for up to `expected_ticks` whole ticks, or until another
/// interrupt; then tells the kernel how many ticks passed. Interrupts stay masked while the
/// tick timer is reprogrammed, so no tick is lost or counted twice.
void sleep_without_ticks(TickType_t expected_ticks) {
    const uint32_t cycles_per_tick = SystemCoreClock / configTICK_RATE_HZ;
    const uint32_t max_ticks = KOVI_SYSTICK_LOAD_MAX / cycles_per_tick;
    if (expected_ticks > max_ticks) {
        expected_ticks = max_ticks;
    }
    kovi_core_irq_disable();
    if (eTaskConfirmSleepModeStatus() == eAbortSleep) {
        kovi_core_irq_enable();
        return;
    }
    // Until the next tick boundary, then whole ticks. A boundary that already passed but whose
    // interrupt is still pending is counted here instead of by the handler.
    kovi_systick_set_control(systick_stopped);
    uint32_t to_boundary = kovi_systick_get_value();
    if (to_boundary == 0) {
        to_boundary = cycles_per_tick;
    }
    TickType_t passed = 0;
    if (kovi_systick_is_pending()) {
        kovi_systick_clear_pending();
        passed = 1;
    }
    const TickType_t boundaries = expected_ticks - passed; // the last one by the handler
    const uint32_t sleep_cycles = to_boundary + cycles_per_tick * (boundaries - 1);
    start_tick_period(sleep_cycles, cycles_per_tick);

    kovi_core_wait_for_interrupt();

    if ((kovi_systick_get_control() & KOVI_SYSTICK_CTRL_COUNTFLAG) != 0) {
        // Slept through: the tick interrupt is pending and counts the last boundary itself, and
        // the counter already runs the normal period.
        passed += boundaries - 1;
    } else {
        // Woken early: count the boundaries that passed and finish the tick under way.
        kovi_systick_set_control(systick_stopped);
        const uint32_t slept = sleep_cycles - kovi_systick_get_value();
        if (slept >= to_boundary) {
            passed += 1 + (slept - to_boundary) / cycles_per_tick;
            start_tick_period(
                cycles_per_tick - (slept - to_boundary) % cycles_per_tick, cycles_per_tick
            );
        } else {
            start_tick_period(to_boundary - slept, cycles_per_tick);
        }
    }
    vTaskStepTick(passed);
    kovi_core_irq_enable();
}

} // namespace

void kovi_hal_os_init(void) {
    KOVI_LOG_I(tag, "Init OK");
}

void kovi_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

void KoviSysTick_Handler(void) {
    kovi_hal_os_tick();
}

extern "C" {

// The idle task's sleep. While someone holds the processor awake it only waits for the next
// interrupt with the tick running; otherwise it sleeps until the next task wakes. A system where
// no task waits with a time-out has no wake-up to sleep towards: the idle task's own wait
// handles that.
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    if (!kovi_hal_power_sleep_available()) {
        kovi_core_wait_for_interrupt();
        return;
    }
    if (xExpectedIdleTime == portMAX_DELAY) {
        return;
    }
    sleep_without_ticks(xExpectedIdleTime);
}

// The kernel reports the stack base of every task it switches to: the stack guard follows.
void vApplicationTaskSwitchedIn(StackType_t* pxStackBase) {
    kovi_hal_mpu_set_stack_protection(pxStackBase);
}

} // extern "C"
