#pragma once
// The application hooks the kernel calls, for host programs that run the kernel without the
// firmware's runtime (the kernel tests, the kernel workload and its benchmark): memory for the
// idle and timer tasks from static storage, a failed kernel assertion reported and aborted, and
// a record of what the kernel reported through its idle-sleep and task-switch hooks. The
// firmware's runtime supplies its own (core/kernel_hooks.cpp, hal/os): a program links one set.

#include <cstdint>

#include "FreeRTOS.h"

namespace sim {

/// What the kernel reported through the hooks.
struct KernelHookRecord {
    uint32_t sleep_calls;                // vPortSuppressTicksAndSleep
    TickType_t last_expected_idle_ticks; // its argument
    StackType_t* last_switched_in_stack; // vApplicationTaskSwitchedIn
};
KernelHookRecord& kernel_hook_record();

} // namespace sim
