// Host threads and the baton.

#include "threads.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core_state.h"
#include "runtime.h"

struct SimThread {
    std::string name;
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    pthread_t handle{};
    uint8_t* stack = nullptr; // lowest address; the first page is a guard
    size_t stack_size = 0;
    uintptr_t entry_sp = 0;
    std::condition_variable wake;
    bool holds_core = false;
    bool killed = false;
    // The thread's last register access, read by the watchdog thread.
    std::atomic<uint32_t> last_access_address{0};
    std::atomic<int> last_access{0}; // 0 none, 1 read, 2 write
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHostStackBytes = 2u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kHostStackBytes = 2u << 20;
#else
constexpr size_t kHostStackBytes = 512u << 10;
#endif
#else
constexpr size_t kHostStackBytes = 512u << 10;
#endif
constexpr uint8_t kStackPaint = 0xA5;
/// The stack signal handlers run on, so that a fault of a task that overflowed its own stack
/// can still be handled: big enough for the firmware's fault handler and crash report.
constexpr size_t kSignalStackBytes = 256u << 10;

thread_local bool runs_a_task = false;
/// The alternate signal stack the thread had before it took its own (the address sanitizer's, or
/// none). Put back before the thread exits: whoever made it releases it then, and the thread's own
/// is never left registered while its memory is freed.
thread_local stack_t previous_signal_stack{};

std::mutex baton_mutex;
SimThread reset_thread;
SimThread* holder = &reset_thread;
std::condition_variable run_end_signal;
bool run_over = false;
std::vector<SimThread*> killed_threads;
std::vector<SimThread*> live_threads; // touched by the thread holding the core

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

/// Joins killed threads that have exited and releases their stacks.
void reclaim_killed_threads() {
    std::lock_guard<std::mutex> lock(baton_mutex); // the watchdog may be looking at one
    auto finished = [](SimThread* thread) {
        if (pthread_tryjoin_np(thread->handle, nullptr) != 0) {
            return false;
        }
        munmap(thread->stack, thread->stack_size);
        delete thread;
        return true;
    };
    killed_threads.erase(
        std::remove_if(killed_threads.begin(), killed_threads.end(), finished), killed_threads.end()
    );
}

/// Blocks the calling thread until it holds the core again; a killed thread exits instead.
void park(SimThread* self, std::unique_lock<std::mutex>& lock) {
    self->wake.wait(lock, [self] { return self->holds_core || self->killed; });
    if (self->killed) {
        lock.unlock();
        sigaltstack(&previous_signal_stack, nullptr);
        pthread_exit(nullptr);
    }
}

void hand_core_to(SimThread* to) {
    holder = to;
    to->holds_core = true;
    to->wake.notify_one();
}

void* thread_main(void* raw) {
    auto* self = static_cast<SimThread*>(raw);
    runs_a_task = true;
    std::vector<uint8_t> signal_stack(kSignalStackBytes);
    stack_t alternate{};
    alternate.ss_sp = signal_stack.data();
    alternate.ss_size = signal_stack.size();
    sigaltstack(&alternate, &previous_signal_stack);
    {
        std::unique_lock<std::mutex> lock(baton_mutex);
        park(self, lock);
    }
    // The first hand-over happens inside the switch exception of the previous thread (or from
    // the reset thread): leave that exception as a first context restore would.
    sim::detail::exception_return();
    sim::deliver();
    uint8_t marker = 0;
    self->entry_sp = reinterpret_cast<uintptr_t>(&marker);
    self->entry(self->argument);
    sim::end_run(
        sim::Outcome::fault, 1, "thread '" + self->name + "' returned from its entry function"
    );
}

} // namespace

extern "C" {

SimThread* sim_thread_create(void (*entry)(void*), void* argument, const char* name) {
    reclaim_killed_threads();
    auto* thread = new SimThread;
    thread->name = name != nullptr ? name : "";
    thread->entry = entry;
    thread->argument = argument;
    thread->stack_size = kHostStackBytes + page_size();
    void* memory = mmap(
        nullptr,
        thread->stack_size,
        PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
        -1,
        0
    );
    if (memory == MAP_FAILED) {
        sim::end_run(sim::Outcome::fault, 1, "no memory for a host thread stack");
    }
    thread->stack = static_cast<uint8_t*>(memory);
    mprotect(thread->stack, page_size(), PROT_NONE);
    std::memset(thread->stack + page_size(), kStackPaint, kHostStackBytes);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, thread->stack + page_size(), kHostStackBytes);
    const int error = pthread_create(&thread->handle, &attributes, thread_main, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        sim::end_run(
            sim::Outcome::fault,
            1,
            std::string("cannot create a host thread: ") + std::strerror(error)
        );
    }
    live_threads.push_back(thread);
    return thread;
}

void sim_thread_switch(SimThread* from, SimThread* to) {
    if (from == to) {
        return;
    }
    sim::count_context_switch();
    std::unique_lock<std::mutex> lock(baton_mutex);
    from->holds_core = false;
    hand_core_to(to);
    park(from, lock);
}

void sim_thread_start_first(SimThread* first) {
    std::unique_lock<std::mutex> lock(baton_mutex);
    reset_thread.holds_core = false;
    hand_core_to(first);
    run_end_signal.wait(lock, [] { return run_over; });
    lock.unlock();
    sim::detail::finish_run();
}

void sim_thread_kill(SimThread* thread) {
    live_threads.erase(
        std::remove(live_threads.begin(), live_threads.end(), thread), live_threads.end()
    );
    std::unique_lock<std::mutex> lock(baton_mutex);
    thread->killed = true;
    killed_threads.push_back(thread);
    if (thread != holder) {
        thread->wake.notify_one();
    }
}

size_t sim_thread_stack_used(const SimThread* thread) {
    if (thread->entry_sp == 0) {
        return 0;
    }
    const uint8_t* bottom = thread->stack + page_size();
    const uint8_t* top = thread->stack + thread->stack_size;
    const uint8_t* touched = bottom;
    while (touched < top && *touched == kStackPaint) {
        ++touched;
    }
    const auto deepest = reinterpret_cast<uintptr_t>(touched);
    return deepest < thread->entry_sp ? thread->entry_sp - deepest : 0;
}

void sim_thread_note_register_access(uint32_t address, bool write) {
    SimThread* thread = holder;
    thread->last_access_address.store(address, std::memory_order_relaxed);
    thread->last_access.store(write ? 2 : 1, std::memory_order_relaxed);
}

bool sim_thread_is_task(void) {
    return runs_a_task;
}

bool sim_thread_guard_contains(const void* address) {
    const auto* byte = static_cast<const uint8_t*>(address);
    for (const SimThread* thread : live_threads) {
        if (byte >= thread->stack && byte < thread->stack + page_size()) {
            return true;
        }
    }
    return false;
}

bool sim_thread_stack_contains(const void* address, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(address);
    for (const SimThread* thread : live_threads) {
        const uint8_t* bottom = thread->stack + page_size();
        const uint8_t* top = thread->stack + thread->stack_size;
        if (begin >= bottom && begin < top && size <= static_cast<size_t>(top - begin)) {
            return true;
        }
    }
    return false;
}

} // extern "C"

namespace sim::detail {

bool on_reset_thread() {
    return holder == &reset_thread;
}

std::string running_thread_report() {
    std::lock_guard<std::mutex> lock(baton_mutex);
    if (holder == nullptr) {
        return "no thread holds the core";
    }
    const std::string name =
        holder == &reset_thread ? "the reset thread (main)" : "task '" + holder->name + "'";
    const int access = holder->last_access.load(std::memory_order_relaxed);
    if (access == 0) {
        return name + " is running; it has made no register access";
    }
    char address[16];
    std::snprintf(
        address,
        sizeof address,
        "0x%08X",
        holder->last_access_address.load(std::memory_order_relaxed)
    );
    return name + " is running; its last register access: " + (access == 2 ? "write" : "read") +
           " of " + address;
}

void reset_threads() {
    std::unique_lock<std::mutex> lock(baton_mutex);
    holder = &reset_thread;
    reset_thread.holds_core = true;
    run_over = false;
}

/// Called on the thread holding the core when the run ends: wakes the reset thread and stops
/// this one for good.
[[noreturn]] void stop_running_thread() {
    std::unique_lock<std::mutex> lock(baton_mutex);
    run_over = true;
    holder = nullptr;
    run_end_signal.notify_all();
    for (;;) {
        run_end_signal.wait(lock);
    }
}

} // namespace sim::detail
