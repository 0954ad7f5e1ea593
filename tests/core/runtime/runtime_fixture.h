#pragma once
// Shared set-up of the runtime tests: the runtime's own start-up (reaper queue and log) once per
// process, a log handler that records what the log sends, a reaper task per test, and a helper
// that runs code inside an interrupt handler.

#include <core/log.h>
#include <core/thread.h>

#include <kernel_test.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core_test {

/// kovi_thread_init and kovi_log_init, once per process (as start-up does before the scheduler).
void ensure_runtime();

/// Records every transmission the log makes while it is registered.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    const std::vector<std::string>& pieces() const { return pieces_; }
    void clear() { pieces_.clear(); }
    KoviLogHandler handler() { return {&LogCapture::receive, this}; }

  private:
    static void receive(const uint8_t* data, size_t size, void* context);
    std::vector<std::string> pieces_;
};

/// Sends the log to standard error, where a death test's parent reads it.
void log_to_stderr();

/// Runs kovi_thread_scrub in a task of the start-up thread's priority for its lifetime.
class Reaper {
  public:
    Reaper();
    TaskHandle_t handle() const { return task_.handle(); }

  private:
    kovi_test::TestTask task_;
};

/// Runs `body` inside the handler of interrupt line `line` (exception 16 + line) and returns
/// once the handler has finished.
void run_in_interrupt(uint32_t line, std::function<void()> body);

/// Interrupt line used by the tests: exception 53, "LPUART1".
inline constexpr uint32_t test_irq_line = 37;

} // namespace core_test
