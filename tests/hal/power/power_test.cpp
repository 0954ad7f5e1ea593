// Sleep permission, the device reset and the co-processor's reset as a board device on its two
// lines sees it.

#include <hal/gpio/gpio.h>
#include <hal/power/power.h>

#include <board.h>
#include <core.h>
#include <gpio.h>
#include <kernel_test.h>
#include <pin_observer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr sim::Nanoseconds kMs = 1'000'000;

TEST(Power, SleepIsAvailableOnlyWhileNoInsomniaRequestIsHeld) {
    EXPECT_EQ(kovi_hal_power.insomnia, 0u) << "nothing in this system raises it";
    EXPECT_TRUE(kovi_hal_power_sleep_available());
    kovi_hal_power.insomnia = 2;
    EXPECT_FALSE(kovi_hal_power_sleep_available());
    kovi_hal_power.insomnia = 0;
    EXPECT_TRUE(kovi_hal_power_sleep_available());
}

TEST(Power, ResetRequestsTheSystemResetAtOnce) {
    EXPECT_EXIT(
        {
            sim::Board board;
            kovi_hal_power_reset();
        },
        testing::ExitedWithCode(3),
        "reset: system reset request"
    );
}

/// The co-processor's side of its reset and boot-mode lines: inputs with the pull-ups that hold
/// both lines high while the microcontroller leaves them released.
class CoprocessorReset : public ::testing::Test {
  protected:
    void SetUp() override {
        kovi_hal_resources_init_early();
        reset_input_.set_pull(sim::Pull::up);
        boot_input_.set_pull(sim::Pull::up);
        board_.coprocessor_reset().connect(reset_input_);
        board_.coprocessor_boot().connect(boot_input_);
    }

    sim::Board board_;
    sim::Pin reset_input_{"coprocessor_nreset_in"};
    sim::Pin boot_input_{"coprocessor_boot_in"};
};

/// An edge expected within [earliest, latest] of the call's start; the delays wait whole kernel
/// ticks, so a wait of n ms ends within a tick after n ms.
struct ExpectedEdge {
    bool high;
    sim::Nanoseconds earliest;
    sim::Nanoseconds latest;
};

void expect_edges(
    const std::vector<sim::PinObserver::Edge>& seen,
    const std::vector<ExpectedEdge>& expected,
    sim::Nanoseconds start
) {
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].high, expected[i].high);
        EXPECT_GE(seen[i].at - start, expected[i].earliest);
        EXPECT_LE(seen[i].at - start, expected[i].latest);
    }
}

TEST_F(CoprocessorReset, PulsesTheLinesInOrderAndReleasesThem) {
    // The pin set-up's register accesses before the first edge take tens of microseconds at the
    // reset clock of 4 MHz.
    constexpr sim::Nanoseconds kAtOnce = 100'000;
    struct Case {
        const char* name;
        bool to_dfu;
        std::vector<ExpectedEdge> reset;
        std::vector<ExpectedEdge> boot;
        sim::Nanoseconds duration;
    };
    const Case cases[] = {
        {"normal operation",
         false,
         {{false, 0, kAtOnce}, {true, 20 * kMs, 21 * kMs + kAtOnce}},
         {},
         20 * kMs},
        {"boot-loader",
         true,
         {{false, 0, kAtOnce}, {true, 20 * kMs, 21 * kMs + kAtOnce}},
         {{false, 0, kAtOnce}, {true, 170 * kMs, 172 * kMs + kAtOnce}},
         170 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PinObserver reset(board_.coprocessor_reset());
        sim::PinObserver boot(board_.coprocessor_boot());
        ASSERT_TRUE(reset.level());
        ASSERT_TRUE(boot.level());

        const sim::Nanoseconds start = sim::now();
        kovi_hal_power_reset_917(c.to_dfu);
        const sim::Nanoseconds took = sim::now() - start;

        expect_edges(reset.edges(), c.reset, start);
        expect_edges(boot.edges(), c.boot, start);
        if (c.to_dfu) {
            EXPECT_LE(boot.edges().front().at, reset.edges().front().at)
                << "the boot-mode line is low before the reset line falls";
        }
        EXPECT_GE(took, c.duration);
        EXPECT_LE(took, c.duration + 2 * kMs + kAtOnce);
        for (const GpioPin* pin : {&gpio_917_rst, &gpio_917_swo}) {
            const uint32_t number = kovi_hal_gpio_get_pin_num(pin);
            EXPECT_EQ((kovi_hal_gpio_port(pin)->MODER >> (2 * number)) & 3u, GPIO_MODER_ANALOG)
                << "released";
        }
    }
}

} // namespace
