/*
 * Prints the crash report once the architecture's entry stub has saved the registers into
 * __kovi_check_registers and branched to __kovi_crash_report. The report runs with interrupts off.
 * It names the context (an exception, the current task, or main) and prints the message text, the
 * saved registers, the task's stack watermark and the heap figures. It then runs
 * kovi_crash_handler and halts, hitting a breakpoint first when a debugger is attached.
 */
#include "check.h"

#include "log.h"
#include "memmgr.h"

#include <hal/debug/debug.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/cortex_core.h>

#include <FreeRTOS.h>
#include <task.h>

const char* volatile __kovi_check_message = nullptr;
volatile uint32_t __kovi_check_registers[13] = {};

extern "C" {

// Weak, so a product's own kovi_crash_handler replaces this one at link time.
__attribute__((weak)) void kovi_crash_handler(void) {
    kovi_log_puts("No additional crash handler defined.\r\n");
}

/// The report itself; entered from the register capture with the registers already saved.
KOVI_NORETURN void __kovi_crash_report(const char* message);

} // extern "C"

namespace {

// Codes 0, 1 and 2 from check.h become fixed texts; any other pointer is printed as the message
// itself.
const char* message_text(const char* message) {
    switch (reinterpret_cast<uintptr_t>(message)) {
    case 0:
        return "Fatal Error";
    case 1:
        return "kovi_assert failed";
    case 2:
        return "kovi_check failed";
    default:
        return message;
    }
}

bool has_current_task() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED &&
           xTaskGetCurrentTaskHandle() != nullptr;
}

void put_context(bool in_interrupt, uint32_t exception_number) {
    if (in_interrupt) {
        kovi_log_puts("[ISR ");
        const char* name = kovi_hal_interrupt_get_name(static_cast<uint8_t>(exception_number));
        // A number above 255 does not fit the cast above, so its looked-up name is ignored and the
        // number is printed.
        if (exception_number <= UINT8_MAX && name != nullptr) {
            kovi_log_puts(name);
        } else {
            kovi_log_putu32(exception_number);
        }
        kovi_log_puts("] ");
    } else if (has_current_task()) {
        kovi_log_puts("[");
        kovi_log_puts(pcTaskGetName(nullptr));
        kovi_log_puts("] ");
    } else {
        kovi_log_puts("[main] ");
    }
}

void put_registers() {
    for (uint32_t index = 0; index < 12; index++) {
        kovi_log_puts("\r\n\tr");
        kovi_log_putu32(index);
        kovi_log_puts(" : ");
        kovi_log_puthex32(__kovi_check_registers[index]);
    }
    kovi_log_puts("\r\n\tlr : ");
    kovi_log_puthex32(__kovi_check_registers[12]);
}

} // namespace

void __kovi_crash_report(const char* message) {
    kovi_core_irq_disable();
    // Kept as given, code or text, for a debugger to read before the local is replaced by its
    // text.
    __kovi_check_message = message;

    const uint32_t exception_number = kovi_core_get_ipsr();
    const bool in_interrupt = exception_number != 0;
    message = message_text(message);

    kovi_log_puts("\r\n\x1b[0;31m[CRASH]");
    put_context(in_interrupt, exception_number);
    kovi_log_puts(message);
    put_registers();

    if (!in_interrupt && has_current_task()) {
        kovi_log_puts("\r\n\tstack watermark: ");
        // The kernel counts the watermark in stack words; times 4 gives bytes.
        kovi_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * 4));
    }

    kovi_log_puts("\r\n\t     heap total: ");
    kovi_log_putu32(static_cast<uint32_t>(memmgr_heap_get_region_size()));
    kovi_log_puts("\r\n\t      heap free: ");
    kovi_log_putu32(static_cast<uint32_t>(xPortGetFreeHeapSize()));
    kovi_log_puts("\r\n\t heap watermark: ");
    kovi_log_putu32(static_cast<uint32_t>(xPortGetMinimumEverFreeHeapSize()));
    kovi_log_puts("\r\n\n");

    kovi_crash_handler();

    const bool debugger = kovi_core_debugger_attached();
    kovi_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kovi_log_puts("\x1b[0m\r\n");
    kovi_hal_debug_enable();

    // With no debugger a breakpoint instruction escalates to a HardFault exception, so it is
    // issued only when one is attached.
    if (debugger) {
        kovi_core_breakpoint();
    }
    kovi_core_halt();
}
