#pragma once
// Threads: one kernel task each, with a name, an application id, a state machine with a state
// callback, a return code, thread flags and optional heap accounting. Finished threads are
// handed to one reaper that deletes their task, so their owner can join and free them safely.

#include "check.h"
#include "kernel.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviThread KoviThread;
typedef struct KoviString KoviString;

/// The kernel task handle; a thread's address is also its task handle.
typedef void* KoviThreadId;

typedef enum {
    KoviThreadStateStopped = 0,
    KoviThreadStateStopping = 1,
    KoviThreadStateStarting = 2,
    KoviThreadStateRunning = 3,
} KoviThreadState;

typedef enum {
    KoviThreadPriorityIdle = 0,
    KoviThreadPriorityInit = 4,
    KoviThreadPriorityLowest = 14,
    KoviThreadPriorityLow = 15,
    KoviThreadPriorityNormal = 16,
    KoviThreadPriorityHigh = 17,
    KoviThreadPriorityHighest = 18,
    KoviThreadPriorityIsr = 31,
} KoviThreadPriority;

/// Signals delivered to a thread's signal callback.
typedef enum {
    KoviSignalExit = 0,
    KoviSignalAboutToExit = 1,
    KoviSignalCustom = 100,
} KoviSignal;

typedef int32_t (*KoviThreadCallback)(void* context);
typedef void (*KoviThreadStateCallback)(KoviThread* thread, KoviThreadState state, void* context);
typedef bool (*KoviThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*KoviThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*KoviThreadStdinReadCallback
)(char* buffer, size_t size, uint32_t timeout, void* context);

KoviThread* kovi_thread_alloc(void);
KoviThread* kovi_thread_alloc_ex(
    const char* name, uint32_t stack_size, KoviThreadCallback callback, void* context
);
/// A service: object and stack from the permanent pool; never returns, never joined or freed.
KoviThread* kovi_thread_alloc_service(
    const char* name, uint32_t stack_size, KoviThreadCallback callback, void* context
);
void kovi_thread_free(KoviThread* thread);

void kovi_thread_set_name(KoviThread* thread, const char* name);
void kovi_thread_set_appid(KoviThread* thread, const char* appid);
void kovi_thread_set_stack_size(KoviThread* thread, size_t stack_size);
void kovi_thread_set_callback(KoviThread* thread, KoviThreadCallback callback);
void kovi_thread_set_context(KoviThread* thread, void* context);
void kovi_thread_set_priority(KoviThread* thread, KoviThreadPriority priority);
void kovi_thread_set_current_priority(KoviThreadPriority priority);
void kovi_thread_set_state_callback(KoviThread* thread, KoviThreadStateCallback callback);
void kovi_thread_set_state_context(KoviThread* thread, void* context);
void kovi_thread_set_signal_callback(
    KoviThread* thread, KoviThreadSignalCallback callback, void* context
);
KoviThreadSignalCallback kovi_thread_get_signal_callback(const KoviThread* thread);
/// Where the thread's buffered standard output goes at exit (the log when none is set).
void kovi_thread_set_stdout_callback(
    KoviThread* thread, KoviThreadStdoutWriteCallback callback, void* context
);
/// Appends to the calling thread's standard output buffer.
void kovi_thread_stdout_write(const char* data, size_t size);

KoviThreadState kovi_thread_get_state(const KoviThread* thread);
int32_t kovi_thread_get_return_code(const KoviThread* thread);
/// The allocation balance measured at exit when heap accounting was on.
size_t kovi_thread_get_heap_size(const KoviThread* thread);

void kovi_thread_start(KoviThread* thread);
bool kovi_thread_join(KoviThread* thread);

KoviThreadId kovi_thread_get_id(const KoviThread* thread);
KoviThreadId kovi_thread_get_current_id(void);
KoviThread* kovi_thread_get_current(void);
const char* kovi_thread_get_appid(KoviThreadId thread_id);
void kovi_thread_yield(void);

uint32_t kovi_thread_flags_set(KoviThreadId thread_id, uint32_t flags);
uint32_t kovi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/// Creates the reaper queue; called once at start-up.
void kovi_thread_init(void);
/// The reaper loop; never returns.
KOVI_NORETURN void kovi_thread_scrub(void);

#ifdef __cplusplus
}
#endif
