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

constexpr uint32_t systick_on_core_clock = KOVI_SYSTICK_CTRL_CLKSOURCE;
/// SysTick's external reference runs at the core clock divided by this (the clock controller's
/// SysTick selection is left at HCLK / 8): a sleep on it reaches eight times as far as one on
/// the core clock, 0.84 s at 160 MHz and 33 s at 4 MHz, against 105 ms and 4.2 s.
constexpr uint32_t reference_divider = 8;

/// Runs the tick timer from `clock_source` (CLKSOURCE or 0) with a first period of `first`
/// counts and `period` counts after it.
void start_tick_counter(uint32_t clock_source, uint32_t first, uint32_t period) {
    // A reload of 0 stops the counter instead of counting a period of one: such a first period
    // ends one count later.
    if (first < 2) {
        first = 2;
    }
    const uint32_t stopped = clock_source | KOVI_SYSTICK_CTRL_TICKINT;
    kovi_systick_set_control(stopped);
    kovi_systick_set_reload(first - 1);
    kovi_systick_clear_value();
    kovi_systick_set_control(stopped | KOVI_SYSTICK_CTRL_ENABLE);
    // The cleared counter takes the first period at its first count, which on the reference
    // clock is up to eight core cycles away; a reload written after it brings the normal one.
    while (kovi_systick_get_value() == 0) {
    }
    kovi_systick_set_reload(period - 1);
}

/// Stops the tick timer and answers its count.
uint32_t stop_tick_counter(uint32_t clock_source) {
    kovi_systick_set_control(clock_source | KOVI_SYSTICK_CTRL_TICKINT);
    return kovi_systick_get_value();
}

/// Sleeps with the tick stopped for up to `expected_ticks` whole ticks, or until another
/// interrupt; then tells the kernel how many ticks passed. The sleep is counted on SysTick's
/// external reference when a tick is a whole number of its cycles, otherwise on the core clock;
/// the tick itself always runs on the core clock. Interrupts stay masked while the tick timer
/// is reprogrammed, so no tick is lost or counted twice.
void sleep_without_ticks(TickType_t expected_ticks) {
    const uint32_t cycles_per_tick = SystemCoreClock / configTICK_RATE_HZ;
    const bool on_reference = cycles_per_tick % reference_divider == 0;
    const uint32_t sleep_source = on_reference ? 0 : KOVI_SYSTICK_CTRL_CLKSOURCE;
    const uint32_t divider = on_reference ? reference_divider : 1;
    const uint32_t counts_per_tick = cycles_per_tick / divider;
    const uint32_t max_ticks = KOVI_SYSTICK_LOAD_MAX / counts_per_tick;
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
    uint32_t to_boundary = stop_tick_counter(systick_on_core_clock);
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
    // Whole counts, rounded up: the sleep ends at most one count past the boundary, which the
    // tick after it gives back.
    const uint32_t sleep_counts = (sleep_cycles + divider - 1) / divider;
    const uint32_t overshoot = sleep_counts * divider - sleep_cycles;
    start_tick_counter(sleep_source, sleep_counts, counts_per_tick);

    kovi_core_wait_for_interrupt();

    const uint32_t count = stop_tick_counter(sleep_source);
    uint32_t to_next_boundary = 0;
    if ((kovi_systick_get_control() & KOVI_SYSTICK_CTRL_COUNTFLAG) != 0) {
        // Slept through: the tick interrupt is pending and counts the last boundary itself; the
        // counter already runs the tick after it.
        passed += boundaries - 1;
        to_next_boundary = (count == 0 ? counts_per_tick : count) * divider - overshoot;
    } else {
        // Woken early: count the boundaries that passed and finish the tick under way.
        const uint32_t slept = (sleep_counts - count) * divider;
        if (slept >= to_boundary) {
            passed += 1 + (slept - to_boundary) / cycles_per_tick;
            to_next_boundary = cycles_per_tick - (slept - to_boundary) % cycles_per_tick;
        } else {
            to_next_boundary = to_boundary - slept;
        }
    }
    start_tick_counter(systick_on_core_clock, to_next_boundary, cycles_per_tick);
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
