/*
 * Hands the runtime's C callbacks a void* context that holds a std::function, stamps trace entries
 * with ticks since the Trace was made, and starts the record registry once per process.
 * RuntimeThread runs a body in a kernel thread that is joined and freed when the object leaves
 * scope. LoopRun builds on it: a loop with a one-shot stop timer runs inside such a thread, so
 * execute returns only after teardown.
 */
#include "event_loop_test_support.h"

#include <core/kernel.h>
#include <core/record.h>

#include <utility>

namespace event_loop_test {

void call_action(void* context) {
    (*static_cast<Action*>(context))();
}

void call_event_action(KoviEventLoopObject*, void* context) {
    (*static_cast<Action*>(context))();
}

void call_custom_action(uint32_t events, void* context) {
    (*static_cast<CustomAction*>(context))(events);
}

Trace::Trace() : origin(kovi_get_tick()) {}

void Trace::add(const std::string& what) {
    // For example, with origin 100, add("sent") at tick 135 stores "sent@35".
    entries.push_back(what + "@" + std::to_string(kovi_get_tick() - origin));
}

void ensure_records() {
    static bool created = false;
    if (!created) {
        created = true;
        kovi_record_init();
    }
}

RuntimeTest::RuntimeTest() {
    core_test::ensure_runtime();
    ensure_records();
}

RuntimeThread::RuntimeThread(const char* name, Action body, KoviThreadPriority priority)
    : body_(std::move(body)),
      thread_(kovi_thread_alloc_ex(name, 4096, &RuntimeThread::entry, this)) {
    kovi_thread_set_priority(thread_, priority);
    kovi_thread_start(thread_);
}

RuntimeThread::~RuntimeThread() {
    join();
    kovi_thread_free(thread_);
}

void RuntimeThread::join() {
    if (!joined_) {
        joined_ = true;
        kovi_thread_join(thread_);
    }
}

int32_t RuntimeThread::entry(void* context) {
    static_cast<RuntimeThread*>(context)->body_();
    return 0;
}

void LoopRun::execute() {
    RuntimeThread thread("Loop", [this] {
        KoviEventLoop* loop = kovi_event_loop_alloc();
        // Stays on the loop thread's stack until the run has ended, as the stop timer's context.
        Action stop = [loop] { kovi_event_loop_stop(loop); };
        KoviEventLoopTimer* stopper =
            kovi_event_loop_timer_alloc(loop, call_action, KoviEventLoopTimerTypeOnce, &stop);
        if (setup) {
            setup(loop);
        }
        kovi_event_loop_timer_start(stopper, stop_after);
        kovi_event_loop_run(loop);
        kovi_event_loop_timer_free(stopper);
        if (teardown) {
            teardown(loop);
        }
        kovi_event_loop_free(loop);
    });
}

void run_in_interrupt(Action body) {
    core_test::run_in_interrupt(core_test::test_irq_line, std::move(body));
}

} // namespace event_loop_test
