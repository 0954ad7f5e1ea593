// Time: the tick source and delays.
#include "lv_private.h"

#include <atomic>

using lv::g;

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    g.tick_cb = cb;
}

void lv_tick_inc(uint32_t tick_period) {
    // Atomic add, so concurrent calls to lv_tick_inc and lv_tick_get never lose or tear an update;
    // the counter wraps at 2^32.
    std::atomic_ref<uint32_t>(g.sys_time).fetch_add(tick_period);
}

uint32_t lv_tick_get(void) {
    // A set tick callback replaces the counter entirely, and lv_tick_inc then has no visible
    // effect on the result.
    if (g.tick_cb != nullptr) {
        return g.tick_cb();
    }
    return std::atomic_ref<uint32_t>(g.sys_time).load();
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction stays correct across wraparound: prev_tick 0xFFFFFFF0 and a current
    // tick of 0x10 give 0x20, which is 32.
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    g.delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if (g.delay_cb != nullptr) {
        g.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    // Without a delay callback this busy-waits, so the tick source must keep advancing meanwhile;
    // ms 0 returns at once.
    while (lv_tick_elaps(start) < ms) {
    }
}
