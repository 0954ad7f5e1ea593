#pragma once
// The updater application: the service that shows the update's progress on both displays while
// the update task's worker applies the package.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

/// The service entry: builds the screens, starts the update and idles in its event loop.
int32_t updater_srv(void* arg);

Updater* updater_alloc(const char* arg);
/// Waits for the update's worker to end, then takes the screens down.
void updater_free(Updater* instance);

/// The update task's progress callback, on the worker's thread: redraws both screens under the
/// GUI lock. `stage_pct` is the overall percentage; `state` is the application.
void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state);

#ifdef __cplusplus
}
#endif
