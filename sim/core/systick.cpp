// SysTick: a 24-bit down-counter at the core clock. Counting from 1 to 0 sets COUNTFLAG and,
// with TICKINT, pends the SysTick exception; the next cycle reloads from LOAD. The counter is
// kept as (value at an anchor cycle) and one queued event for its next zero.

#include "core_state.h"
#include "runtime.h"

namespace sim::detail {
namespace {

bool systick_running() {
    const SysTickState& t = state().systick;
    return (t.ctrl & KOVI_SYSTICK_CTRL_ENABLE) != 0;
}

/// Cycles after the anchor at which the counter next reaches 0 (counting 1 -> 0).
uint64_t first_zero_after_anchor() {
    const SysTickState& t = state().systick;
    return t.anchor_value > 0 ? t.anchor_value : static_cast<uint64_t>(t.load) + 1;
}

uint32_t value_at(uint64_t cycles) {
    const SysTickState& t = state().systick;
    if (!systick_running()) {
        return t.anchor_value;
    }
    const uint64_t elapsed = cycles - t.anchor_cycles;
    const uint64_t first_zero = first_zero_after_anchor();
    if (elapsed < first_zero) {
        return t.anchor_value > 0
                   ? static_cast<uint32_t>(t.anchor_value - elapsed)
                   : (elapsed == 0 ? 0 : static_cast<uint32_t>(t.load + 1 - elapsed));
    }
    if (t.load == 0) {
        return 0;
    }
    const uint64_t into_period = (elapsed - first_zero) % (static_cast<uint64_t>(t.load) + 1);
    return into_period == 0 ? 0 : static_cast<uint32_t>(t.load + 1 - into_period);
}

void on_zero();

void schedule_zero(uint64_t zero_cycle) {
    SysTickState& t = state().systick;
    t.zero_cycle = zero_cycle;
    t.zero_event = schedule_at_ps(time_of_cycle(zero_cycle), on_zero);
}

void on_zero() {
    SysTickState& t = state().systick;
    t.zero_event = 0;
    t.count_flag = true;
    if ((t.ctrl & KOVI_SYSTICK_CTRL_TICKINT) != 0) {
        state().pending[KoviCoreExceptionSysTick] = true;
    }
    // Re-anchor at the cycle the counter reached zero, not at the (possibly later) delivery
    // point that ran this event: the periods stay exact however late each zero is seen.
    t.anchor_cycles = t.zero_cycle;
    t.anchor_value = 0;
    if (t.load != 0) {
        schedule_zero(t.anchor_cycles + t.load + 1);
    }
}

} // namespace

void systick_reanchor() {
    SysTickState& t = state().systick;
    const uint64_t cycles = cycles_now();
    t.anchor_value = value_at(cycles);
    t.anchor_cycles = cycles;
}

void systick_reschedule() {
    SysTickState& t = state().systick;
    if (t.zero_event != 0) {
        cancel(t.zero_event);
        t.zero_event = 0;
    }
    if (!systick_running() || (t.anchor_value == 0 && t.load == 0)) {
        return;
    }
    schedule_zero(t.anchor_cycles + first_zero_after_anchor());
}

void reset_systick() {
    state().systick = SysTickState{};
}

} // namespace sim::detail

using sim::detail::state;

extern "C" {

void kovi_systick_set_control(uint32_t ctrl) {
    sim::detail::systick_reanchor();
    state().systick.ctrl =
        ctrl & (KOVI_SYSTICK_CTRL_ENABLE | KOVI_SYSTICK_CTRL_TICKINT | KOVI_SYSTICK_CTRL_CLKSOURCE);
    sim::detail::systick_reschedule();
}

uint32_t kovi_systick_get_control(void) {
    auto& t = state().systick;
    const uint32_t value = t.ctrl | (t.count_flag ? KOVI_SYSTICK_CTRL_COUNTFLAG : 0u);
    t.count_flag = false;
    sim::charge_cycles(sim::kAccessCycles);
    return value;
}

void kovi_systick_set_reload(uint32_t reload) {
    // A new reload value takes effect at the next reload; the running count is kept.
    sim::detail::systick_reanchor();
    state().systick.load = reload & KOVI_SYSTICK_LOAD_MAX;
    sim::detail::systick_reschedule();
}

uint32_t kovi_systick_get_reload(void) {
    return state().systick.load;
}

void kovi_systick_clear_value(void) {
    auto& t = state().systick;
    t.anchor_cycles = sim::detail::cycles_now();
    t.anchor_value = 0;
    t.count_flag = false;
    sim::detail::systick_reschedule();
}

uint32_t kovi_systick_get_value(void) {
    const uint32_t value = sim::detail::value_at(sim::detail::cycles_now());
    sim::charge_cycles(sim::kAccessCycles);
    return value;
}

bool kovi_systick_is_pending(void) {
    return state().pending[KoviCoreExceptionSysTick];
}

void kovi_systick_clear_pending(void) {
    state().pending[KoviCoreExceptionSysTick] = false;
}

} // extern "C"
