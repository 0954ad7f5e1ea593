/*
 * Starts the runtime: init and run both first check that no interrupt is active or masked and no
 * scheduler runs; kovi_background makes the caller the thread reaper.
 */
#include "runtime.h"

#include "kernel.h"
#include "log.h"
#include "record.h"
#include "thread.h"

#include <FreeRTOS.h>
#include <task.h>

namespace {

void check_before_scheduler() {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(!kovi_kernel_is_running());
}

} // namespace

void kovi_init(void) {
    check_before_scheduler();
    kovi_thread_init();
    kovi_log_init();
    kovi_record_init();
}

void kovi_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

void kovi_background(void) {
    kovi_thread_scrub();
}
