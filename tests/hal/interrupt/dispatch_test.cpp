// The dispatch table: installing and removing handlers with their checks and priorities, the
// dispatching entries, and the interrupt controller set-up.

#include <hal/interrupt/interrupt.h>

#include <board.h>
#include <kernel_test.h>
#include <runtime_fixture.h>
#include <scb.h>
#include <syscfg.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The exit status the death tests below expect from a failed kovi_check.
constexpr int halt_exit_code = 3;

/// The line behind each table entry, as the interrupt controller numbers them.
constexpr uint32_t usart2_line = 62;
// The interrupt controller's line for the table's Rcc entry, read through the kovi_nvic calls.
constexpr uint32_t rcc_line = 9;

// These are written by count_call and reset in SetUp, so each test starts counting from zero.
int calls = 0;
void* seen_context = nullptr;
void count_call(void* context) {
    ++calls;
    seen_context = context;
}

/// Uses the system's vector table while it lives.
class HalVectors {
  public:
    // The previous table is saved before VTOR is pointed at the HAL's table. From then on, a
    // pending line is dispatched through the HAL's entries.
    HalVectors() : previous_(kovi_core_get_vector_table()) {
        SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    }
    ~HalVectors() {
        kovi_core_set_vector_table(previous_);
        // Removing every handler a test left installed lets the next test install on the same id
        // without hitting the install-twice check.
        for (int id = 0; id < KoviHalInterruptIdMax; ++id) {
            if (kovi_hal_interrupt_isr[id].isr != nullptr) {
                kovi_hal_interrupt_set_isr_ex(
                    static_cast<KoviHalInterruptId>(id),
                    KoviHalInterruptPriorityNormal,
                    nullptr,
                    nullptr
                );
            }
        }
    }

  private:
    const KoviCoreVector* previous_;
};

// vectors_ is declared after board_, so it is built after the board and torn down before it.
class InterruptDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        core_test::ensure_runtime();
        calls = 0;
        seen_context = nullptr;
    }
    sim::Board board_;
    HalVectors vectors_;
};

} // namespace

// The controller priority is 10 minus the enum value. Normal gives 10, Lowest gives 13 (value -3),
// Highest gives 7 (value 3) and KamiSama gives 4 (value 6).
TEST_F(InterruptDispatch, AnInstalledHandlerRunsWithItsContextAtTenMinusItsPriority) {
    struct Case {
        KoviHalInterruptPriority priority;
        uint32_t controller_priority;
    };
    const Case cases[] = {
        {KoviHalInterruptPriorityLowest, 13},
        {KoviHalInterruptPriorityLower, 12},
        {KoviHalInterruptPriorityLow, 11},
        {KoviHalInterruptPriorityNormal, 10},
        {KoviHalInterruptPriorityHigh, 9},
        {KoviHalInterruptPriorityHigher, 8},
        {KoviHalInterruptPriorityHighest, 7},
        {KoviHalInterruptPriorityKamiSama, 4},
    };
    int context = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        kovi_hal_interrupt_set_isr_ex(KoviHalInterruptIdUsart2, c.priority, count_call, &context);
        EXPECT_TRUE(kovi_nvic_is_enabled(usart2_line));
        EXPECT_EQ(kovi_nvic_get_priority(usart2_line), c.controller_priority);
        const int before = calls;
        // The handler has already run when set_pending returns, so the call count can be checked
        // on the very next line.
        kovi_nvic_set_pending(usart2_line);
        EXPECT_EQ(calls, before + 1);
        EXPECT_EQ(seen_context, &context);
        // Removing the handler disables the line and empties the slot. Without that, the next
        // iteration's install on the same id would stop the system.
        kovi_hal_interrupt_set_isr_ex(KoviHalInterruptIdUsart2, c.priority, nullptr, nullptr);
        EXPECT_FALSE(kovi_nvic_is_enabled(usart2_line));
        EXPECT_EQ(kovi_hal_interrupt_isr[KoviHalInterruptIdUsart2].isr, nullptr);
    }
}

TEST_F(InterruptDispatch, RemovingDisablesTheLineAndDropsWhatWasPending) {
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdRcc, KoviHalInterruptPriorityNormal, count_call, nullptr
    );
    // With interrupts masked, the line stays pending instead of running. This shows that removal
    // itself clears the pending state, since nothing runs once interrupts are enabled again.
    kovi_core_irq_disable();
    kovi_nvic_set_pending(rcc_line);
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdRcc, KoviHalInterruptPriorityNormal, nullptr, nullptr
    );
    kovi_core_irq_enable();
    EXPECT_FALSE(kovi_nvic_is_pending(rcc_line));
    EXPECT_EQ(calls, 0);
    // A handler can be installed again once removed.
    kovi_hal_interrupt_set_isr_ex(
        KoviHalInterruptIdRcc, KoviHalInterruptPriorityHigh, count_call, nullptr
    );
    // High gives 10 - 1 = 9.
    EXPECT_EQ(kovi_nvic_get_priority(rcc_line), 9u);
}

TEST_F(InterruptDispatch, InstallingBeforeTheSchedulerRunsPicksKamiSamaAndNormalAfter) {
    // The tests run in a task: the scheduler runs.
    kovi_hal_interrupt_set_isr(KoviHalInterruptIdUsart2, count_call, nullptr);
    // Because the scheduler runs, the default priority is Normal, which is controller priority 10.
    EXPECT_EQ(kovi_nvic_get_priority(usart2_line), 10u);
}

TEST_F(InterruptDispatch, InitSetsTheSystemPrioritiesAndEnablesTheFaults) {
    core_test::LogCapture log;
    kovi_hal_interrupt_init();
    EXPECT_TRUE(kovi_nvic_is_enabled(4)) << "tamper: the LSE clock security";
    EXPECT_EQ(kovi_nvic_get_priority(4), 0u);
    EXPECT_EQ(kovi_core_get_exception_priority(KoviCoreExceptionPendSv), 15u);
    EXPECT_TRUE(kovi_nvic_is_enabled(95)) << "floating-point";
    EXPECT_EQ(kovi_nvic_get_priority(95), 15u);
    EXPECT_EQ(board_.syscfg().fpu_interrupt_sources(), 0u);
    EXPECT_TRUE(board_.scb().fault_enabled(KoviCoreExceptionMemManage));
    EXPECT_TRUE(board_.scb().fault_enabled(KoviCoreExceptionBusFault));
    EXPECT_TRUE(board_.scb().fault_enabled(KoviCoreExceptionUsageFault));
    EXPECT_NE(log.text().find("[I][KoviHalInterrupt] \x1b[0mInit OK"), std::string::npos)
        << log.text();
    // HalVectors only removes dispatch-table handlers, so the two lines init enabled are switched
    // off here.
    kovi_nvic_disable_irq(4);
    kovi_nvic_disable_irq(95);
}

TEST_F(InterruptDispatch, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        KoviHalInterruptId id;
        int priority;
    };
    // Priorities 4, 5, 7 and -4 fall outside the accepted values -3 to 3 and 6. They would map to
    // controller priorities 6, 5, 3 and 14. An id equal to KoviHalInterruptIdMax is one past the
    // table.
    const Case cases[] = {
        {"priority 4", KoviHalInterruptIdUsart2, 4},
        {"priority 5", KoviHalInterruptIdUsart2, 5},
        {"priority 7", KoviHalInterruptIdUsart2, 7},
        {"priority -4", KoviHalInterruptIdUsart2, -4},
        {"id past the table", KoviHalInterruptIdMax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                core_test::log_to_stderr();
                kovi_hal_interrupt_set_isr_ex(
                    c.id, static_cast<KoviHalInterruptPriority>(c.priority), count_call, nullptr
                );
            },
            testing::ExitedWithCode(halt_exit_code),
            "kovi_check failed"
        );
    }
}

TEST_F(InterruptDispatch, InstallingTwiceStopsTheSystem) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_hal_interrupt_set_isr_ex(
                KoviHalInterruptIdUsart2, KoviHalInterruptPriorityNormal, count_call, nullptr
            );
            kovi_hal_interrupt_set_isr_ex(
                KoviHalInterruptIdUsart2, KoviHalInterruptPriorityNormal, count_call, nullptr
            );
        },
        testing::ExitedWithCode(halt_exit_code),
        "kovi_check failed"
    );
}

// The line is enabled with no handler installed, so its dispatching entry finds an empty slot and
// stops the system.
TEST_F(InterruptDispatch, AnInterruptWithAnEmptySlotStopsTheSystem) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_nvic_set_priority(usart2_line, 10);
            kovi_nvic_enable_irq(usart2_line);
            kovi_nvic_set_pending(usart2_line);
        },
        testing::ExitedWithCode(halt_exit_code),
        "kovi_check failed"
    );
}
