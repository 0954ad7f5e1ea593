#pragma once
// Run control shared between the core and the thread layer.

namespace sim::detail {
bool on_reset_thread();
void reset_threads();
[[noreturn]] void stop_running_thread();
/// Runs the run-end handler; never returns.
[[noreturn]] void finish_run();
void reset_exceptions();
void reset_systick();
void wait_for_interrupt(bool tick_can_wake);
} // namespace sim::detail
