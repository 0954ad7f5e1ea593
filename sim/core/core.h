#pragma once
// The simulated Cortex-M33 core and its virtual clock.
//
// Time is virtual: picoseconds since reset internally, nanoseconds at the interface, with an
// event queue ordered by (time, insertion). Only three things move it: the idle path waiting for
// an interrupt jumps to the next event; every cycle-counter read and every peripheral register
// access costs a few core cycles; nothing else. Due events and pending interrupts are delivered
// at those points and wherever firmware unmasks or pends an interrupt.
//
// Exactly one host thread holds the core (the baton, see threads.h). All core state below is
// touched only by that thread; host threads outside the core talk to it through post().

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

using Nanoseconds = uint64_t;
using Picoseconds = uint64_t;
using EventId = uint64_t;

/// How a simulated run ended.
enum class Outcome {
    exited,     // the program ended the run itself (end_run with an exit code)
    reset,      // the firmware requested a system reset
    halted,     // the firmware halted the core for good (crash routine)
    stalled,    // nothing can ever happen again: no event queued, nothing pending, all waiting
    fault,      // the core hit something the device would fault on (no handler, unmapped block)
    time_limit, // virtual time reached the run's limit
    power_cut,  // the board lost power at a cut point the run was given (sim/power_cut)
    jumped,     // the firmware started another image (the message names its address)
};
const char* outcome_name(Outcome outcome);
/// `value` as the run's messages write an address: 0x and eight upper-case digits.
std::string hex(uint32_t value);

/// How the chip and board come out of reset. A power-on reset clears everything that does not
/// survive power loss; a system reset (the firmware's request, the watchdog, the reset pin)
/// resets the core and the peripherals but keeps what the chip keeps across it (backup domain,
/// RAM contents, the board's devices that stay powered).
enum class ResetKind { power_on, system };

struct RunResult {
    Outcome outcome;
    int exit_code;
    std::string message;
};

struct BootOptions {
    uint32_t core_frequency_hz = 4000000; // the reset oscillator
    bool debugger_attached = false;
    /// 0 runs as fast as possible; 1.0 paces virtual time to the wall clock, 2.0 twice as fast.
    double pacing = 0.0;
    /// Virtual time at which the run ends with the outcome "time limit"; 0 for none.
    Nanoseconds time_limit_ns = 0;
    /// Wall-clock seconds without a delivery point after which the watchdog reports the running
    /// task and its last register access; 0 turns it off. See set_watchdog.
    double watchdog_seconds = 5.0;
};

/// Cycles a cycle-counter read or a register access costs.
inline constexpr uint32_t kAccessCycles = 4;
/// SysTick's external reference (CLKSOURCE clear) is the core clock divided by this: the clock
/// controller's SysTick selection out of reset (HCLK / 8).
inline constexpr uint32_t kSysTickReferenceDivider = 8;
/// Reads of one register that return the same value, with nothing else happening in between,
/// after which the reader is taken to be polling: time skips ahead to the next event.
inline constexpr uint32_t kPollsBeforeSkip = 16;

/// Resets the core and the clock; the calling host thread becomes the holder of the core (the
/// reset thread, which runs `main` until the scheduler starts).
void boot(const BootOptions& options = {});

/// Called once when the run ends, on the reset thread, after every firmware thread stopped
/// running. The default prints the outcome to stderr and exits the process (exit code: the
/// run's code for `exited`, 0 for a reset or a power cut, 1 otherwise).
void set_run_end_handler(std::function<void(const RunResult&)> handler);
[[noreturn]] void end_run(Outcome outcome, int exit_code = 0, std::string message = {});

/// Ends the run with "time limit" when virtual time reaches `limit` (0: no limit).
void set_time_limit(Nanoseconds limit);

/// The hang watchdog, report only: when `seconds` of wall time pass without a delivery point,
/// it calls `report` (on its own host thread, once per hang) with a line naming the running task
/// and that task's last register access; the run goes on. An empty `report` prints the line to
/// stderr. 0 seconds turns the watchdog off.
void set_watchdog(double seconds, std::function<void(const std::string&)> report = {});

Nanoseconds now();
Picoseconds now_ps();
/// Queues `action` for the first delivery point at or after `when` (a time already past means
/// now). Models that keep exact periods schedule in picoseconds: one cycle of any clock in this
/// system is a whole number of them, so no rounding accumulates.
EventId schedule_at_ps(Picoseconds when, std::function<void()> action);
EventId schedule_at(Nanoseconds when, std::function<void()> action);
EventId schedule_after(Nanoseconds delay, std::function<void()> action);
/// Returns false when the event already ran or was cancelled.
bool cancel(EventId id);

/// The core clock. The board's clock tree (sim/core/clock_tree.h) is the one caller: it tells the
/// peripherals on its clocks before and after. Changing it keeps the cycle counter and SysTick
/// counts continuous.
void set_core_frequency(uint32_t hz);
uint32_t core_frequency();

/// Core cycles since reset (what the debug unit's cycle counter counts). Costs nothing.
uint64_t core_cycles();

/// Advances time by `cycles` core cycles and delivers what became due.
void charge_cycles(uint32_t cycles);
/// Delivers due events and takes pending interrupts that priority and masking allow.
void deliver();

/// Pends a system exception (2..15) as its hardware source does (the clock-security system
/// pends the non-maskable interrupt); it is taken at the next delivery point.
void pend_exception(uint32_t exception);
/// Whether `exception` would pre-empt what runs now: its priority is below the execution
/// priority (active exceptions, BASEPRI, PRIMASK).
bool exception_can_preempt(uint32_t exception);
/// The priority grouping (AIRCR.PRIGROUP, 0..7) the system control block was given. The core
/// implements the top four bits of each 8-bit priority: PRIGROUP 0..3 makes all four group
/// priority, each step above turns one more low bit into sub-priority, which orders pending
/// exceptions but never pre-empts. A reset of the core puts it back to 0.
void set_priority_grouping(uint32_t prigroup);
/// A synchronous exception (a fault the running instruction caused): taken at once on the
/// calling thread, whatever else is pending. The caller decides escalation beforehand
/// (exception_can_preempt); a fault that cannot be taken even as a hard fault is a lockup and
/// ends the run with "fault".
void take_exception_now(uint32_t exception);

/// The idle task's wait for an interrupt. With `tick_can_wake` false (no task waits with a
/// time-out) a queue holding only SysTick's next zero ends the run as "stalled".
void idle_wait(bool tick_can_wake);

/// Thread-safe: runs `action` on the core's thread at the current virtual time.
void post(std::function<void()> action);
/// While a peer outside the simulation is attached, idle jumps are paced to the wall clock so
/// that the firmware sees the peer's latency as silence.
void attach_peer();
void detach_peer();

struct Stats {
    uint64_t exceptions_taken;
    uint64_t context_switches;
};
Stats stats();
void count_context_switch();

} // namespace sim
