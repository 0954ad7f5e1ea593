/*
 * Runs each KoviThread as one statically created kernel task whose control block is the object's
 * first member, so the thread's address is both its task handle and its KoviThreadId. Most setters
 * work only while the thread is Stopped, and start sets Starting before creating the task. The
 * body records the thread in a local-storage slot, sets Running, runs the callback, may report
 * heap balance, flushes buffered output and sets Stopping, then posts itself to the reaper queue
 * and suspends. The reaper deletes the task, clears the slot and sets Stopped, which join polls
 * for. Thread flags use their own task notification slot.
 */
#include "thread.h"

#include "check.h"
#include "kovi_string.h"
#include "log.h"
#include "memmgr.h"
#include "message_queue.h"

#include <hal/memory/memory.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stdlib.h>
#include <string.h>

#define TAG "KoviThread"

namespace {

/// Thread-local storage slot holding the task's KoviThread while its body runs.
constexpr BaseType_t thread_storage_slot = 1;
/// Notification slot carrying the thread flags.
constexpr UBaseType_t thread_flags_slot = 1;
/// 65535 words of 4 bytes: the largest stack the kernel can be given.
constexpr size_t thread_stack_size_max = 262140;
constexpr uint32_t thread_priority_max = 31;
// A flag mask with this bit set is rejected by both set and wait.
constexpr uint32_t thread_flags_invalid_bits = 0x80000000u;
// Up to eight finished threads can wait for the reaper; a further one blocks in its put until the
// reaper takes one.
constexpr uint32_t reaper_queue_length = 8;
constexpr uint32_t join_poll_ticks = 2;
// report_heap_balance sleeps this long before measuring the thread's remaining allocations.
constexpr uint32_t heap_balance_settle_ms = 33;

} // namespace

// Standard output gathered while the thread runs and handed over once, at exit, by flush_stdout.
struct KoviThreadStdout {
    KoviThreadStdoutWriteCallback write_callback;
    KoviString* buffer;
    void* context;
};

struct KoviThreadStdin {
    KoviThreadStdinReadCallback read_callback;
    KoviString* unread_buffer;
    void* context;
};

struct KoviThread {
    StaticTask_t container; ///< first, so that a thread's address is its task handle
    StackType_t* stack_buffer;
    // volatile because join polls it from another thread while the body and the reaper change it.
    volatile KoviThreadState state;
    int32_t ret;
    KoviThreadCallback callback;
    void* context;
    KoviThreadStateCallback state_callback;
    void* state_context;
    KoviThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    KoviThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KoviThreadStdout output;
    KoviThreadStdin input;
    // Marks pool-allocated threads, which free, join and kovi_thread_set_stack_size refuse, and
    // whose callback must never return.
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

// Carries finished threads, by pointer, from their body to kovi_thread_scrub.
KoviMessageQueue* kovi_thread_scrub_message_queue = nullptr;

// A nullptr task means the calling task. The slot is given a thread only in kovi_thread_body, so a
// task not started by kovi_thread_start reads nullptr.
KoviThread* thread_of_task(TaskHandle_t task) {
    return static_cast<KoviThread*>(pvTaskGetThreadLocalStoragePointer(task, thread_storage_slot));
}

// The state is stored before the callback runs, so the callback reads the new state through
// kovi_thread_get_state.
void set_state(KoviThread* thread, KoviThreadState state) {
    thread->state = state;
    if (thread->state_callback != nullptr) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

char* copy_text(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

void replace_text(char** field, const char* text) {
    free(*field);
    *field = copy_text(text);
}

// Before the scheduler runs, threads are tagged driver. Later they take their creator's appid, or
// unknown when the creator is not a KoviThread or has none. The caller copies the result.
const char* inherited_appid() {
    if (!kovi_kernel_is_running()) {
        return "driver";
    }
    const KoviThread* caller = kovi_thread_get_current();
    if (caller != nullptr && caller->appid != nullptr) {
        return caller->appid;
    }
    return "unknown";
}

// All traces every thread; Tree traces a thread only when its creator is traced, so tracing passes
// down from thread to child; None and Main trace none from here.
bool inherited_heap_trace() {
    switch (kovi_hal_memory_get_heap_track_mode()) {
    case KoviHalMemoryHeapTrackModeAll:
        return true;
    case KoviHalMemoryHeapTrackModeTree: {
        const KoviThread* caller = kovi_thread_get_current();
        return caller != nullptr && caller->heap_trace_enabled;
    }
    case KoviHalMemoryHeapTrackModeNone:
    case KoviHalMemoryHeapTrackModeMain:
        break;
    }
    return false;
}

void kovi_thread_init_common(KoviThread* thread) {
    thread->output.buffer = kovi_string_alloc();
    thread->input.unread_buffer = kovi_string_alloc();
    thread->appid = copy_text(inherited_appid());
    thread->priority = KoviThreadPriorityNormal;
    thread->heap_trace_enabled = inherited_heap_trace();
}

// Output goes to the stdout callback if one is set, else to the log, and the buffer is then
// emptied; an empty buffer sends nothing.
void flush_stdout(KoviThread* thread) {
    KoviString* buffer = thread->output.buffer;
    if (kovi_string_empty(buffer)) {
        return;
    }
    if (thread->output.write_callback != nullptr) {
        thread->output.write_callback(
            kovi_string_get_cstr(buffer), kovi_string_size(buffer), thread->output.context
        );
    } else {
        kovi_log_tx(
            reinterpret_cast<const uint8_t*>(kovi_string_get_cstr(buffer)), kovi_string_size(buffer)
        );
    }
    kovi_string_reset(buffer);
}

[[noreturn]] void kovi_thread_catch() {
    kovi_crash("You are doing it wrong");
}

// Waits heap_balance_settle_ms, then records what the thread still holds; a nonzero balance is
// logged as an error, zero as info. Tracing stops afterwards.
void report_heap_balance(KoviThread* thread) {
    kovi_delay_ms(heap_balance_settle_ms);
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    kovi_log_print_format(
        thread->heap_size != 0 ? KoviLogLevelError : KoviLogLevelInfo,
        TAG,
        "%s allocation balance: %zu",
        thread->name != nullptr ? thread->name : "Thread",
        thread->heap_size
    );
    memmgr_heap_disable_thread_trace(thread);
}

void kovi_thread_body(void* context) {
    auto* thread = static_cast<KoviThread*>(context);
    kovi_check(thread != nullptr);
    // A fresh task has an empty slot; once set, the slot lets kovi_thread_get_current find this
    // thread.
    kovi_check(thread_of_task(nullptr) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, thread_storage_slot, thread);

    kovi_check(thread->state == KoviThreadStateStarting);
    set_state(thread, KoviThreadStateRunning);

    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread);
    }

    thread->ret = thread->callback(thread->context);

    // A service's return is fatal here rather than reaching the reaper.
    if (thread->is_service) {
        kovi_crash("Service threads MUST NOT return");
    }
    if (thread->heap_trace_enabled) {
        report_heap_balance(thread);
    }

    kovi_check(thread->state == KoviThreadStateRunning);
    flush_stdout(thread);
    // Stopping marks the callback as finished while the task still exists; only the reaper sets
    // Stopped.
    set_state(thread, KoviThreadStateStopping);

    // The reaper deletes this task; a thread never deletes itself.
    kovi_check(
        kovi_message_queue_put(kovi_thread_scrub_message_queue, &thread, KoviWaitForever) ==
        KoviStatusOk
    );
    // Suspends until the reaper deletes the task; the body never continues past here.
    vTaskSuspend(nullptr);
    kovi_thread_catch();
}

} // namespace

KoviThread* kovi_thread_alloc(void) {
    auto* thread = static_cast<KoviThread*>(malloc(sizeof(KoviThread)));
    kovi_thread_init_common(thread);
    return thread;
}

// Allocates, then applies the four setters; the stack size must be nonzero, a multiple of
// StackType_t and at most thread_stack_size_max.
KoviThread* kovi_thread_alloc_ex(
    const char* name, uint32_t stack_size, KoviThreadCallback callback, void* context
) {
    KoviThread* thread = kovi_thread_alloc();
    kovi_thread_set_name(thread, name);
    kovi_thread_set_stack_size(thread, stack_size);
    kovi_thread_set_callback(thread, callback);
    kovi_thread_set_context(thread, context);
    return thread;
}

KoviThread* kovi_thread_alloc_service(
    const char* name, uint32_t stack_size, KoviThreadCallback callback, void* context
) {
    // Object and stack come from the memory pool; the stack size is stored directly, without the
    // checks of kovi_thread_set_stack_size.
    auto* thread = static_cast<KoviThread*>(memmgr_alloc_from_pool(sizeof(KoviThread)));
    kovi_thread_init_common(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    kovi_thread_set_name(thread, name);
    kovi_thread_set_callback(thread, callback);
    kovi_thread_set_context(thread, context);
    return thread;
}

// Allowed only once Stopped, which the reaper sets after deleting the task, so neither the stack
// nor the task storage is still in use.
void kovi_thread_free(KoviThread* thread) {
    kovi_check(thread != nullptr);
    kovi_check(!thread->is_service);
    kovi_check(thread->state == KoviThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    kovi_string_free(thread->output.buffer);
    kovi_string_free(thread->input.unread_buffer);
    free(thread);
}

void kovi_thread_set_name(KoviThread* thread, const char* name) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    replace_text(&thread->name, name);
}

void kovi_thread_set_appid(KoviThread* thread, const char* appid) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    replace_text(&thread->appid, appid);
}

void kovi_thread_set_stack_size(KoviThread* thread, size_t stack_size) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    kovi_check(stack_size != 0);
    kovi_check(stack_size <= thread_stack_size_max);
    kovi_check(stack_size % sizeof(StackType_t) == 0);
    kovi_check(!thread->is_service);
    // Replaces any earlier stack; with 4-byte words, 4096 bytes becomes a depth of 1024 at start.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void kovi_thread_set_callback(KoviThread* thread, KoviThreadCallback callback) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    thread->callback = callback;
}

void kovi_thread_set_context(KoviThread* thread, void* context) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    thread->context = context;
}

void kovi_thread_set_priority(KoviThread* thread, KoviThreadPriority priority) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    kovi_check(static_cast<uint32_t>(priority) <= thread_priority_max);
    thread->priority = priority;
}

// Acts on the calling task at once, whatever its state; the stored priority of its KoviThread is
// not changed.
void kovi_thread_set_current_priority(KoviThreadPriority priority) {
    kovi_check(static_cast<uint32_t>(priority) <= thread_priority_max);
    vTaskPrioritySet(nullptr, priority);
}

void kovi_thread_set_state_callback(KoviThread* thread, KoviThreadStateCallback callback) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    thread->state_callback = callback;
}

void kovi_thread_set_state_context(KoviThread* thread, void* context) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    thread->state_context = context;
}

void kovi_thread_set_signal_callback(
    KoviThread* thread, KoviThreadSignalCallback callback, void* context
) {
    kovi_check(thread != nullptr);
    // The callback may be changed while stopped, or by the running thread for itself.
    kovi_check(thread->state == KoviThreadStateStopped || thread == kovi_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KoviThreadSignalCallback kovi_thread_get_signal_callback(const KoviThread* thread) {
    kovi_check(thread != nullptr);
    return thread->signal_callback;
}

void kovi_thread_set_stdout_callback(
    KoviThread* thread, KoviThreadStdoutWriteCallback callback, void* context
) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

// Without a current KoviThread (before the scheduler, or in a task not started here), data goes
// straight to the log; otherwise it is buffered until the thread exits.
void kovi_thread_stdout_write(const char* data, size_t size) {
    kovi_check(data != nullptr);
    KoviThread* thread = kovi_thread_get_current();
    if (thread == nullptr) {
        kovi_log_tx(reinterpret_cast<const uint8_t*>(data), size);
        return;
    }
    for (size_t index = 0; index < size; index++) {
        kovi_string_push_back(thread->output.buffer, data[index]);
    }
}

KoviThreadState kovi_thread_get_state(const KoviThread* thread) {
    kovi_check(thread != nullptr);
    return thread->state;
}

int32_t kovi_thread_get_return_code(const KoviThread* thread) {
    kovi_check(thread != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    return thread->ret;
}

size_t kovi_thread_get_heap_size(const KoviThread* thread) {
    kovi_check(thread != nullptr);
    return thread->heap_size;
}

void kovi_thread_start(KoviThread* thread) {
    kovi_check(thread != nullptr);
    kovi_check(thread->callback != nullptr);
    kovi_check(thread->state == KoviThreadStateStopped);
    kovi_check(thread->stack_size != 0);

    // Starting is set before the task exists because the new task may run at once, and its body
    // requires that state.
    set_state(thread, KoviThreadStateStarting);
    TaskHandle_t task = xTaskCreateStatic(
        kovi_thread_body,
        thread->name != nullptr ? thread->name : "",
        static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)),
        thread,
        thread->priority,
        thread->stack_buffer,
        &thread->container
    );
    // The handle must be the thread's own address, which KoviThreadId and the reaper rely on.
    kovi_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls until the reaper has set Stopped, so the task is deleted by the time this returns; the
// result is true in every case. Joining oneself would never end, hence the check.
bool kovi_thread_join(KoviThread* thread) {
    kovi_check(thread != nullptr);
    kovi_check(!thread->is_service);
    kovi_check(thread != kovi_thread_get_current());
    while (thread->state != KoviThreadStateStopped) {
        kovi_delay_tick(join_poll_ticks);
    }
    return true;
}

KoviThreadId kovi_thread_get_id(const KoviThread* thread) {
    kovi_check(thread != nullptr);
    return const_cast<KoviThread*>(thread);
}

KoviThreadId kovi_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

KoviThread* kovi_thread_get_current(void) {
    if (!kovi_kernel_is_running()) {
        return nullptr;
    }
    return thread_of_task(nullptr);
}

// Interrupt context, a nullptr id, or a task with no KoviThread or no appid all report system.
const char* kovi_thread_get_appid(KoviThreadId thread_id) {
    if (kovi_kernel_is_isr() || thread_id == nullptr) {
        return "system";
    }
    const KoviThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
    if (thread == nullptr || thread->appid == nullptr) {
        return "system";
    }
    return thread->appid;
}

void kovi_thread_yield(void) {
    kovi_check(!kovi_kernel_is_isr());
    taskYIELD();
}

// ORs flags into the task's notification slot. The return is the value just after setting:
// previous 0b100 with flags 0b001 gives 0b101.
uint32_t kovi_thread_flags_set(KoviThreadId thread_id, uint32_t flags) {
    if (thread_id == nullptr || (flags & thread_flags_invalid_bits) != 0) {
        return KoviFlagErrorParameter;
    }
    auto task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    if (kovi_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, thread_flags_slot, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyAndQueryIndexed(task, thread_flags_slot, flags, eSetBits, &previous);
    }
    return previous | flags;
}

uint32_t kovi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (kovi_kernel_is_isr()) {
        return KoviFlagErrorISR;
    }
    if ((flags & thread_flags_invalid_bits) != 0) {
        return KoviFlagErrorParameter;
    }

    // Unless KoviFlagNoClear is given, the kernel clears the waited bits from the slot each time a
    // wait returns with a notification.
    const uint32_t clear = (options & KoviFlagNoClear) != 0 ? 0 : flags;
    const bool wait_all = (options & KoviFlagWaitAll) != 0;
    const uint32_t start = kovi_get_tick();
    uint32_t remaining = timeout;
    uint32_t result = 0;

    for (;;) {
        uint32_t notified = 0;
        if (xTaskNotifyWaitIndexed(thread_flags_slot, 0, clear, &notified, remaining) != pdTRUE) {
            return timeout == 0 ? KoviFlagErrorResource : KoviFlagErrorTimeout;
        }
        // Bits accumulate across wakes: waiting for all of 0b011, a first wake with 0b001 leaves
        // result 0b001, and a second with 0b010 makes 0b011 and returns.
        result = (result & flags) | notified;
        const bool done = wait_all ? (result & flags) == flags : (result & flags) != 0;
        if (done) {
            return result;
        }
        // A zero timeout gets one try: a partial match is a resource error, not a wait.
        if (timeout == 0) {
            return KoviFlagErrorResource;
        }
        // Unsigned subtraction stays right across tick wrap; once elapsed passes timeout, the last
        // wait uses zero ticks.
        const uint32_t elapsed = kovi_get_tick() - start;
        remaining = elapsed > timeout ? 0 : timeout - elapsed;
    }
}

// Must run before any thread finishes, since the body posts to this queue.
void kovi_thread_init(void) {
    kovi_thread_scrub_message_queue =
        kovi_message_queue_alloc(reaper_queue_length, sizeof(KoviThread*));
}

// Takes each finished thread off the queue, deletes its task and clears its slot. Stopped is set
// last, so a joiner sees it only once the task is gone.
void kovi_thread_scrub(void) {
    for (;;) {
        KoviThread* thread = nullptr;
        kovi_check(
            kovi_message_queue_get(kovi_thread_scrub_message_queue, &thread, KoviWaitForever) ==
            KoviStatusOk
        );

        TaskHandle_t task = reinterpret_cast<TaskHandle_t>(thread);
        vTaskDelete(task);
        // The task storage lives in the thread object, so its slots are still readable.
        kovi_check(thread_of_task(task) == thread);
        vTaskSetThreadLocalStoragePointer(task, thread_storage_slot, nullptr);

        set_state(thread, KoviThreadStateStopped);
    }
}
