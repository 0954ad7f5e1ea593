// The operating-system layer of the graphics core for host tests: threads, mutexes and
// thread-sync objects over the standard library, following the firmware layer's algorithm.
#pragma once

#include "lvgl.h"

#include <cstddef>
#include <string>
#include <vector>

struct HostThreadRecord {
    std::string name;
    lv_thread_prio_t prio;
    size_t stack_size;
};

// Every thread the core started, in order.
std::vector<HostThreadRecord> host_os_threads();
// How often lv_thread_sync_signal was called so far.
unsigned host_os_sync_signal_count();
// Whether another thread could take the mutex right now.
bool host_os_mutex_is_free(lv_mutex_t* mutex);
// The first mutex the core created: its global lock.
lv_mutex_t* host_os_first_mutex();
