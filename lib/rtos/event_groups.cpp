// Event groups: 24 bits; tasks wait for any or all of a set of bits and may clear them on exit.
// Interrupts do not walk the waiting list: their set and clear run in the timer task.

#include <new>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "kernel_internal.h"

namespace rtos {
namespace {

// Lives in the caller's StaticEventGroup_t buffer; `waiters` holds the tasks blocked in
// xEventGroupWaitBits on this group.
struct EventGroup {
    EventBits_t bits;
    List waiters;
};

static_assert(
    sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t must hold an event group"
);

// The handle is the address of the EventGroup itself, so the conversion is only a cast.
EventGroup* group_of(EventGroupHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<EventGroup*>(handle);
}

// For example, with bits 0b0110 and wanted 0b0011, any-bit gives true (0b0010 is non-zero) and
// all-bits gives false (0b0010 is not 0b0011).
bool satisfied(EventBits_t bits, EventBits_t wanted, bool wait_all) {
    return wait_all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

/// Sets bits and wakes every waiter now satisfied; returns true when a switch is due.
bool set_bits(EventGroup* group, EventBits_t bits_to_set) {
    group->bits |= bits_to_set;
    // Bits that waiters asked to clear are gathered here and cleared only after the walk, so every
    // waiter is judged against the same bits: two waiters both wanting bit 0 with clear-on-exit
    // are both woken.
    EventBits_t to_clear = 0;
    bool switch_due = false;
    ListItem* item = list_first(group->waiters);
    while (item != nullptr && item != &group->waiters.sentinel) {
        // `next` is read first because unblock takes the task off this list.
        ListItem* next = item->next;
        Tcb* task = item->owner;
        if (satisfied(
                group->bits, task->event_wait_bits, (task->event_wait_flags & kEventWaitAll) != 0
            )) {
            if ((task->event_wait_flags & kEventClearOnExit) != 0) {
                to_clear |= task->event_wait_bits;
            }
            // The waiter gets the bits that satisfied it, before the clear at the end.
            task->event_result_bits = group->bits;
            task->event_wait_flags |= kEventSatisfied;
            // unblock comes first so the short-circuit `||` never skips it once a switch is
            // already due.
            switch_due = unblock(task) || switch_due;
        }
        item = next;
    }
    group->bits &= ~to_clear;
    return switch_due;
}

// These run in the timer task, queued by the FromISR functions, so the waiting list is walked
// outside the interrupt.
void set_bits_callback(void* group, uint32_t bits) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}
void clear_bits_callback(void* group, uint32_t bits) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

} // namespace
} // namespace rtos

using namespace rtos;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    configASSERT(pxEventGroupBuffer != nullptr);
    // The `{}` starts `bits` at zero before the list is set up.
    auto* group = new (pxEventGroupBuffer) EventGroup{};
    list_init(group->waiters);
    return reinterpret_cast<EventGroupHandle_t>(group);
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroup* group = group_of(xEventGroup);
    CriticalSection lock;
    // Waiting tasks return as if timed out, with the bits as they stand.
    while (ListItem* item = list_first(group->waiters)) {
        item->owner->event_result_bits = group->bits;
        (void)unblock(item->owner);
    }
}

EventBits_t xEventGroupWaitBits(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit,
    const BaseType_t xWaitForAllBits,
    TickType_t xTicksToWait
) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT(uxBitsToWaitFor != 0 && (uxBitsToWaitFor & ~eventGROUP_USABLE_BITS_MASK) == 0);
    // Blocking is not allowed while the scheduler is suspended; a zero timeout is still allowed.
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    const bool wait_all = xWaitForAllBits != pdFALSE;
    Tcb* task = current_task();
    {
        CriticalSection lock;
        // The value returned is the one read before any clear-on-exit.
        const EventBits_t bits = group->bits;
        if (satisfied(bits, uxBitsToWaitFor, wait_all)) {
            if (xClearOnExit != pdFALSE) {
                group->bits &= ~uxBitsToWaitFor;
            }
            return bits;
        }
        // A zero timeout is a poll: the current bits come back without blocking.
        if (xTicksToWait == 0) {
            return bits;
        }
        task->event_wait_bits = uxBitsToWaitFor;
        task->event_wait_flags =
            (wait_all ? kEventWaitAll : 0u) | (xClearOnExit != pdFALSE ? kEventClearOnExit : 0u);
        // Resetting the flags also drops a kEventSatisfied left over from an earlier wait.
        task->event_result_bits = 0;
        block_current(&group->waiters, deadline_after(xTicksToWait));
    }
    // Execution resumes here once set_bits, the deadline or a delete unblocks the task.
    CriticalSection lock;
    task->delay_aborted = false;
    // Only set_bits sets this flag, after storing the bits that matched.
    if ((task->event_wait_flags & kEventSatisfied) != 0) {
        return task->event_result_bits;
    }
    // Timed out: report the bits as they stand; a late match still counts and still clears.
    const EventBits_t bits = group->bits;
    if (satisfied(bits, uxBitsToWaitFor, wait_all) && xClearOnExit != pdFALSE) {
        group->bits &= ~uxBitsToWaitFor;
    }
    return bits;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToSet & ~eventGROUP_USABLE_BITS_MASK) == 0);
    CriticalSection lock;
    yield_or_flag(set_bits(group, uxBitsToSet), nullptr);
    // The value returned is taken after waiters' clear-on-exit bits were removed, so it may lack
    // bits just set.
    return group->bits;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToClear & ~eventGROUP_USABLE_BITS_MASK) == 0);
    CriticalSection lock;
    // Clearing can never satisfy a waiter, so no task is woken here.
    const EventBits_t before = group->bits;
    group->bits &= ~uxBitsToClear;
    return before;
}

EventBits_t xEventGroupSync(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    const EventBits_t uxBitsToWaitFor,
    TickType_t xTicksToWait
) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToWaitFor & ~eventGROUP_USABLE_BITS_MASK) == 0 && uxBitsToWaitFor != 0);
    {
        CriticalSection lock;
        // The test uses `original | uxBitsToSet` because set_bits may already have cleared bits
        // for other waiters; e.g. original 0b001, set 0b010, wait for 0b011 returns 0b011.
        const EventBits_t original = group->bits;
        yield_or_flag(set_bits(group, uxBitsToSet), nullptr);
        if (((original | uxBitsToSet) & uxBitsToWaitFor) == uxBitsToWaitFor) {
            // This task completes the rendezvous: the bits it waited for are consumed.
            group->bits &= ~uxBitsToWaitFor;
            return original | uxBitsToSet;
        }
    }
    // Otherwise the task waits for all the bits and consumes them when they arrive.
    return xEventGroupWaitBits(xEventGroup, uxBitsToWaitFor, pdTRUE, pdTRUE, xTicksToWait);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    InterruptMask mask;
    return group_of(xEventGroup)->bits;
}

BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup,
    const EventBits_t uxBitsToSet,
    BaseType_t* pxHigherPriorityTaskWoken
) {
    configASSERT(xEventGroup != nullptr && (uxBitsToSet & ~eventGROUP_USABLE_BITS_MASK) == 0);
    // Returns whether the call was queued to the timer task, not whether bits were set; the bits
    // change later, when the timer task runs it.
    return xTimerPendFunctionCallFromISR(
        set_bits_callback, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken
    );
}

BaseType_t
xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    configASSERT(xEventGroup != nullptr && (uxBitsToClear & ~eventGROUP_USABLE_BITS_MASK) == 0);
    return xTimerPendFunctionCallFromISR(clear_bits_callback, xEventGroup, uxBitsToClear, nullptr);
}

} // extern "C"
