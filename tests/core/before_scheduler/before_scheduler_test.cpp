// The runtime before the scheduler starts, as start-up code sees it: delays spin on the cycle
// counter, critical sections mask interrupts globally, the log takes its mutex without waiting,
// mutexes can be taken and given before any task exists, new threads belong to "driver" and a
// crash names the context "[main]".

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <hal/registers/cortex_core.h>

#include <core.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Log handler that writes the raw bytes to stderr and flushes after each write, so the crash text
// is already out when the death-test child process ends.
void write_stderr(const uint8_t* data, size_t size, void*) {
    std::fwrite(data, 1, size, stderr);
    std::fflush(stderr);
}

// Log handler that appends each piece to the std::string passed as context. The context must point
// to a string that outlives the handler's registration.
void capture(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

class BeforeScheduler : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so thread and log state exist before any test
    // adds a log handler or allocates a thread.
    static void SetUpTestSuite() {
        kovi_thread_init();
        kovi_log_init();
    }
};

TEST_F(BeforeScheduler, KernelIsNotRunning) {
    EXPECT_FALSE(kovi_kernel_is_running());
    EXPECT_FALSE(kovi_kernel_is_isr());
    // Masking interrupts globally must not count as "masked" before the scheduler starts.
    // Interrupts are enabled again before the next check so that later tests start unmasked.
    kovi_core_irq_disable();
    // Before the scheduler only interrupt context counts.
    EXPECT_FALSE(kovi_kernel_is_irq_or_masked());
    kovi_core_irq_enable();
    EXPECT_EQ(kovi_thread_get_current(), nullptr);
}

TEST_F(BeforeScheduler, DelaySpinsOnTheCycleCounter) {
    // sim::now counts nanoseconds, so 2 ms is 2,000,000 ns. The upper bound allows 10,000 ns of
    // overhead on top of the spin.
    const sim::Nanoseconds start = sim::now();
    kovi_delay_ms(2);
    const sim::Nanoseconds elapsed = sim::now() - start;
    EXPECT_GE(elapsed, 2000000u);
    EXPECT_LT(elapsed, 2010000u);

    // A zero delay must return without advancing the simulated clock at all.
    const sim::Nanoseconds before_zero = sim::now();
    kovi_delay_ms(0);
    EXPECT_EQ(sim::now(), before_zero);
}

TEST_F(BeforeScheduler, CriticalSectionMasksInterruptsGlobally) {
    // Neither the ISR path nor the kernel path is taken, so entering sets PRIMASK to 1. Exit must
    // receive the same info value to restore PRIMASK to 0.
    __KoviCriticalInfo info = __kovi_critical_enter();
    EXPECT_FALSE(info.from_isr);
    EXPECT_FALSE(info.kernel_running);
    EXPECT_EQ(kovi_core_get_primask(), 1u);
    __kovi_critical_exit(info);
    EXPECT_EQ(kovi_core_get_primask(), 0u);
}

TEST_F(BeforeScheduler, LogLineIsPrintedWithoutWaitingForTheMutex) {
    std::string text;
    // A handler is identified by its callback and context pair, so removal passes exactly the pair
    // that was added.
    ASSERT_TRUE(kovi_log_add_handler({capture, &text}));
    kovi_log_print_format(KoviLogLevelWarn, "Boot", "early %s", "line");
    kovi_log_remove_handler({capture, &text});
    // The expected line is printed at once with the warn prefix and colour codes and ends in
    // "\r\n". Removal came after the print, so the text is complete here.
    EXPECT_EQ(text, "0 \x1b[0;33m[W][Boot] \x1b[0mearly line\r\n");
}

// Start-up code and early HAL set-up take mutexes before any task exists: nobody is the holder,
// yet the mutex is taken until it is given back.
struct EarlyMutexStep {
    // Whether the step acquires or releases, and the status that step must return.
    enum { Acquire, Release } operation;
    KoviStatus expected;
};

struct EarlyMutexCase {
    const char* name;
    KoviMutexType type;
    std::vector<EarlyMutexStep> steps;
};

class EarlyMutex : public BeforeScheduler, public ::testing::WithParamInterface<EarlyMutexCase> {};

TEST_P(EarlyMutex, IsTakenAndGivenWithoutATask) {
    // Each case gets a fresh mutex, so every sequence starts with the mutex not taken.
    KoviMutex* mutex = kovi_mutex_alloc(GetParam().type);
    size_t index = 0;
    for (const EarlyMutexStep& step : GetParam().steps) {
        // Acquire uses a timeout of 0, so a taken mutex is refused at once rather than waited on.
        const KoviStatus status = step.operation == EarlyMutexStep::Acquire
                                      ? kovi_mutex_acquire(mutex, 0)
                                      : kovi_mutex_release(mutex);
        EXPECT_EQ(status, step.expected) << "step " << index;
        // With no task running, the owner stays null after every step, even while the mutex is
        // taken.
        EXPECT_EQ(kovi_mutex_get_owner(mutex), nullptr) << "step " << index;
        index++;
    }
    kovi_mutex_free(mutex);
}

// The four step kinds are: an acquire that succeeds, an acquire refused because the mutex is
// taken, a release that succeeds, and a release refused because nothing holds it.
constexpr EarlyMutexStep acquired{EarlyMutexStep::Acquire, KoviStatusOk};
constexpr EarlyMutexStep busy{EarlyMutexStep::Acquire, KoviStatusErrorResource};
constexpr EarlyMutexStep released{EarlyMutexStep::Release, KoviStatusOk};
constexpr EarlyMutexStep not_held{EarlyMutexStep::Release, KoviStatusErrorResource};

// Plain: a release on a fresh mutex fails, the first acquire succeeds, the second is busy, one
// release frees it and a second release fails. Recursive: two acquires nest, so two releases are
// needed before a third release fails.
INSTANTIATE_TEST_SUITE_P(
    Types,
    EarlyMutex,
    ::testing::Values(
        EarlyMutexCase{
            "Plain",
            KoviMutexTypeNormal,
            {not_held, acquired, busy, released, not_held, acquired, released}},
        EarlyMutexCase{
            "Recursive",
            KoviMutexTypeRecursive,
            {not_held, acquired, acquired, released, released, not_held, acquired, released}}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// The thread body prints the appid of the thread that runs it. It then ends the simulated run with
// outcome exited and code 0, which the death test checks, instead of returning.
int32_t report_appid(void*) {
    std::fprintf(stderr, "appid=%s\n", kovi_thread_get_appid(kovi_thread_get_current_id()));
    std::fflush(stderr);
    sim::end_run(sim::Outcome::exited, 0);
}

TEST_F(BeforeScheduler, ThreadCreatedBeforeTheSchedulerBelongsToDriver) {
    // Runs in a death-test child because the scheduler is started there. It passes when the child
    // exits with code 0 and stderr contains "appid=driver" from report_appid.
    EXPECT_EXIT(
        {
            KoviThread* thread = kovi_thread_alloc_ex("Early", 4096, report_appid, nullptr);
            kovi_thread_start(thread);
            vTaskStartScheduler();
        },
        ::testing::ExitedWithCode(0),
        "appid=driver"
    );
}

// The stderr handler is added inside the child so the crash dump reaches the matcher. The crash
// must name "[main]", print the register lines and the given heap total, end with the halt banner
// and print no stack-watermark line.
TEST_F(BeforeScheduler, CrashNamesMainAndHasNoStackWatermark) {
    EXPECT_EXIT(
        {
            kovi_log_add_handler({write_stderr, nullptr});
            kovi_crash("Kernel is Dead");
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(
            ::testing::HasSubstr("\r\n\x1b[0;31m[CRASH][main] Kernel is Dead\r\n\tr0 : "),
            ::testing::HasSubstr("\r\n\tlr : "),
            ::testing::Not(::testing::HasSubstr("stack watermark")),
            ::testing::HasSubstr("\r\n\t     heap total: 2129384\r\n"),
            ::testing::HasSubstr("System halted. Connect debugger for more info\r\n\x1b[0m\r\n"),
            ::testing::HasSubstr("halted")
        )
    );
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The threadsafe style runs each death test in a freshly started copy of the binary, so the
    // child goes through main and sim::boot again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Boots the simulation before any test runs. Death-test children reach this line too, because
    // they restart main.
    sim::boot();
    return RUN_ALL_TESTS();
}
