#pragma once
// Scheduler internals shared by the kernel's objects: the task control block, intrusive lists,
// blocking with a deadline and waking. Every function here expects the caller to be inside a
// kernel critical section (task context) or the interrupt mask (interrupt context).

#include <cstddef>
#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

namespace rtos {

struct Tcb;
struct List;

struct ListItem {
    ListItem* next = nullptr;
    ListItem* prev = nullptr;
    List* container = nullptr;
    Tcb* owner = nullptr;
    uint64_t value = 0; // sort key: wake tick, or urgency rank in waiting lists
};

/// Circular list with a sentinel; items sorted by value keep insertion order among equals.
struct List {
    ListItem sentinel;
    size_t count = 0;
};

void list_init(List& list);
void list_append(List& list, ListItem& item);
void list_insert_sorted(List& list, ListItem& item);
void list_insert_before(ListItem& position, ListItem& item);
void list_remove(ListItem& item);
inline bool list_empty(const List& list) {
    return list.count == 0;
}
inline ListItem* list_first(List& list) {
    return list.count != 0 ? list.sentinel.next : nullptr;
}

enum class TaskState : uint8_t { ready, blocked, suspended, deleted };
enum class NotifyState : uint8_t { idle, waiting, received };

struct Tcb {
    ListItem state_item; // ready, delayed, blocked-forever, suspended or pending-ready list
    ListItem event_item; // the waiting list of an object
    UBaseType_t priority;
    UBaseType_t base_priority;
    UBaseType_t mutexes_held;
    TaskState state;
    bool delay_aborted;
    StackType_t* stack;
    uint32_t stack_depth;
    void* port_context;
    char name[configMAX_TASK_NAME_LEN];
    void* local_storage[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint32_t event_wait_bits; // event group wait: the bits and how (below)
    uint32_t event_wait_flags;
    uint32_t event_result_bits; // event group wait: the bits when it was satisfied
    int saved_errno;            // the C library's errno while the task does not run
};

inline constexpr uint32_t kEventWaitAll = 1u;
inline constexpr uint32_t kEventClearOnExit = 2u;
inline constexpr uint32_t kEventSatisfied = 4u;

/// A point in ticks after which a wait gives up.
struct Deadline {
    bool forever;
    uint64_t tick;
};

Tcb* current_task();
uint64_t tick_now();
Deadline deadline_after(TickType_t ticks);
/// True when the deadline is reached or the current task's wait was aborted (clears the abort).
bool deadline_passed(const Deadline& deadline);
/// Blocks the running task on `waiters` (may be null) until woken or the deadline; the switch
/// happens when the caller leaves its critical section.
void block_current(List* waiters, const Deadline& deadline);
/// Makes a blocked task ready (or pending-ready while the scheduler is suspended). Returns true
/// when it is more urgent than the running task.
bool unblock(Tcb* task);
/// Wakes the most urgent task of a waiting list; false when none or not more urgent.
bool wake_first(List& waiters);
/// Requests a switch from task context, or records it for an interrupt.
void yield_or_flag(bool switch_due, BaseType_t* higher_priority_task_woken);
bool in_interrupt();

/// Priority inheritance for mutexes.
void inherit_priority(Tcb* holder);
/// Returns true when the holder's priority dropped (a switch may be due).
bool disinherit_priority(Tcb* holder);
/// After a waiter timed out: the holder keeps at most the most urgent remaining waiter's priority.
void disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting_priority);
UBaseType_t highest_waiting_priority(List& waiters);

/// Kernel lock for task context: a critical section as a scope.
class CriticalSection {
  public:
    CriticalSection() { taskENTER_CRITICAL(); }
    ~CriticalSection() { taskEXIT_CRITICAL(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
};

/// Kernel lock for any context: the interrupt mask, saved and restored.
class InterruptMask {
  public:
    InterruptMask() : saved_(portSET_INTERRUPT_MASK_FROM_ISR()) {}
    ~InterruptMask() { portCLEAR_INTERRUPT_MASK_FROM_ISR(saved_); }
    InterruptMask(const InterruptMask&) = delete;
    InterruptMask& operator=(const InterruptMask&) = delete;

  private:
    uint32_t saved_;
};

} // namespace rtos
