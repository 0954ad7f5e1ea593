/*
 * Starts the runtime's thread and log services once per process and provides the tests' shared
 * helpers. LogCapture stores each log transmission as a string while it is registered, and
 * log_to_stderr sends the log to a death test's parent. Reaper keeps kovi_thread_scrub running,
 * and run_in_interrupt runs a callable in an interrupt handler while the caller waits.
 */
#include "runtime_fixture.h"

#include <cortex_nvic.h>

#include <cstdio>

namespace core_test {

void ensure_runtime() {
    // The flag is set before the init calls, so any later call returns at once.
    static bool started = false;
    if (!started) {
        started = true;
        kovi_thread_init();
        kovi_log_init();
    }
}

LogCapture::LogCapture() {
    ensure_runtime();
    kovi_log_add_handler(handler());
}

LogCapture::~LogCapture() {
    kovi_log_remove_handler(handler());
}

std::string LogCapture::text() const {
    std::string all;
    for (const std::string& piece : pieces_) {
        all += piece;
    }
    return all;
}

// Context is the LogCapture that handler() registered, and each transmission becomes one entry of
// pieces_.
void LogCapture::receive(const uint8_t* data, size_t size, void* context) {
    static_cast<LogCapture*>(context)->pieces_.emplace_back(
        reinterpret_cast<const char*>(data), size
    );
}

namespace {
void write_stderr(const uint8_t* data, size_t size, void*) {
    std::fwrite(data, 1, size, stderr);
    std::fflush(stderr);
}
} // namespace

void log_to_stderr() {
    ensure_runtime();
    kovi_log_add_handler({write_stderr, nullptr});
}

// kovi_thread_scrub runs in this task, which takes finished threads from Stopping to Stopped.
Reaper::Reaper() : task_("reaper", KoviThreadPriorityInit, [] { kovi_thread_scrub(); }) {}

void run_in_interrupt(uint32_t line, std::function<void()> body) {
    // The handler sets this while this task polls it, hence volatile.
    volatile bool done = false;
    kovi_test::set_irq_handler(line, [&] {
        body();
        done = true;
    });
    // Low enough to be allowed to call the kernel's interrupt-safe functions.
    kovi_nvic_set_priority(line, 6);
    kovi_nvic_enable_irq(line);
    kovi_nvic_set_pending(line);
    // body and done are captured by reference, so the function must not return before the handler
    // has set done.
    while (!done) {
        vTaskDelay(1);
    }
    kovi_nvic_disable_irq(line);
}

} // namespace core_test
