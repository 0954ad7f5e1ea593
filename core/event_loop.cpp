/*
 * Runs an event loop on the thread that allocates it. Other threads and interrupts set wake-up
 * bits in notification slot 2 of the owner task. kovi_event_loop_run waits on that slot with a
 * timeout taken from the nearest timer or tick, then dispatches by bit. Subscriptions sit in an
 * address-sorted array for lookup and join a waiting list when kovi_event_loop_link_notify is
 * called from any context. Timers change only through a request queue drained on the owner thread.
 * Pending callbacks form a FIFO, and custom events accumulate bits. Setup calls are checked to run
 * on the owner thread.
 */
#include "event_loop.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdlib.h>

#include <FreeRTOS.h>
#include <task.h>

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "log.h"
#include "thread.h"
#include "event_loop_list.h"

#define TAG "KoviEventLoop"

using kovi::CriticalSection;
using kovi::event_loop::IntrusiveList;
using kovi::event_loop::ListHook;

namespace {

// The loop's wake-up bits live in this notification slot of the owner thread (slot 1 carries the
// thread flags, slot 0 stays with the kernel's own objects).
constexpr UBaseType_t kNotificationSlot = 2;

enum KoviEventLoopFlag : uint32_t {
    KoviEventLoopFlagEvent = (1U << 0),
    KoviEventLoopFlagStop = (1U << 1),
    KoviEventLoopFlagTimer = (1U << 2),
    KoviEventLoopFlagPending = (1U << 3),
    KoviEventLoopFlagCustom = (1U << 4),
    KoviEventLoopFlagAll = KoviEventLoopFlagEvent | KoviEventLoopFlagStop | KoviEventLoopFlagTimer |
                           KoviEventLoopFlagPending | KoviEventLoopFlagCustom,
};

enum KoviEventLoopState : uint32_t {
    KoviEventLoopStateStopped = 0,
    KoviEventLoopStateRunning = 1,
};

enum KoviEventLoopProcessStatus {
    KoviEventLoopProcessStatusComplete = 0,
    KoviEventLoopProcessStatusIncomplete = 1, ///< Still ready: queue it again.
    KoviEventLoopProcessStatusFreeLater = 2,  ///< Removed during its callback: release it now.
};

enum KoviEventLoopTimerRequest : uint8_t {
    KoviEventLoopTimerRequestNone = 0,
    KoviEventLoopTimerRequestStart = 1,
    KoviEventLoopTimerRequestStop = 2,
    KoviEventLoopTimerRequestFree = 3,
};

/// Ticks left of `interval` counted from `start`; unsigned arithmetic survives the tick wrapping.
uint32_t kovi_event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Example: start 0xFFFFFFF0 and now 0x10 give elapsed 0x20 despite the wrap; interval 0x30
    // leaves 0x10, and interval 0x20 leaves 0.
    const uint32_t elapsed = now - start;
    return interval > elapsed ? interval - elapsed : 0;
}

} // namespace

// One subscription. owner becomes null when the subscription is removed during its own callback,
// which marks it to be freed once the callback returns. waiting_link puts it on the loop's waiting
// list at most once.
struct KoviEventLoopItem {
    KoviEventLoop* owner;
    KoviEventLoopEvent event;
    KoviEventLoopObject* object;
    const KoviEventLoopContract* contract;
    KoviEventLoopEventCallback callback;
    void* callback_context;
    ListHook<KoviEventLoopItem> waiting_link;
};

// next_interval holds the interval asked for by start or restart until the owner thread applies
// it. request is a pending change, queued on timer_queue through queue_link. timer_link keeps an
// active timer in timer_list, ordered by time left.
struct KoviEventLoopTimer {
    KoviEventLoop* owner;
    KoviEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    ListHook<KoviEventLoopTimer> timer_link;
    ListHook<KoviEventLoopTimer> queue_link;
    KoviEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

namespace {

// One deferred callback; next links the FIFO from pending_head to pending_tail.
struct KoviEventLoopPending {
    KoviEventLoopPendingCallback callback;
    void* context;
    KoviEventLoopPending* next;
};

/// The subscriptions of one loop, sorted by object address: at most one per object.
class KoviEventLoopTree {
  public:
    KoviEventLoopTree() = default;
    KoviEventLoopTree(const KoviEventLoopTree&) = delete;
    KoviEventLoopTree& operator=(const KoviEventLoopTree&) = delete;
    ~KoviEventLoopTree() { clear(); }

    // Binary search; the item is returned only when the entry at the lower bound holds exactly
    // this object.
    KoviEventLoopItem* find(const KoviEventLoopObject* object) const {
        KoviEventLoopItem** position = lower_bound(object);
        return position != end() && (*position)->object == object ? *position : nullptr;
    }

    void insert(KoviEventLoopItem* item) {
        // Capacity doubles from 4, so reallocation is rare, while the shift below stays linear in
        // count.
        if (count_ == capacity_) {
            capacity_ = capacity_ ? capacity_ * 2 : 4;
            items_ = static_cast<KoviEventLoopItem**>(realloc(items_, capacity_ * sizeof(*items_)));
        }
        KoviEventLoopItem** position = lower_bound(item->object);
        // Moves the tail one place right to open the slot; capacity is at least count plus one
        // here.
        std::copy_backward(position, end(), end() + 1);
        *position = item;
        count_++;
    }

    /// Removes and returns the subscription of `object`, or null when there is none.
    KoviEventLoopItem* erase(const KoviEventLoopObject* object) {
        KoviEventLoopItem* item = find(object);
        if (item) {
            // Searches for the position again, since find returned only the item.
            KoviEventLoopItem** position = lower_bound(object);
            std::copy(position + 1, end(), position);
            count_--;
        }
        return item;
    }

    void clear() {
        free(items_);
        items_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }

  private:
    KoviEventLoopItem** end() const { return items_ + count_; }

    KoviEventLoopItem** lower_bound(const KoviEventLoopObject* object) const {
        return std::lower_bound(
            items_,
            end(),
            object,
            [](const KoviEventLoopItem* item, const KoviEventLoopObject* key) {
                // std::less gives a total order on pointers even where < between unrelated objects
                // is unspecified.
                return std::less<const KoviEventLoopObject*>{}(item->object, key);
            }
        );
    }

    KoviEventLoopItem** items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

using KoviEventLoopWaitingList = IntrusiveList<KoviEventLoopItem, &KoviEventLoopItem::waiting_link>;
using KoviEventLoopTimerList = IntrusiveList<KoviEventLoopTimer, &KoviEventLoopTimer::timer_link>;
using KoviEventLoopTimerQueue = IntrusiveList<KoviEventLoopTimer, &KoviEventLoopTimer::queue_link>;

// prev_time advances in whole intervals, so the callback keeps the phase it started with.
struct KoviEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    KoviEventLoopTickCallback callback;
    void* callback_context;
};

// events gathers bits from kovi_event_loop_set_custom_event until the callback takes them all at
// once.
struct KoviEventLoopCustom {
    uint32_t events;
    KoviEventLoopCustomCallback callback;
    void* context;
};

} // namespace

// thread_id is the owning task. The waiting list, the pending FIFO and the custom events are
// changed from other contexts, always inside a critical section. The tree, timer_list and
// timer_queue are changed only on the owner thread.
struct KoviEventLoop {
    KoviThreadId thread_id;
    volatile KoviEventLoopState state;
    KoviEventLoopItem* volatile current_item;
    KoviEventLoopTree tree;
    KoviEventLoopWaitingList waiting_list;
    KoviEventLoopTimerList timer_list;
    KoviEventLoopTimerQueue timer_queue;
    KoviEventLoopPending* pending_head;
    KoviEventLoopPending* pending_tail;
    KoviEventLoopTick tick;
    KoviEventLoopCustom custom;
};

namespace {

void kovi_event_loop_check_owner(const KoviEventLoop* instance) {
    kovi_check(instance);
    // Every setup call must run on the loop's own thread.
    kovi_check(instance->thread_id == kovi_thread_get_current_id());
}

// Wake-up bits are ORed into the owner's notification slot; the run loop clears them all when its
// wait returns, so a bit set while the loop is busy makes the next wait return at once.
void kovi_event_loop_flag_set(KoviEventLoop* instance, uint32_t flag) {
    // The thread id is used directly as the kernel task handle.
    TaskHandle_t task = static_cast<TaskHandle_t>(instance->thread_id);
    if (kovi_kernel_is_isr()) {
        BaseType_t higher_priority_task_woken = pdFALSE;
        xTaskNotifyIndexedFromISR(
            task, kNotificationSlot, flag, eSetBits, &higher_priority_task_woken
        );
        // Switches tasks on interrupt exit when the notification woke a higher-priority task.
        portYIELD_FROM_ISR(higher_priority_task_woken);
    } else {
        xTaskNotifyIndexed(task, kNotificationSlot, flag, eSetBits);
    }
}

// Any context. A subscription notified many times before the loop gets to it is processed once.
void kovi_event_loop_item_notify(KoviEventLoopItem* item) {
    KoviEventLoop* owner = item->owner;
    {
        CriticalSection critical;
        // An item already linked stays where it is, so repeated notifications collapse into one
        // entry.
        if (!KoviEventLoopWaitingList::contains(item)) {
            owner->waiting_list.push_back(item);
        }
    }
    kovi_event_loop_flag_set(owner, KoviEventLoopFlagEvent);
}

// Only the direction bits choose the slot. In and Out each hold at most one subscription per
// object; any other direction crashes.
KoviEventLoopItem** kovi_event_loop_link_slot(KoviEventLoopLink* link, KoviEventLoopEvent event) {
    switch (event & KoviEventLoopEventMask) {
    case KoviEventLoopEventIn:
        return &link->item_in;
    case KoviEventLoopEventOut:
        return &link->item_out;
    default:
        kovi_crash(NULL);
    }
}

KoviEventLoopEvent kovi_event_loop_direction(KoviEventLoopEvent event) {
    return static_cast<KoviEventLoopEvent>(event & KoviEventLoopEventMask);
}

bool kovi_event_loop_item_is_ready(const KoviEventLoopItem* item) {
    return item->contract->get_level(item->object, kovi_event_loop_direction(item->event));
}

KoviEventLoopProcessStatus
kovi_event_loop_item_process(KoviEventLoop* instance, KoviEventLoopItem* item) {
    // A once subscription is removed before its callback runs, so notifications arriving during
    // the callback cannot queue it again.
    if (item->event & KoviEventLoopEventFlagOnce) {
        // Marking it current first defers its release until the callback has returned.
        instance->current_item = item;
        kovi_event_loop_unsubscribe(instance, item->object);
    }
    instance->current_item = item;

    KoviEventLoopProcessStatus status = KoviEventLoopProcessStatusComplete;
    // Edge subscriptions run on every notification without asking the object; level subscriptions
    // run only while the object reports ready.
    if (item->event & KoviEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (kovi_event_loop_item_is_ready(item)) {
        item->callback(item->object, item->callback_context);
        // A callback that unsubscribed may also have freed the object: ask it only while
        // subscribed.
        if (item->owner && kovi_event_loop_item_is_ready(item)) {
            status = KoviEventLoopProcessStatusIncomplete;
        }
    }

    instance->current_item = nullptr;
    // owner is null when this item was unsubscribed, by the once path or by the callback, and
    // unsubscribe left freeing it to the caller.
    if (item->owner == nullptr) {
        status = KoviEventLoopProcessStatusFreeLater;
    }
    return status;
}

// One subscription callback per pass, so that an always-ready object cannot starve the rest.
void kovi_event_loop_process_waiting_list(KoviEventLoop* instance) {
    KoviEventLoopItem* item;
    {
        CriticalSection critical;
        item = instance->waiting_list.pop_front();
    }
    if (item == nullptr) {
        return;
    }

    switch (kovi_event_loop_item_process(instance, item)) {
    case KoviEventLoopProcessStatusComplete:
        break;
    case KoviEventLoopProcessStatusIncomplete:
        // Behind everything that arrived meanwhile.
        kovi_event_loop_item_notify(item);
        break;
    case KoviEventLoopProcessStatusFreeLater:
        free(item);
        break;
    }

    bool more_waiting;
    {
        CriticalSection critical;
        more_waiting = !instance->waiting_list.empty();
    }
    // Only one item runs per pass. Raising the Event bit again makes the next wait return at once
    // for the rest.
    if (more_waiting) {
        kovi_event_loop_flag_set(instance, KoviEventLoopFlagEvent);
    }
}

uint32_t kovi_event_loop_timer_remaining(const KoviEventLoopTimer* timer, uint32_t now) {
    return kovi_event_loop_remaining(timer->start_time, timer->interval, now);
}

// Walks from the back past every later timer, so timers due together fire in start order.
void kovi_event_loop_schedule_timer(KoviEventLoop* instance, KoviEventLoopTimer* timer) {
    const uint32_t now = kovi_get_tick();
    const uint32_t remaining = kovi_event_loop_timer_remaining(timer, now);
    KoviEventLoopTimer* position = instance->timer_list.back();
    // Example: with 5 and 9 ticks left in the list, a new timer with 9 stops at the existing 9 and
    // goes after it. One with 7 walks past the 9 and goes after the 5.
    while (position && kovi_event_loop_timer_remaining(position, now) > remaining) {
        position = KoviEventLoopTimerList::prev(position);
    }
    instance->timer_list.insert_after(position, timer);
}

void kovi_event_loop_process_timer_queue(KoviEventLoop* instance) {
    // Requests apply in queue order. An active timer first leaves timer_list, so a start
    // reschedules it from now and a stop simply drops it.
    while (KoviEventLoopTimer* timer = instance->timer_queue.pop_front()) {
        if (timer->active) {
            instance->timer_list.remove(timer);
            timer->active = false;
        }
        switch (timer->request) {
        case KoviEventLoopTimerRequestStart:
            timer->active = true;
            // The interval asked for takes effect and counting starts now, so a restart begins a
            // fresh period.
            timer->interval = timer->next_interval;
            timer->start_time = kovi_get_tick();
            timer->request = KoviEventLoopTimerRequestNone;
            kovi_event_loop_schedule_timer(instance, timer);
            break;
        case KoviEventLoopTimerRequestStop:
            timer->request = KoviEventLoopTimerRequestNone;
            break;
        case KoviEventLoopTimerRequestFree:
            // Released only after leaving both lists, so nothing in the loop still reaches it.
            free(timer);
            break;
        case KoviEventLoopTimerRequestNone:
            // A queued timer carries a request; None here means the queue and the request field
            // disagree.
            kovi_crash(NULL);
        }
    }
}

bool kovi_event_loop_process_expired_timers(KoviEventLoop* instance) {
    KoviEventLoopTimer* timer = instance->timer_list.front();
    // Only the front can be due, as the list is ordered by time left. A front waiting to be freed
    // is left for the queue to release.
    if (timer == nullptr || timer->request == KoviEventLoopTimerRequestFree) {
        return false;
    }
    const uint32_t now = kovi_get_tick();
    // Unsigned subtraction keeps this correct across the tick counter wrapping.
    const uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) {
        return false;
    }

    instance->timer_list.remove(timer);
    if (timer->periodic) {
        // Skip the missed periods and keep the phase the timer was started with. A zero interval
        // has no phase: it just counts from now.
        timer->start_time += timer->interval ? elapsed - elapsed % timer->interval : elapsed;
        kovi_event_loop_schedule_timer(instance, timer);
    } else {
        timer->active = false;
    }
    // Runs after the timer is rescheduled or marked inactive, so the callback may start, stop or
    // free it through the request queue.
    timer->callback(timer->context);
    // Only one timer fires per pass. If another is due, its time left is zero, the next wait
    // returns at once, and the loop comes straight back.
    return true;
}

// A late tick catches up one interval per pass without drifting.
void kovi_event_loop_process_tick(KoviEventLoop* instance) {
    KoviEventLoopTick& tick = instance->tick;
    // Example: interval 10, prev_time 100 and now 125 fire the callback and move prev_time to 110.
    // The next pass fires again and moves it to 120, leaving 5 ticks to wait.
    if (tick.callback && kovi_get_tick() - tick.prev_time >= tick.interval) {
        tick.prev_time += tick.interval;
        tick.callback(tick.callback_context);
    }
}

void kovi_event_loop_process_pending(KoviEventLoop* instance) {
    for (;;) {
        KoviEventLoopPending* pending;
        {
            // Detaches one entry under the critical section and runs it outside. Callbacks it
            // pends during this drain also run before the drain returns.
            CriticalSection critical;
            pending = instance->pending_head;
            if (pending) {
                instance->pending_head = pending->next;
                if (instance->pending_head == nullptr) {
                    instance->pending_tail = nullptr;
                }
            }
        }
        if (pending == nullptr) {
            return;
        }
        pending->callback(pending->context);
        free(pending);
    }
}

void kovi_event_loop_process_custom(KoviEventLoop* instance) {
    if (instance->custom.callback == nullptr) {
        // Stays pending until a callback is installed.
        return;
    }
    uint32_t events;
    {
        CriticalSection critical;
        // Read and zeroed together, so bits set during the callback raise a new wake and are not
        // lost.
        events = instance->custom.events;
        instance->custom.events = 0;
    }
    instance->custom.callback(events, instance->custom.context);
}

uint32_t kovi_event_loop_wait_time(const KoviEventLoop* instance) {
    const uint32_t now = kovi_get_tick();
    // KoviWaitForever when there is neither a timer nor a tick; std::min takes the sooner of the
    // two.
    uint32_t timer_wait = KoviWaitForever;
    if (const KoviEventLoopTimer* first = instance->timer_list.front()) {
        timer_wait = kovi_event_loop_timer_remaining(first, now);
    }
    uint32_t tick_wait = KoviWaitForever;
    if (instance->tick.callback) {
        tick_wait =
            kovi_event_loop_remaining(instance->tick.prev_time, instance->tick.interval, now);
    }
    return std::min(timer_wait, tick_wait);
}

// Installed by run as the thread's signal callback. An exit signal stops the loop; other signals
// are reported as not handled.
bool kovi_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal == KoviSignalExit) {
        kovi_event_loop_stop(static_cast<KoviEventLoop*>(context));
        return true;
    }
    return false;
}

void kovi_event_loop_timer_enqueue_request(
    KoviEventLoopTimer* timer, KoviEventLoopTimerRequest request
) {
    // A timer already marked for freeing must not be touched again.
    kovi_check(timer->request != KoviEventLoopTimerRequestFree);
    KoviEventLoop* owner = timer->owner;
    // Only the latest request counts: a queued one is taken off and replaced. A start and then a
    // stop before the loop runs leaves just the stop.
    if (timer->request != KoviEventLoopTimerRequestNone) {
        owner->timer_queue.remove(timer);
    }
    timer->request = request;
    owner->timer_queue.push_back(timer);
    kovi_event_loop_flag_set(owner, KoviEventLoopFlagTimer);
}

void kovi_event_loop_timer_check_owner(const KoviEventLoopTimer* timer) {
    kovi_check(timer);
    kovi_event_loop_check_owner(timer->owner);
}

} // namespace

KoviEventLoop* kovi_event_loop_alloc(void) {
    // Built with calloc and placement new, matching the explicit destructor call and free in
    // kovi_event_loop_free.
    KoviEventLoop* instance = new (calloc(1, sizeof(KoviEventLoop))) KoviEventLoop{};
    instance->thread_id = kovi_thread_get_current_id();
    // Bits left over from an earlier loop of this thread must not wake this one.
    TaskHandle_t task = static_cast<TaskHandle_t>(instance->thread_id);
    xTaskNotifyStateClearIndexed(task, kNotificationSlot);
    ulTaskNotifyValueClearIndexed(task, kNotificationSlot, 0xFFFFFFFFU);
    return instance;
}

void kovi_event_loop_free(KoviEventLoop* instance) {
    kovi_event_loop_check_owner(instance);
    kovi_check(instance->state == KoviEventLoopStateStopped);

    // Applies queued requests and releases timers marked for freeing. A timer still started stays
    // in timer_list and fails the check below, so every timer must be stopped or freed first.
    kovi_event_loop_process_timer_queue(instance);
    kovi_check(instance->timer_list.empty());
    {
        CriticalSection critical;
        kovi_check(instance->waiting_list.empty());
    }

    instance->tree.clear();
    // Pending callbacks not yet run are released without being called.
    while (KoviEventLoopPending* pending = instance->pending_head) {
        instance->pending_head = pending->next;
        free(pending);
    }

    TaskHandle_t task = static_cast<TaskHandle_t>(instance->thread_id);
    // Clears the slot and returns any bits that arrived after the last wait, for the debug line
    // below.
    const uint32_t unprocessed =
        ulTaskNotifyValueClearIndexed(task, kNotificationSlot, 0xFFFFFFFFU);
    xTaskNotifyStateClearIndexed(task, kNotificationSlot);
    if (unprocessed) {
        kovi_log_print_format(
            KoviLogLevelDebug,
            TAG,
            "Some events were not processed: 0x%lx",
            (unsigned long)unprocessed
        );
    }

    instance->~KoviEventLoop();
    free(instance);
}

void kovi_event_loop_run(KoviEventLoop* instance) {
    kovi_event_loop_check_owner(instance);
    KoviThread* thread = kovi_thread_get_current();
    kovi_check(thread);

    // Takes over the thread's signal callback only when none is set. On stop it is given back only
    // if it is still the loop's own.
    if (kovi_thread_get_signal_callback(thread) == NULL) {
        kovi_thread_set_signal_callback(thread, kovi_event_loop_signal_callback, instance);
    }
    if (instance->tick.callback) {
        // Restarts the tick phase from now, so time spent before run causes no catch-up calls.
        instance->tick.prev_time = kovi_get_tick();
    }
    instance->state = KoviEventLoopStateRunning;

    for (;;) {
        uint32_t flags = 0;
        // All loop bits are cleared when the wait returns, so each bit read here is handled once
        // per wake. The timeout comes from the nearest timer or tick.
        const BaseType_t woken = xTaskNotifyWaitIndexed(
            kNotificationSlot, 0, KoviEventLoopFlagAll, &flags, kovi_event_loop_wait_time(instance)
        );
        // A timeout sets no bits; only the timer and tick checks below run.
        if (woken == pdTRUE) {
            // Stop returns before the other bits of the same wake are handled; they were already
            // cleared from the slot.
            if (flags & KoviEventLoopFlagStop) {
                instance->state = KoviEventLoopStateStopped;
                if (kovi_thread_get_signal_callback(thread) == kovi_event_loop_signal_callback) {
                    kovi_thread_set_signal_callback(thread, NULL, NULL);
                }
                return;
            }
            if (flags & KoviEventLoopFlagEvent) {
                kovi_event_loop_process_waiting_list(instance);
            }
            if (flags & KoviEventLoopFlagTimer) {
                kovi_event_loop_process_timer_queue(instance);
            }
            if (flags & KoviEventLoopFlagPending) {
                kovi_event_loop_process_pending(instance);
            }
            if (flags & KoviEventLoopFlagCustom) {
                kovi_event_loop_process_custom(instance);
            }
        }
        // A timer and the tick never share a pass.
        if (!kovi_event_loop_process_expired_timers(instance)) {
            kovi_event_loop_process_tick(instance);
        }
    }
}

void kovi_event_loop_stop(KoviEventLoop* instance) {
    kovi_check(instance);
    kovi_event_loop_flag_set(instance, KoviEventLoopFlagStop);
}

void kovi_event_loop_tick_set(
    KoviEventLoop* instance, uint32_t interval, KoviEventLoopTickCallback callback, void* context
) {
    kovi_event_loop_check_owner(instance);
    // With a callback, a zero interval would fire on every pass, so it is refused.
    kovi_check(callback == NULL || interval > 0);
    instance->tick.interval = interval;
    instance->tick.callback = callback;
    instance->tick.callback_context = context;
    // The phase counts from the moment of setting.
    instance->tick.prev_time = kovi_get_tick();
}

void kovi_event_loop_set_custom_event_callback(
    KoviEventLoop* instance, KoviEventLoopCustomCallback callback, void* context
) {
    kovi_event_loop_check_owner(instance);
    kovi_check(callback);
    instance->custom.callback = callback;
    instance->custom.context = context;

    // Bits set before any callback existed were left in custom.events; this wake delivers them
    // now.
    bool pending;
    {
        CriticalSection critical;
        pending = instance->custom.events != 0;
    }
    if (pending) {
        kovi_event_loop_flag_set(instance, KoviEventLoopFlagCustom);
    }
}

void kovi_event_loop_set_custom_event(KoviEventLoop* instance, uint32_t events) {
    kovi_check(instance);
    {
        CriticalSection critical;
        // Callable from any context: bits are ORed under the critical section and the owner is
        // woken.
        instance->custom.events |= events;
    }
    kovi_event_loop_flag_set(instance, KoviEventLoopFlagCustom);
}

void kovi_event_loop_pend_callback(
    KoviEventLoop* instance, KoviEventLoopPendingCallback callback, void* context
) {
    kovi_check(instance);
    kovi_check(callback);
    KoviEventLoopPending* pending =
        static_cast<KoviEventLoopPending*>(calloc(1, sizeof(KoviEventLoopPending)));
    pending->callback = callback;
    pending->context = context;
    {
        CriticalSection critical;
        // Appended at the tail, so callbacks run in the order they were pended.
        if (instance->pending_tail) {
            instance->pending_tail->next = pending;
        } else {
            instance->pending_head = pending;
        }
        instance->pending_tail = pending;
    }
    kovi_event_loop_flag_set(instance, KoviEventLoopFlagPending);
}

void kovi_event_loop_subscribe_message_queue(
    KoviEventLoop* instance,
    KoviMessageQueue* message_queue,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
) {
    kovi_event_loop_object_subscribe(
        instance, message_queue, &kovi_message_queue_event_loop_contract, event, callback, context
    );
}

void kovi_event_loop_subscribe_semaphore(
    KoviEventLoop* instance,
    KoviSemaphore* semaphore,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
) {
    kovi_event_loop_object_subscribe(
        instance, semaphore, &kovi_semaphore_event_loop_contract, event, callback, context
    );
}

void kovi_event_loop_subscribe_stream_buffer(
    KoviEventLoop* instance,
    KoviStreamBuffer* stream_buffer,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
) {
    kovi_event_loop_object_subscribe(
        instance, stream_buffer, &kovi_stream_buffer_event_loop_contract, event, callback, context
    );
}

void kovi_event_loop_object_subscribe(
    KoviEventLoop* instance,
    KoviEventLoopObject* object,
    const KoviEventLoopContract* contract,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
) {
    kovi_event_loop_check_owner(instance);
    kovi_assert(object);
    kovi_assert(contract);
    kovi_assert(callback);
    // At most one subscription per object in each loop, whatever its direction.
    kovi_check(instance->tree.find(object) == nullptr);

    KoviEventLoopItem* item = new (calloc(1, sizeof(KoviEventLoopItem))) KoviEventLoopItem{};
    item->owner = instance;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    instance->tree.insert(item);

    // The link is shared with the object's notify path, which may run in another thread or an
    // interrupt.
    CriticalSection critical;
    KoviEventLoopItem** slot = kovi_event_loop_link_slot(contract->get_link(object), event);
    // An object serves at most one loop in each direction.
    kovi_check(*slot == nullptr);
    *slot = item;
    // An object that is already ready (a queue holding messages) would otherwise never notify.
    if (!(event & KoviEventLoopEventFlagEdge) && kovi_event_loop_item_is_ready(item)) {
        kovi_event_loop_item_notify(item);
    }
}

void kovi_event_loop_unsubscribe(KoviEventLoop* instance, KoviEventLoopObject* object) {
    kovi_event_loop_check_owner(instance);
    KoviEventLoopItem* item = instance->tree.erase(object);
    kovi_check(item);
    kovi_check(item->owner == instance);

    {
        CriticalSection critical;
        KoviEventLoopItem** slot =
            kovi_event_loop_link_slot(item->contract->get_link(object), item->event);
        kovi_check(*slot == item);
        *slot = nullptr;
        // Also taken off the waiting list, so a queued notification cannot run the item after
        // this.
        if (KoviEventLoopWaitingList::contains(item)) {
            instance->waiting_list.remove(item);
        }
    }

    if (instance->current_item == item) {
        // Its callback is running: released once it returns.
        item->owner = nullptr;
    } else {
        free(item);
    }
}

void kovi_event_loop_link_notify(KoviEventLoopLink* instance, KoviEventLoopEvent event) {
    kovi_check(instance);
    CriticalSection critical;
    // In is tested first, so an event with both direction bits notifies only In.
    if (event & KoviEventLoopEventIn) {
        if (instance->item_in) {
            kovi_event_loop_item_notify(instance->item_in);
        }
    } else if (event & KoviEventLoopEventOut) {
        if (instance->item_out) {
            kovi_event_loop_item_notify(instance->item_out);
        }
    } else {
        kovi_crash(NULL);
    }
}

KoviEventLoopTimer* kovi_event_loop_timer_alloc(
    KoviEventLoop* instance,
    KoviEventLoopTimerCallback callback,
    KoviEventLoopTimerType type,
    void* context
) {
    kovi_event_loop_check_owner(instance);
    kovi_check(callback);
    kovi_check(type == KoviEventLoopTimerTypeOnce || type == KoviEventLoopTimerTypePeriodic);
    KoviEventLoopTimer* timer = new (calloc(1, sizeof(KoviEventLoopTimer))) KoviEventLoopTimer{};
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KoviEventLoopTimerTypePeriodic;
    return timer;
}

void kovi_event_loop_timer_free(KoviEventLoopTimer* timer) {
    kovi_event_loop_timer_check_owner(timer);
    // Freeing goes through the request queue. The memory is released when the owner's loop drains
    // the queue, or in kovi_event_loop_free.
    kovi_event_loop_timer_enqueue_request(timer, KoviEventLoopTimerRequestFree);
}

void kovi_event_loop_timer_start(KoviEventLoopTimer* timer, uint32_t interval) {
    kovi_event_loop_timer_check_owner(timer);
    timer->next_interval = interval;
    // Nothing changes until the loop applies the request; until then the remaining time and the
    // interval still show the old state.
    kovi_event_loop_timer_enqueue_request(timer, KoviEventLoopTimerRequestStart);
}

void kovi_event_loop_timer_restart(KoviEventLoopTimer* timer) {
    kovi_event_loop_timer_check_owner(timer);
    // Restart reuses the interval last applied, not one still queued by an earlier start.
    timer->next_interval = timer->interval;
    kovi_event_loop_timer_enqueue_request(timer, KoviEventLoopTimerRequestStart);
}

void kovi_event_loop_timer_stop(KoviEventLoopTimer* timer) {
    kovi_event_loop_timer_check_owner(timer);
    kovi_event_loop_timer_enqueue_request(timer, KoviEventLoopTimerRequestStop);
}

uint32_t kovi_event_loop_timer_get_remaining_time(const KoviEventLoopTimer* timer) {
    kovi_check(timer);
    // A timer never started has interval and start_time zero from calloc, so the result is 0.
    return kovi_event_loop_timer_remaining(timer, kovi_get_tick());
}

uint32_t kovi_event_loop_timer_get_interval(const KoviEventLoopTimer* timer) {
    kovi_check(timer);
    // The interval in effect, not one requested and still waiting in the queue.
    return timer->interval;
}
