/*
 * Implements the graphics core's thread, mutex and thread-sync calls on std::thread, std::mutex
 * and a per-thread condition variable, and records what the core asks for so tests can inspect it.
 * Threads start detached and are logged with their name, priority and stack size, and the first
 * mutex initialised is remembered. A sync object holds either a pending signal or the flag of the
 * thread waiting on it. Both fields change only under one global lock, so a signal that comes
 * before the wait is not lost.
 */
#include "host_os_layer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Holds the std::thread created in lv_thread_init.
struct KoviThread {
    std::thread thread;
};

struct KoviMutex {
    std::mutex mutex;
};

namespace {

// Each thread's wake-up flag, what the firmware layer calls thread flag 1.
struct ThreadFlag {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
};

// Every thread has its own flag, and lv_thread_sync_wait stores its address in the sync object it
// waits on.
thread_local ThreadFlag this_thread_flag;
// Guards sync_pending and sync_thread of every sync object.
std::mutex critical_section;
std::mutex records_mutex;
std::vector<HostThreadRecord> records;
std::atomic<unsigned> signal_count{0};
lv_mutex_t* first_mutex = nullptr;

} // namespace

std::vector<HostThreadRecord> host_os_threads() {
    std::lock_guard<std::mutex> lock(records_mutex);
    return records;
}

unsigned host_os_sync_signal_count() {
    return signal_count.load();
}

// The probe runs on another thread because try_lock on a std::mutex the caller already owns is
// undefined. The join makes the write to free visible before it is read.
bool host_os_mutex_is_free(lv_mutex_t* mutex) {
    bool free = false;
    std::thread probe([&] {
        free = mutex->kovi_mutex->mutex.try_lock();
        if (free) {
            mutex->kovi_mutex->mutex.unlock();
        }
    });
    probe.join();
    return free;
}

lv_mutex_t* host_os_first_mutex() {
    return first_mutex;
}

extern "C" {

lv_result_t lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    size_t stack_size,
    void* user_data
) {
    if (thread == nullptr || callback == nullptr) {
        return LV_RESULT_INVALID;
    }
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        records.push_back({name, prio, stack_size});
    }
    thread->callback = callback;
    thread->user_data = user_data;
    thread->kovi_thread = new KoviThread;
    // The lambda keeps the lv_thread_t pointer, so that object must outlive the thread's start.
    thread->kovi_thread->thread = std::thread([thread] { thread->callback(thread->user_data); });
    // Like the firmware's threads, these are never joined: they live as long as the process.
    thread->kovi_thread->thread.detach();
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    // Deleting a thread is not supported and always reports invalid.
    return LV_RESULT_INVALID;
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mutex->kovi_mutex = new KoviMutex;
    // Only the first lv_mutex_init is remembered. Later ones leave it unchanged.
    if (first_mutex == nullptr) {
        first_mutex = mutex;
    }
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    mutex->kovi_mutex->mutex.lock();
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    return lv_mutex_lock(mutex);
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    mutex->kovi_mutex->mutex.unlock();
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    delete mutex->kovi_mutex;
    mutex->kovi_mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

// A pending signal is consumed and returns at once. Otherwise the thread registers its flag under
// the lock and then sleeps until a signal sets it.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    bool pending;
    {
        std::lock_guard<std::mutex> lock(critical_section);
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if (!pending) {
            sync->sync_thread = &this_thread_flag;
        }
    }
    if (pending) {
        return LV_RESULT_OK;
    }
    ThreadFlag& flag = this_thread_flag;
    std::unique_lock<std::mutex> lock(flag.mutex);
    // The predicate covers spurious wake-ups and a signal that lands between releasing
    // critical_section and taking flag.mutex.
    flag.cv.wait(lock, [&] { return flag.set; });
    // Cleared so that the next wait blocks again.
    flag.set = false;
    return LV_RESULT_OK;
}

// Takes the registered waiter and clears it. With no waiter, it marks the sync pending, so several
// signals without a waiter collapse into one.
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    signal_count++;
    ThreadFlag* waiter;
    {
        std::lock_guard<std::mutex> lock(critical_section);
        waiter = static_cast<ThreadFlag*>(sync->sync_thread);
        sync->sync_thread = nullptr;
        if (waiter == nullptr) {
            sync->sync_pending = true;
        }
    }
    if (waiter != nullptr) {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->set = true;
        waiter->cv.notify_one();
    }
    return LV_RESULT_OK;
}

// No per-object resources exist, so nothing is freed.
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    (void)sync;
    return LV_RESULT_OK;
}

} // extern "C"
