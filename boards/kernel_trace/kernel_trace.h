#pragma once
// The kernel trace: a workload whose order of events follows from the kernel's rules alone
// (priorities, priority inheritance, blocking on queues and semaphores, a timer interrupt, a
// software timer, per-task FPU registers and errno), so that every correct port prints the same
// lines in the same order. A board runs it: it supplies the console, a periodic timer interrupt
// and the end of the run.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Creates the trace's tasks and starts the scheduler; returns only if the scheduler could not
/// start.
void kernel_trace_run(void);
/// The board's timer interrupt handler calls this once per period, after acknowledging the timer.
void kernel_trace_timer_interrupt(void);

/// Board: writes one line of the trace (without its line end) to the console.
void kernel_trace_board_write_line(const char* text, size_t length);
/// Board: starts a periodic timer interrupt every `period_us` microseconds at interrupt line
/// priority 8, which may call the kernel's FromISR functions.
void kernel_trace_board_start_timer(uint32_t period_us);
void kernel_trace_board_stop_timer(void);
/// Board: ends the run; `passed` when every check of the trace held.
void kernel_trace_board_finish(bool passed);

#ifdef __cplusplus
}
#endif
