#pragma once
// Host threads that run firmware, and the baton: the simulated core runs exactly one of them at
// a time. A thread runs only while it holds the core; handing the core on parks the giver until
// it is handed the core again. The kernel's host port builds tasks on this; interrupt handlers
// run on whichever thread holds the core when they are taken.
//
// Each thread runs on a stack the simulation allocates and paints; the deepest use measured on
// it (from the entry function down) is what the kernel reports as the task's stack use.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimThread SimThread;

/// Creates a parked host thread that calls entry(argument) the first time it is handed the core.
/// If the core is handed over while an exception is active (the switch exception), the new
/// thread first returns from it, as a first context restore does on the device.
SimThread* sim_thread_create(void (*entry)(void*), void* argument, const char* name);
/// Hands the core from the calling thread `from` (must hold it) to `to`; returns when `from` is
/// handed the core again. A killed `from` never returns.
void sim_thread_switch(SimThread* from, SimThread* to);
/// Called by the reset thread: hands the core to `first` and waits until the run ends. Never
/// returns.
void sim_thread_start_first(SimThread* first);
/// Ends a thread: a parked thread exits at once; the calling thread exits once it has handed
/// the core on (sim_thread_switch). Its resources are reclaimed afterwards.
void sim_thread_kill(SimThread* thread);
/// Deepest stack use in bytes measured so far below the thread's entry function.
size_t sim_thread_stack_used(const SimThread* thread);
/// Notes a register access at device address `address` by the thread holding the core, for the
/// hang watchdog's report.
void sim_thread_note_register_access(uint32_t address, bool write);
/// Whether the calling host thread is one that runs a task.
bool sim_thread_is_task(void);
/// Whether `address` lies in the guard page below the stack of a live thread: a task that
/// overflowed its stack touches it first.
bool sim_thread_guard_contains(const void* address);
/// Whether [address, address + size) lies within the stack of one live thread (the memory a
/// task's locals are in).
bool sim_thread_stack_contains(const void* address, size_t size);

#ifdef __cplusplus
}
#endif
