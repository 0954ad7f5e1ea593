#include "startup.h"
#include "vantrel.h"

#include <core/check.h>
#include <core/runtime.h>
#include <core/thread.h>
#include <hal/hal.h>
#include <hal/serial/serial_control.h>

namespace {

constexpr uint32_t init_stack_size = 4096;
constexpr uint32_t console_baud_rate = 230400;

/// The first thread: the rest of the HAL, the console, the services; then it reaps the threads
/// that finish, for ever.
int32_t init_task(void* context) {
    (void)context;
    kovi_hal_init();
    kovi_hal_serial_control_set_logging_config(KoviHalSerialIdUsart6, console_baud_rate);
    vantrel_init();
    kovi_background();
}

} // namespace

int main(void) {
    kovi_init();
    kovi_hal_init_early();
    KoviThread* init = kovi_thread_alloc_ex("Init", init_stack_size, init_task, nullptr);
    kovi_thread_set_priority(init, KoviThreadPriorityInit);
    kovi_thread_start(init);
    kovi_run();
    kovi_crash("Kernel is Dead");
}
