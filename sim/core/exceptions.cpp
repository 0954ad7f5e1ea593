// The exception model: pending/active/enabled state, priorities, masking, nesting, and the
// points where due events and interrupts are delivered.

#include <stdexcept>
#include <string>

#include "core_state.h"
#include "interrupt_line.h"
#include "runtime.h"

namespace sim {
using detail::CoreState;
using detail::state;

namespace {

constexpr int kNoPriority = 256;

bool is_system_exception(uint32_t exception) {
    return exception < KoviCoreExceptionIrq0;
}

/// An interrupt line held asserted by its peripheral.
bool line_held(uint32_t exception) {
    return !is_system_exception(exception) &&
           state().line_asserted[exception - KoviCoreExceptionIrq0];
}

/// The group part of a priority: what pre-emption compares. NMI and HardFault keep their
/// fixed negative priorities.
int group_priority(int priority) {
    if (priority < 0) {
        return priority;
    }
    const uint32_t bits = state().subpriority_bits;
    return (priority >> bits) << bits;
}

/// The group priority below which an exception must be to pre-empt (lower value = more urgent).
int execution_priority(bool ignore_primask) {
    const CoreState& s = state();
    int level = kNoPriority;
    for (uint32_t exception : s.active_stack) {
        level = std::min(level, group_priority(s.priority[exception]));
    }
    if (s.basepri != 0) {
        level = std::min(level, group_priority(static_cast<int>(s.basepri >> 4)));
    }
    if (s.primask != 0 && !ignore_primask) {
        level = std::min(level, 0);
    }
    return level;
}

/// The most urgent pending exception that may pre-empt now, or 0.
uint32_t next_exception(bool ignore_primask) {
    const CoreState& s = state();
    const int level = execution_priority(ignore_primask);
    uint32_t best = 0;
    for (uint32_t exception = 2; exception < KOVI_CORE_EXCEPTION_COUNT; ++exception) {
        if (!s.pending[exception] || !s.enabled[exception] ||
            group_priority(s.priority[exception]) >= level) {
            continue;
        }
        if (best == 0 || s.priority[exception] < s.priority[best]) {
            best = exception;
        }
    }
    return best;
}

void take_exception(uint32_t exception) {
    CoreState& s = state();
    s.pending[exception] = false;
    s.active[exception] = true;
    s.active_stack.push_back(exception);
    ++s.stats.exceptions_taken;
    detail::note_activity();
    const KoviCoreVector handler = s.vectors != nullptr ? s.vectors[exception] : nullptr;
    if (handler == nullptr) {
        end_run(Outcome::fault, 1, "no handler for exception " + std::to_string(exception));
    }
    handler();
    // The handler may have switched threads; this runs when this thread holds the core again.
    detail::exception_return();
}

void run_due_events() {
    CoreState& s = state();
    s.delivering_events = true;
    detail::drain_outside_posts();
    while (!s.events.empty() && s.events.begin()->first.first <= s.now_ps) {
        auto node = s.events.extract(s.events.begin());
        s.event_times.erase(node.key().second);
        detail::note_activity();
        node.mapped()();
    }
    s.delivering_events = false;
}

} // namespace

namespace detail {
void exception_return() {
    CoreState& s = state();
    if (s.active_stack.empty()) {
        return;
    }
    const uint32_t exception = s.active_stack.back();
    s.active[exception] = false;
    s.active_stack.pop_back();
    if (line_held(exception)) {
        s.pending[exception] = true; // the cause is still set: the interrupt comes again
    }
}
} // namespace detail

void deliver() {
    CoreState& s = state();
    // Only this thread writes the count: a plain increment the watchdog thread can read.
    s.delivery_points.store(
        s.delivery_points.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed
    );
    if (s.delivering_events) {
        // An event's action reached a delivery point (it pended an interrupt or touched a
        // register): interrupts wait until every due event has run, then the outer delivery
        // takes them, so a handler never runs in the middle of a model's event.
        return;
    }
    for (;;) {
        run_due_events();
        const uint32_t exception = next_exception(false);
        if (exception == 0) {
            return;
        }
        take_exception(exception);
    }
}

InterruptLine::InterruptLine(uint32_t number) : number_(number) {
    if (number >= KOVI_NVIC_LINE_COUNT) {
        throw std::out_of_range("no interrupt line " + std::to_string(number));
    }
}

InterruptLine::~InterruptLine() {
    set(false);
}

void InterruptLine::set(bool asserted) {
    // The controller latches an assertion, not a held level: a handler that touches its
    // peripheral while the line stays asserted does not pend itself again. A line still held
    // when the handler returns pends again there.
    const bool rising = asserted && !asserted_;
    asserted_ = asserted;
    CoreState& s = state();
    s.line_asserted[number_] = asserted;
    if (rising) {
        s.pending[KoviCoreExceptionIrq0 + number_] = true;
    }
}

void InterruptLine::pulse() {
    set(true);
    set(false);
}

void pend_exception(uint32_t exception) {
    if (exception >= KoviCoreExceptionNmi && is_system_exception(exception)) {
        state().pending[exception] = true;
        deliver();
    }
}

bool exception_can_preempt(uint32_t exception) {
    return exception < KOVI_CORE_EXCEPTION_COUNT &&
           group_priority(state().priority[exception]) < execution_priority(false);
}

void set_priority_grouping(uint32_t prigroup) {
    // PRIGROUP n splits the 8-bit field after bit n; the top four bits are implemented.
    constexpr uint32_t kUnimplementedBits = 3;
    const uint32_t group = prigroup & 7u;
    state().subpriority_bits = group > kUnimplementedBits ? group - kUnimplementedBits : 0;
}

void take_exception_now(uint32_t exception) {
    if (!exception_can_preempt(exception)) {
        end_run(Outcome::fault, 1, "lockup: fault in exception " + std::to_string(exception));
    }
    take_exception(exception);
    deliver();
}

void idle_wait(bool tick_can_wake) {
    detail::wait_for_interrupt(tick_can_wake);
}

namespace detail {

void reset_exceptions() {
    CoreState& s = state();
    s.primask = 0;
    s.basepri = 0;
    s.pending.fill(false);
    s.active.fill(false);
    s.enabled.fill(false);
    s.priority.fill(0);
    s.subpriority_bits = 0;
    s.line_asserted.fill(false);
    s.active_stack.clear();
    s.vectors = nullptr;
    // NMI and HardFault have fixed priorities above every configurable one; system exceptions
    // are always enabled, interrupt lines start disabled.
    s.priority[KoviCoreExceptionNmi] = -2;
    s.priority[KoviCoreExceptionHardFault] = -1;
    for (uint32_t exception = 2; exception < KoviCoreExceptionIrq0; ++exception) {
        s.enabled[exception] = true;
    }
}

namespace {

/// Whether SysTick's next zero is all that is queued.
bool only_the_tick_is_queued() {
    const CoreState& s = state();
    return s.events.size() == 1 && s.systick.zero_event != 0 &&
           s.events.begin()->first.second == s.systick.zero_event;
}

} // namespace

/// Wait for interrupt: returns once an exception was taken (or, with PRIMASK set, once one is
/// pending that would otherwise pre-empt). Time jumps from event to event meanwhile. With
/// `tick_can_wake` false the kernel has no task waiting with a time-out: ticks alone can change
/// nothing, so a queue holding only SysTick's next zero is as final as an empty one.
void wait_for_interrupt(bool tick_can_wake) {
    CoreState& s = state();
    const uint64_t taken_before = s.stats.exceptions_taken;
    for (;;) {
        deliver();
        if (s.stats.exceptions_taken != taken_before || next_exception(true) != 0) {
            return;
        }
        const bool nothing_to_wait_for =
            s.events.empty() || (!tick_can_wake && only_the_tick_is_queued());
        if (nothing_to_wait_for && s.peers == 0 && !outside_posts_waiting()) {
            end_run(
                Outcome::stalled,
                1,
                s.events.empty() ? "waiting for an interrupt with nothing left to happen"
                                 : "every task waits for ever; only the tick is left to happen"
            );
        }
        if (s.events.empty()) {
            pace_until(UINT64_MAX);
            continue;
        }
        const uint64_t next_ps = s.events.begin()->first.first;
        if (!pace_until(next_ps)) {
            advance_to(next_ps);
        }
    }
}

} // namespace detail

extern "C" {

void kovi_core_set_vector_table(const KoviCoreVector* table) {
    state().vectors = table;
}
const KoviCoreVector* kovi_core_get_vector_table(void) {
    return state().vectors;
}

void kovi_nvic_enable_irq(uint32_t line) {
    if (line < KOVI_NVIC_LINE_COUNT) {
        state().enabled[KoviCoreExceptionIrq0 + line] = true;
        deliver();
    }
}
void kovi_nvic_disable_irq(uint32_t line) {
    if (line < KOVI_NVIC_LINE_COUNT) {
        state().enabled[KoviCoreExceptionIrq0 + line] = false;
    }
}
bool kovi_nvic_is_enabled(uint32_t line) {
    return line < KOVI_NVIC_LINE_COUNT && state().enabled[KoviCoreExceptionIrq0 + line];
}
void kovi_nvic_set_pending(uint32_t line) {
    if (line < KOVI_NVIC_LINE_COUNT) {
        state().pending[KoviCoreExceptionIrq0 + line] = true;
        deliver();
    }
}
void kovi_nvic_clear_pending(uint32_t line) {
    // A line its peripheral holds asserted pends again at once.
    if (line < KOVI_NVIC_LINE_COUNT && !state().line_asserted[line]) {
        state().pending[KoviCoreExceptionIrq0 + line] = false;
    }
}
bool kovi_nvic_is_pending(uint32_t line) {
    return line < KOVI_NVIC_LINE_COUNT && state().pending[KoviCoreExceptionIrq0 + line];
}
bool kovi_nvic_is_active(uint32_t line) {
    return line < KOVI_NVIC_LINE_COUNT && state().active[KoviCoreExceptionIrq0 + line];
}
void kovi_nvic_set_priority(uint32_t line, uint32_t priority) {
    if (line < KOVI_NVIC_LINE_COUNT) {
        state().priority[KoviCoreExceptionIrq0 + line] = static_cast<int>(priority & 0xFu);
    }
}
uint32_t kovi_nvic_get_priority(uint32_t line) {
    return line < KOVI_NVIC_LINE_COUNT
               ? static_cast<uint32_t>(state().priority[KoviCoreExceptionIrq0 + line])
               : 0;
}

void kovi_core_set_exception_priority(uint32_t exception, uint32_t priority) {
    if (exception >= KoviCoreExceptionMemManage && is_system_exception(exception)) {
        state().priority[exception] = static_cast<int>(priority & 0xFu);
        deliver();
    }
}
uint32_t kovi_core_get_exception_priority(uint32_t exception) {
    if (exception >= KoviCoreExceptionMemManage && is_system_exception(exception)) {
        return static_cast<uint32_t>(state().priority[exception]);
    }
    return 0;
}

void kovi_core_pend_sv(void) {
    state().pending[KoviCoreExceptionPendSv] = true;
    deliver();
}
void kovi_core_clear_pend_sv(void) {
    state().pending[KoviCoreExceptionPendSv] = false;
}

void kovi_core_supervisor_call(void) {
    // SVC is synchronous: it must be taken now, so it may not be masked by anything.
    if (execution_priority(false) <= group_priority(state().priority[KoviCoreExceptionSvCall])) {
        end_run(Outcome::fault, 1, "supervisor call with the supervisor call masked");
    }
    take_exception(KoviCoreExceptionSvCall);
    deliver();
}

void kovi_core_irq_disable(void) {
    state().primask = 1;
}
void kovi_core_irq_enable(void) {
    state().primask = 0;
    deliver();
}
uint32_t kovi_core_get_primask(void) {
    return state().primask;
}
void kovi_core_set_primask(uint32_t primask) {
    state().primask = primask & 1u;
    if (state().primask == 0) {
        deliver();
    }
}
uint32_t kovi_core_get_basepri(void) {
    return state().basepri;
}
void kovi_core_set_basepri(uint32_t basepri) {
    state().basepri = basepri & 0xF0u;
    deliver();
}
uint32_t kovi_core_get_ipsr(void) {
    const CoreState& s = state();
    return s.active_stack.empty() ? 0 : s.active_stack.back();
}

uint32_t kovi_core_get_cycle_count(void) {
    const auto value = static_cast<uint32_t>(detail::cycles_now());
    charge_cycles(kAccessCycles);
    return value;
}

uint32_t kovi_core_get_clock_frequency(void) {
    return state().frequency_hz;
}

bool kovi_core_debugger_attached(void) {
    return state().options.debugger_attached;
}
void kovi_core_wait_for_interrupt(void) {
    detail::wait_for_interrupt(true);
}
void kovi_core_breakpoint(void) {
    if (!state().options.debugger_attached) {
        // Without a debugger a breakpoint escalates to a hard fault.
        state().pending[KoviCoreExceptionHardFault] = true;
        deliver();
    }
}
void kovi_core_system_reset(void) {
    end_run(Outcome::reset, 0, "system reset request");
}
void kovi_core_start_image(uintptr_t address) {
    // The other image is not part of the simulation: the run ends where the device would branch.
    state().basepri = 0;
    end_run(Outcome::jumped, 0, "jump to the image at " + hex(static_cast<uint32_t>(address)));
}
void kovi_core_halt(void) {
    state().primask = 1;
    end_run(Outcome::halted, 1, "core halted");
}

} // extern "C"
} // namespace sim
