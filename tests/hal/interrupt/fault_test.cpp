// The fault reports, byte for byte, and the clock-security handlers.

#include <hal/interrupt/interrupt.h>
#include <hal/mpu/mpu.h>

#include <board.h>
#include <kernel_test.h>
#include <rcc.h>
#include <pwr.h>
#include <runtime_fixture.h>
#include <scb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include <sys/wait.h>

namespace {

// The exit status the death tests below expect when the system halts.
constexpr int halt_exit_code = 3;

// The fixture only starts the runtime. Each test builds its own board, most of them inside the
// child process of EXPECT_EXIT.
class FaultReport : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }
};

/// Runs on a board whose core uses the system's vector table with the faults enabled, and
/// sends the log to standard error.
void on_system_vectors() {
    // The log goes to stderr so the death-test matchers can see the fault reports.
    core_test::log_to_stderr();
    SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    // Without these three enable bits, a fault escalates to HardFault, as
    // ADisabledFaultIsReportedAsAHardFault shows.
    SCB->SHCSR = SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
}

} // namespace

// Each fault is raised directly with chosen status bits and an optional address. The report prints
// one line per set bit in a fixed order and an "at" line when there is an address. Addresses 0 to
// 0xFFFFF add the NULL note, and 0x100000 adds the MPU note. Memory-management addresses print
// padded to eight digits, while bus addresses do not ("0x0").
TEST_F(FaultReport, EachFaultPrintsItsReportAndCrashesWithItsName) {
    struct Case {
        const char* name;
        uint32_t exception;
        uint32_t status;
        std::optional<uintptr_t> address;
        const char* report;
        const char* crash;
    };
    const Case cases[] = {
        {"null store",
         KoviCoreExceptionMemManage,
         SCB_CFSR_DACCVIOL,
         0x0,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00000000\r\n"
         " -- NULL pointer dereference\x1b[0m\r\n",
         "MemManage"},
        {"last null-region byte",
         KoviCoreExceptionMemManage,
         SCB_CFSR_DACCVIOL,
         0xFFFFF,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x000fffff\r\n"
         " -- NULL pointer dereference\x1b[0m\r\n",
         "MemManage"},
        {"stack guard",
         KoviCoreExceptionMemManage,
         SCB_CFSR_MSTKERR | SCB_CFSR_DACCVIOL,
         0x100000,
         "\r\n\x1b[0;31mMem fault:\r\n - stacking for exception entry\r\n"
         " - data access violation\r\n -- at 0x00100000\r\n"
         " -- MPU fault, possibly stack overflow\x1b[0m\r\n",
         "MemManage"},
        {"every memory-management cause, no address",
         KoviCoreExceptionMemManage,
         SCB_CFSR_MLSPERR | SCB_CFSR_MSTKERR | SCB_CFSR_MUNSTKERR | SCB_CFSR_DACCVIOL |
             SCB_CFSR_IACCVIOL,
         std::nullopt,
         "\r\n\x1b[0;31mMem fault:\r\n - lazy stacking for exception entry\r\n"
         " - stacking for exception entry\r\n - unstacking for exception return\r\n"
         " - data access violation\r\n - instruction access violation\r\n\x1b[0m\r\n",
         "MemManage"},
        {"bus, null",
         KoviCoreExceptionBusFault,
         SCB_CFSR_PRECISERR,
         0x0,
         "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n"
         " -- NULL pointer dereference\x1b[0m\r\n",
         "BusFault"},
        {"bus, every cause",
         KoviCoreExceptionBusFault,
         SCB_CFSR_LSPERR | SCB_CFSR_STKERR | SCB_CFSR_UNSTKERR | SCB_CFSR_IMPRECISERR |
             SCB_CFSR_PRECISERR | SCB_CFSR_IBUSERR,
         0x60000004,
         "\r\n\x1b[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n"
         " - stacking for exception entry\r\n - unstacking for exception return\r\n"
         " - imprecise data access\r\n - precise data access\r\n - instruction\r\n"
         " -- at 0x60000004\r\n\x1b[0m\r\n",
         "BusFault"},
        {"usage, every cause",
         KoviCoreExceptionUsageFault,
         SCB_CFSR_DIVBYZERO | SCB_CFSR_UNALIGNED | SCB_CFSR_STKOF | SCB_CFSR_NOCP | SCB_CFSR_INVPC |
             SCB_CFSR_INVSTATE | SCB_CFSR_UNDEFINSTR,
         std::nullopt,
         "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n"
         " - stack overflow\r\n - no coprocessor\r\n - invalid PC\r\n - invalid state\r\n"
         " - undefined instruction\r\n\x1b[0m\r\n\x1b[0;31m[CRASH]",
         "UsageFault"},
    };
    // Each case runs in its own child, since a fault ends the process.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                on_system_vectors();
                board.scb().raise_fault(c.exception, c.status, c.address);
            },
            testing::ExitedWithCode(halt_exit_code),
            testing::AllOf(
                testing::HasSubstr(c.report),
                testing::HasSubstr(std::string("[CRASH]")),
                testing::HasSubstr(c.crash)
            )
        );
    }
}

namespace {
/// A store as firmware makes it: straight to the address, without the undefined-behaviour
/// sanitizer's null check stopping it first, so that the fault path beneath sees it.
[[gnu::noinline, gnu::no_sanitize("null")]] void
store_word(volatile uint32_t* target, uint32_t value) {
    *target = value;
}

/// The host's own crash on a bad store: the signal, or, in a build with the address sanitizer,
/// the sanitizer's report of it and its exit.
bool is_host_segmentation_fault(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer, a bad store ends in the sanitizer's report and exit status 1,
    // not a signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
#else
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}
} // namespace

// After kovi_hal_mpu_init, a store to address 0 becomes a memory-management fault with the NULL
// note, not the host's own crash.
TEST_F(FaultReport, ANullStoreOnATaskIsTheMemoryManagementFault) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            kovi_hal_mpu_init();
            store_word(nullptr, 0x5A);
        },
        testing::ExitedWithCode(halt_exit_code),
        testing::AllOf(
            testing::HasSubstr(
                "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00000000\r\n"
                " -- NULL pointer dereference\x1b[0m\r\n"
            ),
            testing::HasSubstr("MemManage")
        )
    );
}

namespace {
/// Deeper than any stack: the recursion below runs out of stack long before.
volatile uint32_t recursion_limit = UINT32_MAX;

/// Recurses until the stack runs out; the array keeps every frame on the stack.
uint32_t recurse(uint32_t depth) {
    // A 256-byte volatile array keeps every frame large and on the stack; depth % 256 keeps the
    // index in range.
    volatile uint8_t frame[256];
    frame[depth % sizeof frame] = static_cast<uint8_t>(depth);
    // The limit is volatile, so it is read on every call and the recursion cannot be folded away.
    if (depth == recursion_limit) {
        return frame[0];
    }
    // Adding frame[0] after the call keeps this from being a tail call, so each level keeps its
    // frame.
    return recurse(depth + 1) + frame[0];
}
} // namespace

// The task runs at one level above the test task, so it preempts as soon as it is made. Its stack
// overflow hits the MPU guard. The fault address depends on where the stack ends, so only "at 0x"
// is matched.
TEST_F(FaultReport, ATaskRecursingPastItsStackIsReportedAsTheStackGuardFault) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            kovi_hal_mpu_init();
            kovi_test::TestTask runaway("runaway", kovi_test::kTestTaskPriority + 1, [] {
                (void)recurse(0);
            });
        },
        testing::ExitedWithCode(halt_exit_code),
        testing::AllOf(
            testing::HasSubstr("\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x"),
            testing::HasSubstr(" -- MPU fault, possibly stack overflow\x1b[0m\r\n"),
            testing::HasSubstr("MemManage")
        )
    );
}

// Without kovi_hal_mpu_init, nothing maps the null store into the HAL's fault path. The host
// crashes instead, and no report is printed.
TEST_F(FaultReport, ANullStoreTheMpuDoesNotGuardStaysTheHostsCrash) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            store_word(nullptr, 0x5A);
        },
        is_host_segmentation_fault,
        testing::Not(testing::HasSubstr("Mem fault"))
    );
}

// Clearing SHCSR turns the memory-management fault into a HardFault, so the Mem fault report does
// not appear.
TEST_F(FaultReport, ADisabledFaultIsReportedAsAHardFault) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            SCB->SHCSR = 0;
            board.scb().raise_fault(KoviCoreExceptionMemManage, SCB_CFSR_DACCVIOL, 0x0);
        },
        testing::ExitedWithCode(halt_exit_code),
        testing::AllOf(
            testing::HasSubstr("HardFault"), testing::Not(testing::HasSubstr("Mem fault"))
        )
    );
}

// The HSE is started with clock security on, and the test waits for ready before the failure is
// injected. Losing the HSE logs an error and requests a system reset, which ends the child with
// the halt status.
TEST_F(FaultReport, HseClockSecurityLogsAndResetsTheSystem) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            RCC->CR |= RCC_CR_HSEON | RCC_CR_CSSON;
            while ((RCC->CR & RCC_CR_HSERDY) == 0) {
            }
            board.rcc().fail_hse();
            (void)kovi_core_get_cycle_count();
        },
        testing::ExitedWithCode(3),
        testing::AllOf(
            testing::HasSubstr("[E][KoviHalInterrupt] \x1b[0mHSE CSS fired: resetting system\r\n"),
            testing::HasSubstr("reset: system reset request")
        )
    );
}

namespace {
void start_lse_with_clock_security() {
    PWR->DBPR = PWR_DBPR_DBP;
    RCC->BDCR = RCC_BDCR_LSEON;
    while ((RCC->BDCR & RCC_BDCR_LSERDY) == 0) {
    }
    RCC->BDCR |= RCC_BDCR_LSECSSON;
    kovi_hal_interrupt_init();
}
} // namespace

// fail_lse(false) means the crystal has stopped, so the handler logs it and resets the system.
TEST_F(FaultReport, LseClockSecurityResetsTheSystemWhenTheCrystalStopped) {
    EXPECT_EXIT(
        {
            sim::Board board;
            on_system_vectors();
            start_lse_with_clock_security();
            board.rcc().fail_lse(false);
            (void)kovi_core_get_cycle_count();
        },
        testing::ExitedWithCode(3),
        testing::AllOf(
            testing::HasSubstr("[E][KoviHalInterrupt] \x1b[0mLSE CSS fired: resetting system\r\n"),
            testing::HasSubstr("reset: system reset request")
        )
    );
}

TEST_F(FaultReport, LseClockSecurityGoesOnWhenTheCrystalIsAlive) {
    sim::Board board;
    core_test::LogCapture log;
    const KoviCoreVector* harness = kovi_core_get_vector_table();
    SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    start_lse_with_clock_security();
    // fail_lse(true) fires clock security while the crystal is still running. The handler logs
    // that the LSE is alive and turns clock security back on instead of resetting.
    board.rcc().fail_lse(true);
    (void)kovi_core_get_cycle_count();
    EXPECT_NE(
        log.text().find("[E][KoviHalInterrupt] \x1b[0mLSE CSS fired: but LSE is alive\r\n"),
        std::string::npos
    ) << log.text();
    // If clock security were not turned back on, a later real stop of the LSE would go unnoticed.
    EXPECT_NE(RCC->BDCR & RCC_BDCR_LSECSSON, 0u) << "clock security back on";
    kovi_core_set_vector_table(harness);
    kovi_nvic_disable_irq(4);
    kovi_nvic_disable_irq(95);
}
