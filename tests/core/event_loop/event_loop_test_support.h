#pragma once
// Shared pieces of the record, publish/subscribe, event loop and synchronisation object tests:
// runtime threads run from a test, a loop run with a bounded life, trampolines from the
// runtime's C callbacks to test lambdas, and a trace of what happened at which tick.

#include "runtime_fixture.h"

#include <core/event_loop.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace event_loop_test {

/// The crash routine halts the simulated core; the harness then exits with this code.
inline constexpr int halt_exit_code = 3;

using Action = std::function<void()>;
using CustomAction = std::function<void(uint32_t)>;

/// Trampolines: the context is an Action (or CustomAction) that outlives the registration.
void call_action(void* context);
void call_event_action(KoviEventLoopObject* object, void* context);
void call_custom_action(uint32_t events, void* context);

/// What happened, each entry "what@tick" with the tick counted from the trace's creation.
struct Trace {
    uint32_t origin;
    std::vector<std::string> entries;

    Trace();
    void add(const std::string& what);
};

/// The runtime started once per process (reaper queue, log, record registry) and a reaper for
/// the life of each test, so that runtime threads can be joined.
class RuntimeTest : public ::testing::Test {
  protected:
    RuntimeTest();

  private:
    core_test::Reaper reaper_;
};

/// A KoviThread running `body`, started at once; joined and freed when the object goes out of
/// scope. At the default priority it runs ahead of the test task until it first blocks.
class RuntimeThread {
  public:
    RuntimeThread(
        const char* name, Action body, KoviThreadPriority priority = KoviThreadPriorityNormal
    );
    ~RuntimeThread();
    RuntimeThread(const RuntimeThread&) = delete;
    RuntimeThread& operator=(const RuntimeThread&) = delete;

    KoviThread* thread() const { return thread_; }
    void join();

  private:
    static int32_t entry(void* context);

    Action body_;
    KoviThread* thread_;
    bool joined_ = false;
};

/// One event loop in its own runtime thread: `setup` runs in that thread after the loop is
/// allocated, then the loop runs until a one-shot timer stops it `stop_after` ticks after the
/// run began, then `teardown` runs and the loop is freed. `execute` returns when all that is done.
struct LoopRun {
    explicit LoopRun(uint32_t stop_after) : stop_after(stop_after) {}

    uint32_t stop_after;
    std::function<void(KoviEventLoop*)> setup;
    std::function<void(KoviEventLoop*)> teardown;

    void execute();
};

/// Runs `body` inside a real interrupt handler of the simulated core; call from a task.
void run_in_interrupt(Action body);

/// kovi_record_init, once per process.
void ensure_records();

/// Table cases print as their name in failure messages (bring it in with a using-declaration
/// next to the case types).
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

} // namespace event_loop_test
