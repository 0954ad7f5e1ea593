#pragma once
// The runtime's start: its services before the first thread, the scheduler, and the reaper that
// the start-up thread becomes.

#include <core/check.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The thread reaper's queue, the log and the record registry, in that order. Before the
/// scheduler starts and outside interrupt handlers only (checked).
void kovi_init(void);
/// Starts the scheduler (same checks); returns only if it could not start.
void kovi_run(void);
/// Reaps finished threads for ever.
KOVI_NORETURN void kovi_background(void);

#ifdef __cplusplus
}
#endif
