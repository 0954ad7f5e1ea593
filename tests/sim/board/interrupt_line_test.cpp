// Interrupt lines with level semantics, as a peripheral drives them, and interrupts never taken
// inside the delivery of an event.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "basic_timer.h"
#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "interrupt_line.h"
#include "kernel_test.h"
#include "task.h"

namespace {

constexpr uint32_t kLine = kovi_test::kTestIrqLine;
constexpr uint32_t kPriority = kovi_test::kTestIrqPriority;

void install(uint32_t line, std::function<void()> handler) {
    kovi_test::set_irq_handler(line, std::move(handler));
    kovi_nvic_set_priority(line, kPriority);
    kovi_nvic_enable_irq(line);
}

} // namespace

TEST(InterruptLine, AnAssertedLineIsTakenAgainUntilTheHandlerClearsTheCause) {
    struct Case {
        int clear_on_entry; // the handler clears the cause on this entry
        bool pulse;         // a pulsed line instead of a held one
        int expected_entries;
    };
    const Case cases[] = {
        {1, false, 1},
        {3, false, 3},
        {7, false, 7},
        {3, true, 1}, // a pulse is pending once, whatever the handler does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            "clear on entry " + std::to_string(c.clear_on_entry) + (c.pulse ? ", pulse" : "")
        );
        sim::InterruptLine line(kLine);
        int entries = 0;
        install(kLine, [&] {
            if (++entries == c.clear_on_entry) {
                line.set(false);
            }
        });
        if (c.pulse) {
            line.pulse();
        } else {
            line.set(true);
        }
        kovi_core_irq_enable(); // a delivery point
        EXPECT_EQ(entries, c.expected_entries);
        EXPECT_FALSE(line.asserted());
        EXPECT_FALSE(kovi_nvic_is_pending(kLine));
    }
}

TEST(InterruptLine, AHandlerRunsOncePerAssertionWhateverItDoesToTheHeldLine) {
    // A peripheral re-evaluates its line on every register access; while the handler runs,
    // only a new assertion (the line lowered and raised, or a pulse) pends it again.
    struct Case {
        const char* name;
        std::function<void(sim::InterruptLine&)> first_entry;
        int expected_entries;
    };
    const Case cases[] = {
        {"held, driven again, then cleared",
         [](sim::InterruptLine& line) {
             line.set(true);
             line.set(true);
             line.set(false);
         },
         1},
        {"cleared, then asserted anew",
         [](sim::InterruptLine& line) {
             line.set(false);
             line.set(true);
             line.set(false);
         },
         2},
        {"cleared, then pulsed",
         [](sim::InterruptLine& line) {
             line.set(false);
             line.pulse();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InterruptLine line(kLine);
        int entries = 0;
        install(kLine, [&] {
            if (++entries == 1) {
                c.first_entry(line);
            } else {
                line.set(false);
            }
        });
        line.set(true);
        kovi_core_irq_enable(); // a delivery point
        EXPECT_EQ(entries, c.expected_entries);
        EXPECT_FALSE(kovi_nvic_is_pending(kLine));
    }
}

TEST(InterruptLine, ClearingThePendingBitDoesNotStickWhileTheLineIsAsserted) {
    sim::InterruptLine line(kLine);
    kovi_test::set_irq_handler(kLine, [] {});
    kovi_nvic_disable_irq(kLine);
    line.set(true);
    kovi_nvic_clear_pending(kLine);
    EXPECT_TRUE(kovi_nvic_is_pending(kLine)) << "the peripheral still requests";
    line.set(false);
    EXPECT_TRUE(kovi_nvic_is_pending(kLine)) << "lowering the line keeps what was latched";
    kovi_nvic_clear_pending(kLine);
    EXPECT_FALSE(kovi_nvic_is_pending(kLine));
}

TEST(InterruptLine, ANumberTheControllerDoesNotHaveIsAWiringError) {
    EXPECT_THROW(sim::InterruptLine(KOVI_NVIC_LINE_COUNT), std::out_of_range);
    EXPECT_NO_THROW(sim::InterruptLine(KOVI_NVIC_LINE_COUNT - 1));
}

TEST(InterruptLine, TimerUpdateInterruptComesBackUntilTheStatusFlagIsCleared) {
    // The basic timer holds its line while UIF and UIE are set: a handler that forgets to clear
    // UIF is entered again at once.
    sim::Board board;
    int entries = 0;
    install(KOVI_TIM6_IRQ_LINE, [&] {
        if (++entries == 4) {
            TIM6->SR = ~TIM_SR_UIF;
        }
    });
    TIM6->ARR = 99;
    TIM6->DIER = TIM_DIER_UIE;
    TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;
    vTaskDelay(1);
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(board.tim6().updates(), 1u);
    EXPECT_FALSE(board.tim6().irq().asserted());
    // Masking the update interrupt lowers the line as well.
    TIM6->CR1 = TIM_CR1_URS;
    TIM6->EGR = TIM_EGR_UG; // no flag from UG under URS
    TIM6->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;
    TIM6->DIER = 0;
    vTaskDelay(1);
    EXPECT_EQ(entries, 4);
    EXPECT_NE(TIM6->SR & TIM_SR_UIF, 0u);
    EXPECT_FALSE(board.tim6().irq().asserted());
}

TEST(InterruptLine, AnEventThatPendsAnInterruptNeverRunsItsHandlerInsideEventDelivery) {
    // Two events fall due at the same time; the first pends an interrupt through the controller
    // (itself a delivery point). The handler runs once both events have run, never between them.
    std::vector<std::string> order;
    install(kLine, [&] { order.push_back("handler"); });
    const uint64_t due = sim::now() + 10'000;
    sim::schedule_at(due, [&] {
        order.push_back("first event");
        kovi_nvic_set_pending(kLine);
        order.push_back("first event returns");
    });
    sim::schedule_at(due, [&] { order.push_back("second event"); });
    vTaskDelay(1);
    EXPECT_EQ(
        order,
        (std::vector<std::string>{"first event", "first event returns", "second event", "handler"})
    );
}
