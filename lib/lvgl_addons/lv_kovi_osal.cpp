// The graphics library's operating-system layer over the runtime: its threads are runtime threads,
// its mutexes plain runtime mutexes, and a thread-sync object wakes its one waiter through thread
// flag 1. A signal that comes before the wait is kept, so the waiter returns at once.
#include "lv_kovi_osal.h"

#include "lvgl.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/mutex.h"
#include "core/thread.h"

namespace {

// The single thread flag with which a sync object wakes its waiter.
constexpr uint32_t kSyncFlag = 1;

// Indexed by lv_thread_prio_t, so the entries must stay in order from lowest to highest;
// lv_thread_init checks the upper bound.
constexpr KoviThreadPriority lv_prio_map[] = {
    KoviThreadPriorityLowest,  // LV_THREAD_PRIO_LOWEST
    KoviThreadPriorityLow,     // LV_THREAD_PRIO_LOW
    KoviThreadPriorityNormal,  // LV_THREAD_PRIO_MID
    KoviThreadPriorityHigh,    // LV_THREAD_PRIO_HIGH
    KoviThreadPriorityHighest, // LV_THREAD_PRIO_HIGHEST
};

lv_result_t result_of(KoviStatus status) {
    // Any status other than KoviStatusOk becomes LV_RESULT_INVALID.
    return status == KoviStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

} // namespace

int32_t lv_thread_kovi_callback(void* arg) {
    // arg is the lv_thread_t passed at allocation, so that struct must live as long as the thread
    // runs.
    auto* thread = static_cast<lv_thread_t*>(arg);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    size_t stack_size,
    void* user_data
) {
    kovi_assert(thread != nullptr && callback != nullptr);
    kovi_check(prio <= LV_THREAD_PRIO_HIGHEST);
    thread->kovi_thread = kovi_thread_alloc_ex(
        name, static_cast<uint32_t>(stack_size), lv_thread_kovi_callback, thread
    );
    // The callback and user data are stored before kovi_thread_start, so the new thread finds them
    // filled in.
    thread->callback = callback;
    thread->user_data = user_data;
    kovi_thread_set_priority(thread->kovi_thread, lv_prio_map[prio]);
    kovi_thread_start(thread->kovi_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    kovi_assert(thread != nullptr);
    // Threads can never be removed; this call stops the system.
    kovi_crash("KoviOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    kovi_assert(mutex != nullptr);
    mutex->kovi_mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    kovi_assert(mutex != nullptr);
    // Waits with no timeout; any failure becomes LV_RESULT_INVALID.
    return result_of(kovi_mutex_acquire(mutex->kovi_mutex, KoviWaitForever));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    kovi_assert(mutex != nullptr);
    return result_of(kovi_mutex_release(mutex->kovi_mutex));
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    kovi_assert(sync != nullptr);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    kovi_assert(sync != nullptr);
    bool pending;
    {
        kovi::CriticalSection critical;
        // Reading and clearing the pending flag and registering the waiter happen in one critical
        // section, so a signal arriving between them cannot be lost.
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if (!pending) {
            sync->sync_thread = kovi_thread_get_current_id();
        }
    }
    // A signal that came first was consumed above, so the call returns without waiting.
    if (pending) {
        return LV_RESULT_OK;
    }
    // Blocks until a signal sets flag 1; an error bit in the returned flags becomes
    // LV_RESULT_INVALID.
    const uint32_t flags = kovi_thread_flags_wait(kSyncFlag, KoviFlagWaitAll, KoviWaitForever);
    return (flags & KoviFlagError) != 0 ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    kovi_assert(sync != nullptr);
    KoviThreadId waiter;
    {
        kovi::CriticalSection critical;
        waiter = sync->sync_thread;
        // Cleared so one signal wakes the waiter only once; a second signal before the next wait
        // is kept as pending.
        sync->sync_thread = nullptr;
        if (waiter == nullptr) {
            sync->sync_pending = true;
        }
    }
    if (waiter != nullptr) {
        // The flag is set outside the critical section.
        kovi_thread_flags_set(waiter, kSyncFlag);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    kovi_assert(sync != nullptr);
    // Init allocates nothing, so there is nothing to release.
    return LV_RESULT_OK;
}
