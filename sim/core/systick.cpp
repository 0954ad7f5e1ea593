// SysTick: a 24-bit down-counter on the core clock (CLKSOURCE set) or on the external reference
// the chip feeds it (CLKSOURCE clear: the core clock divided by 8, the clock controller's
// SysTick selection out of reset). Counting from 1 to 0 sets COUNTFLAG and, with TICKINT, pends
// the SysTick exception; the next count reloads from LOAD. The counter is kept as (value at an
// anchor cycle) and one queued event for its next zero. The reference counts on every eighth
// core cycle since reset, so its phase does not depend on when the counter was started.

#include "core_state.h"
#include "runtime.h"

namespace sim::detail {
namespace {

bool systick_running() {
    const SysTickState& t = state().systick;
    return (t.ctrl & KOVI_SYSTICK_CTRL_ENABLE) != 0;
}

/// Core cycles per count.
uint64_t cycles_per_count() {
    const SysTickState& t = state().systick;
    return (t.ctrl & KOVI_SYSTICK_CTRL_CLKSOURCE) != 0 ? 1 : kSysTickReferenceDivider;
}

/// Counts of the selected clock from reset to core cycle `cycles`.
uint64_t counts_at(uint64_t cycles) {
    return cycles / cycles_per_count();
}

/// Counts after the anchor at which the counter next reaches 0 (counting 1 -> 0).
uint64_t first_zero_after_anchor() {
    const SysTickState& t = state().systick;
    return t.anchor_value > 0 ? t.anchor_value : static_cast<uint64_t>(t.load) + 1;
}

uint32_t value_at(uint64_t cycles) {
    const SysTickState& t = state().systick;
    if (!systick_running()) {
        return t.anchor_value;
    }
    const uint64_t elapsed = counts_at(cycles) - counts_at(t.anchor_cycles);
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

/// Queues the zero `counts` counts of the selected clock after the anchor's count.
void schedule_zero(uint64_t counts) {
    SysTickState& t = state().systick;
    const uint64_t zero_cycle = (counts_at(t.anchor_cycles) + counts) * cycles_per_count();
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
        schedule_zero(static_cast<uint64_t>(t.load) + 1);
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
    schedule_zero(first_zero_after_anchor());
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
