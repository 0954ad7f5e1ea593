// Timers and the timer handler.
#include "lv_private.h"

#include <algorithm>

using lv::g;

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    // Zeroed memory leaves paused false before the other fields are filled in.
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->user_data = user_data;
    // -1 means repeat forever: timer_exec only counts down positive values and deletes the timer
    // when the count is zero.
    timer->repeat_count = -1;
    timer->last_run = lv_tick_get();
    // Pushed at the head of the list, so newer timers come first in each walk of lv_timer_handler.
    timer->next = g.timers;
    g.timers = timer;
    // Tells a running lv_timer_handler that its walk is stale when a timer callback creates a
    // timer.
    g.timer_list_changed = true;
    g.periodic_time_until_next = 0; // let the periodic handler look at the new timer at once
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    // Walking link pointers makes unlinking the head and unlinking a middle node the same
    // assignment.
    for (lv_timer_t** link = &g.timers; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            lv_free(timer);
            g.timer_list_changed = true;
            return;
        }
    }
    LV_LOG_WARN("unknown timer");
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
    // As at creation, makes the next lv_timer_periodic_handler call run the handler instead of
    // waiting.
    g.periodic_time_until_next = 0;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Backdates last_run by period + 1 so the timer is due at the next check: period 100 at tick
    // 1000 gives last_run 899 and elapsed 101.
    timer->last_run = lv_tick_get() - timer->period - 1;
    g.periodic_time_until_next = 0;
}

void lv_timer_reset(lv_timer_t* timer) {
    // Restarts the period count from now, so the timer next runs a full period later.
    timer->last_run = lv_tick_get();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    // A positive n runs n more times and then deletes the timer; -1 runs forever; 0 acts like 1,
    // since the next run finds the count at zero and deletes it.
    timer->repeat_count = repeat_count;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

uint32_t lv_timer_get_period(lv_timer_t* timer) {
    return timer->period;
}

namespace {

bool timer_exists(const lv_timer_t* timer) {
    for (const lv_timer_t* t = g.timers; t != nullptr; t = t->next) {
        if (t == timer) {
            return true;
        }
    }
    return false;
}

// Runs the timer if it is due; true when it ran.
bool timer_exec(lv_timer_t* timer) {
    // Wrap-safe due check; a period of 0 makes the timer due on every handler call.
    if (timer->paused || lv_tick_elaps(timer->last_run) < timer->period) {
        return false;
    }
    // Set before the callback, so lv_timer_reset or lv_timer_ready called inside the callback
    // takes effect.
    timer->last_run = lv_tick_get();
    if (timer->repeat_count > 0) {
        timer->repeat_count--;
    }
    // Read before the callback runs, because the callback may delete the timer, after which its
    // fields cannot be read.
    const bool last = timer->repeat_count == 0;
    if (timer->timer_cb != nullptr) {
        timer->timer_cb(timer);
    }
    // The callback may have deleted the timer itself.
    if (last && timer_exists(timer)) {
        lv_timer_delete(timer);
    }
    return true;
}

uint32_t time_until_next() {
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* t = g.timers; t != nullptr; t = t->next) {
        if (t->paused) {
            continue;
        }
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        // An overdue timer counts as 0 remaining, instead of wrapping the unsigned subtraction.
        uint32_t remaining = elapsed >= t->period ? 0 : t->period - elapsed;
        next = std::min(next, remaining);
    }
    // LV_NO_TIMER_READY when the list is empty or every timer is paused.
    return next;
}

} // namespace

uint32_t lv_timer_handler(void) {
    lv_lock();
    // A call made while the handler is already running returns 1 at once instead of walking the
    // list again.
    if (g.timer_handler_running) {
        lv_unlock();
        return 1;
    }
    g.timer_handler_running = true;
    // A timer that creates or deletes timers invalidates the walk: start again from the head.
    // Timers that already ran are not due any more, so each runs at most once per call.
    bool restart = true;
    while (restart) {
        restart = false;
        g.timer_list_changed = false;
        for (lv_timer_t* t = g.timers; t != nullptr;) {
            // Saved before the timer runs, since timer_exec may free a timer whose repeat count
            // has run out.
            lv_timer_t* next = t->next;
            if (timer_exec(t) && g.timer_list_changed) {
                restart = true;
                break;
            }
            t = next;
        }
    }
    uint32_t next = time_until_next();
    g.timer_handler_running = false;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    // After LV_NO_TIMER_READY this waits about 49 days, unless creating, resuming or readying a
    // timer sets the wait back to 0.
    if (lv_tick_elaps(g.periodic_last_tick) >= g.periodic_time_until_next) {
        g.periodic_time_until_next = lv_timer_handler();
        // The wait counts from after the handler returns, so the time spent running timers is not
        // subtracted from it.
        g.periodic_last_tick = lv_tick_get();
    }
}
