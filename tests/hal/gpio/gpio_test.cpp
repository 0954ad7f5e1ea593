// Pins against the GPIO, EXTI and power controller models: configuration in every mode with the
// standby pull mirror, the start-up of the port clocks and pin lines, pin interrupts with their
// shared slots, the checks on misuse, and the front display's power line.

#include <hal/gpio/gpio.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "cortex_core.h"
#include "cortex_nvic.h"
#include "exti.h"
#include "hal_board.h"
#include "pwr.h"
#include "rcc.h"

namespace {

// Exercises the GPIO HAL on a simulated board. Each test gets a fresh HalBoard with the early
// resource start-up done, configures pins from the board pin table, and checks the port, EXTI,
// NVIC and standby-pull registers or the models' view of them. Interrupt tests drive a test pin on
// a shared net, then let pending interrupts run at the next cycle-counter read, and count calls
// through count_call and the globals it sets. Misuse runs in death-test children that expect the
// halt exit code and a message. The interrupt slot table is global, so TearDown empties every slot
// after each test.
constexpr uint32_t kPortB = 1;
// Port indexes count from A = 0. They select a port's PWR standby pull registers and are the value
// the EXTI model reports for a routed line.
constexpr uint32_t kPortC = 2;

// Set by count_call; tests reset them and compare after each edge.
int calls = 0;
void* seen_context = nullptr;
void count_call(void* context) {
    ++calls;
    seen_context = context;
}

/// A test pin changes outside the firmware: the interrupt it raises is taken at the firmware's
/// next delivery point, here a read of the cycle counter.
void take_pending_interrupts() {
    static_cast<void>(kovi_core_get_cycle_count());
}

class Gpio : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reset so that counts from an earlier test don't carry over. The hal_ member has already
        // been constructed at this point.
        calls = 0;
        seen_context = nullptr;
        kovi_hal_resources_init_early();
    }
    void TearDown() override {
        // gpio_interrupt outlives each test, so a slot left filled would still hold this test's
        // callback in the next one.
        for (uint32_t number = 0; number < 16; ++number) {
            gpio_interrupt[number].callback = nullptr;
            gpio_interrupt[number].context = nullptr;
        }
    }
    sim::Board& board() { return hal_.board(); }

    hal_test::HalBoard hal_;
};

/// A board device on its own net with chip pin PC6 (the charger's interrupt output).
class GpioWithDevice : public Gpio {
  protected:
    void SetUp() override {
        Gpio::SetUp();
        // PC6 and the device pin share one net, and a push-pull device drives the level, so
        // set_output produces the edges.
        net_.connect(board().gpio_pin('C', 6));
        net_.connect(device_);
        device_.set_drive(sim::Drive::push_pull);
    }
    sim::Net net_{"bq25798_irq"};
    sim::Pin device_{"charger_int"};
};

} // namespace

TEST_F(Gpio, ResourcesSwitchOnEveryPortAndThePinLinesAtPriorityTen) {
    EXPECT_EQ(RCC->AHB2ENR1 & 0x3FFu, 0x3FFu);
    for (uint32_t line = KOVI_EXTI0_IRQ_LINE; line < KOVI_EXTI0_IRQ_LINE + 16; ++line) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(kovi_nvic_is_enabled(line));
        EXPECT_EQ(kovi_nvic_get_priority(line), 10u);
    }
    EXPECT_FALSE(kovi_nvic_is_enabled(KOVI_EXTI0_IRQ_LINE + 16));
}

TEST_F(Gpio, InitSetsModeOutputTypePullSpeedAndAlternateFunction) {
    struct Case {
        const char* name;
        GpioMode mode;
        GpioPull pull;
        GpioSpeed speed;
        GpioAltFn alt_fn;
        uint32_t moder;
        bool open_drain;
        uint32_t pupdr;
        bool standby_up;
        bool standby_down;
    };
    // Pull up must set the pin's bit in the standby PUCR, pull down in PDCR, and no pull must
    // clear both. The same pin is reconfigured case after case, so each case also shows the
    // previous case's bits were cleared.
    const Case cases[] = {
        {"input pulled down",
         GpioModeInput,
         GpioPullDown,
         GpioSpeedLow,
         GpioAltFnUnused,
         GPIO_MODER_INPUT,
         false,
         GPIO_PUPDR_DOWN,
         false,
         true},
        {"push-pull output",
         GpioModeOutputPushPull,
         GpioPullNo,
         GpioSpeedMedium,
         GpioAltFnUnused,
         GPIO_MODER_OUTPUT,
         false,
         GPIO_PUPDR_NONE,
         false,
         false},
        {"open-drain output pulled up",
         GpioModeOutputOpenDrain,
         GpioPullUp,
         GpioSpeedHigh,
         GpioAltFnUnused,
         GPIO_MODER_OUTPUT,
         true,
         GPIO_PUPDR_UP,
         true,
         false},
        {"SPI1 function",
         GpioModeAltFunctionPushPull,
         GpioPullNo,
         GpioSpeedVeryHigh,
         GpioAltFn5SPI1,
         GPIO_MODER_ALTERNATE,
         false,
         GPIO_PUPDR_NONE,
         false,
         false},
        {"I2C1 function",
         GpioModeAltFunctionOpenDrain,
         GpioPullUp,
         GpioSpeedLow,
         GpioAltFn4I2C1,
         GPIO_MODER_ALTERNATE,
         true,
         GPIO_PUPDR_UP,
         true,
         false},
        {"analog",
         GpioModeAnalog,
         GpioPullNo,
         GpioSpeedLow,
         GpioAltFnUnused,
         GPIO_MODER_ANALOG,
         false,
         GPIO_PUPDR_NONE,
         false,
         false},
    };
    // PB9 is port B, mask bit 9, which is the index checked in every register below.
    const GpioPin& pin = gpio_i2c_sda; // PB9
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kovi_hal_gpio_init_ex(&pin, c.mode, c.pull, c.speed, c.alt_fn);
        const sim::GpioPort& port = board().gpio('B');
        EXPECT_EQ(port.mode(9), c.moder);
        EXPECT_EQ(port.open_drain(9), c.open_drain);
        EXPECT_EQ(port.pull(9), c.pupdr);
        // Speed and alternate function are compared as their raw enum values.
        EXPECT_EQ(port.speed(9), static_cast<uint32_t>(c.speed));
        if (c.alt_fn != GpioAltFnUnused) {
            EXPECT_EQ(port.alternate_function(9), static_cast<uint32_t>(c.alt_fn));
        }
        EXPECT_EQ((PWR->STANDBY_PULL[kPortB].PUCR >> 9) & 1u, c.standby_up ? 1u : 0u);
        EXPECT_EQ((PWR->STANDBY_PULL[kPortB].PDCR >> 9) & 1u, c.standby_down ? 1u : 0u);
        EXPECT_EQ(PWR->STANDBY_PULL[kPortB].PUCR & ~(1u << 9), 0u) << "other pins untouched";
    }
}

TEST_F(Gpio, InterruptAndEventModesMakeAnInputAndRouteTheLineToThePort) {
    struct Case {
        GpioMode mode;
        bool rising;
        bool falling;
        bool event;
    };
    const Case cases[] = {
        {GpioModeInterruptRise, true, false, false},
        {GpioModeInterruptFall, false, true, false},
        {GpioModeInterruptRiseFall, true, true, false},
        {GpioModeEventRise, true, false, true},
        {GpioModeEventFall, false, true, true},
        {GpioModeEventRiseFall, true, true, true},
    };
    constexpr uint32_t bit = 1u << 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // EMR1 is cleared before each case, so the event bit reflects only that case's mode;
        // interrupt modes must leave it off.
        EXTI->EMR1 = 0;
        kovi_hal_gpio_init(&gpio_bq25798_irq, c.mode, GpioPullUp, GpioSpeedLow);
        EXPECT_EQ(board().gpio('C').mode(6), GPIO_MODER_INPUT);
        EXPECT_EQ(board().exti().routed_port(6), kPortC);
        EXPECT_EQ((EXTI->RTSR1 & bit) != 0, c.rising);
        EXPECT_EQ((EXTI->FTSR1 & bit) != 0, c.falling);
        EXPECT_EQ((EXTI->EMR1 & bit) != 0, c.event);
    }
}

TEST_F(GpioWithDevice, EachEdgeOfTheChosenKindCallsTheCallbackOnce) {
    struct Case {
        GpioMode mode;
        int calls_on_rise;
        int calls_on_fall;
    };
    const Case cases[] = {
        {GpioModeInterruptRise, 1, 0},
        {GpioModeInterruptFall, 0, 1},
        {GpioModeInterruptRiseFall, 1, 1},
    };
    int context = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The line is low before init, so the first edge the callback can see is the rise below.
        device_.set_output(false);
        kovi_hal_gpio_init(&gpio_bq25798_irq, c.mode, GpioPullNo, GpioSpeedLow);
        kovi_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, &context);
        calls = 0;
        device_.set_output(true);
        take_pending_interrupts();
        EXPECT_EQ(calls, c.calls_on_rise);
        device_.set_output(false);
        take_pending_interrupts();
        // calls keeps counting across the rise and the fall, so RiseFall expects 1 and then 2.
        EXPECT_EQ(calls, c.calls_on_rise + c.calls_on_fall);
        EXPECT_EQ(seen_context, calls > 0 ? &context : nullptr);
        EXPECT_EQ(EXTI->RPR1 | EXTI->FPR1, 0u) << "handled edges are cleared";
        // The callback is removed so the global slot is free for the next case's add.
        kovi_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
        seen_context = nullptr;
    }
}

TEST_F(GpioWithDevice, AMaskedLineKeepsItsEdgeUntilEnabledAgain) {
    kovi_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    device_.set_output(true);
    kovi_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, nullptr);
    // While masked, the falling edge is only latched. Enabling delivers it at once, with no
    // further delivery point needed.
    kovi_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
    device_.set_output(false);
    take_pending_interrupts();
    EXPECT_EQ(calls, 0);
    kovi_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
    EXPECT_EQ(calls, 1);
}

TEST_F(GpioWithDevice, LeavingTheInterruptModesDetachesALiveLine) {
    constexpr uint32_t bit = 1u << 6;
    // The rise latched while masked is delivered on enable, which is why calls is zeroed after it.
    kovi_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptRiseFall, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, nullptr);
    kovi_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
    device_.set_output(true); // pending, masked
    kovi_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
    calls = 0;
    // With interrupts off, the fall stays pending while the pin leaves the interrupt modes. After
    // re-enabling, nothing may fire, and the mask, both triggers and the pending bit must all be
    // cleared.
    kovi_core_irq_disable();
    device_.set_output(false); // pending again while interrupts are off
    kovi_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInput);
    kovi_core_irq_enable();
    EXPECT_EQ(calls, 0) << "the pending edge went with the line";
    EXPECT_EQ(EXTI->IMR1 & bit, 0u);
    EXPECT_EQ(EXTI->RTSR1 & bit, 0u);
    EXPECT_EQ(EXTI->FTSR1 & bit, 0u);
    EXPECT_EQ(EXTI->FPR1 & bit, 0u);
}

TEST_F(Gpio, APinOfAnotherPortLeavesTheLineItDoesNotOwn) {
    constexpr uint32_t bit = 1u << 6;
    kovi_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    kovi_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, nullptr);
    kovi_hal_gpio_init_simple(&gpio_usart1_tx, GpioModeOutputPushPull); // PB6
    EXPECT_EQ(EXTI->IMR1 & bit, bit);
    EXPECT_EQ(EXTI->RTSR1 & bit, bit);
    EXPECT_EQ(board().exti().routed_port(6), kPortC);
}

TEST_F(Gpio, PinNumberIsThePositionOfTheMaskBit) {
    struct Case {
        const GpioPin* pin;
        uint8_t number;
    };
    // The pin number is the index of the single set bit in the pin's mask, from 0 to 15.
    const Case cases[] = {
        {&gpio_front_display_le_ospi_d1, 0},
        {&gpio_917_rst, 4},
        {&gpio_front_display_dclk_ospi_clk, 10},
        {&gpio_ucpd_cc1, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kovi_hal_gpio_get_pin_num(c.pin), c.number);
    }
}

TEST(GpioDeath, MisuseStopsTheSystem) {
    // Mask 0x0030 (bits 4 and 5) and mask 0 are not single bits. Port index 10 is past J, and base
    // + 4 is no port's start. pa5 and pb5 share pin number 5.
    static const GpioPin two_bits = {KOVI_GPIO_PORT_BASE(0), 0x0030};
    static const GpioPin no_bit = {KOVI_GPIO_PORT_BASE(0), 0};
    static const GpioPin port_k = {KOVI_GPIO_PORT_BASE(10), 0x0001};
    static const GpioPin between_ports = {KOVI_GPIO_PORT_BASE(1) + 4, 0x0001};
    static const GpioPin pa5 = {KOVI_GPIO_PORT_BASE(0), 1u << 5};
    static const GpioPin pb5 = {KOVI_GPIO_PORT_BASE(1), 1u << 5};
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // Pull 3 and mode 12 are past the values the HAL accepts.
    const Case cases[] = {
        {"alternate-function mode without a function",
         [] {
             // kovi_hal_gpio_init takes no alternate function, so an alternate-function mode
             // through it has none to set.
             kovi_hal_gpio_init(
                 &gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow
             );
         },
         "kovi_check failed"},
        {"two bits in the mask",
         [] { kovi_hal_gpio_init_simple(&two_bits, GpioModeInput); },
         "Invalid argument"},
        {"no bit in the mask",
         [] { kovi_hal_gpio_init_simple(&no_bit, GpioModeInput); },
         "Invalid argument"},
        {"port past J",
         [] { kovi_hal_gpio_init_simple(&port_k, GpioModeInput); },
         "Invalid argument"},
        {"address inside a port",
         [] { kovi_hal_gpio_init_simple(&between_ports, GpioModeInput); },
         "Invalid argument"},
        {"pull out of range",
         [] { kovi_hal_gpio_init(&pa5, GpioModeInput, static_cast<GpioPull>(3), GpioSpeedLow); },
         "Incorrect GpioPull"},
        {"mode out of range",
         [] { kovi_hal_gpio_init_simple(&pa5, static_cast<GpioMode>(12)); },
         "Incorrect GpioMode"},
        {"pin 5 of another port while pin 5 has a callback",
         [] {
             // Interrupt slots are shared by pin number across ports, so the second add for pin 5
             // must fail.
             kovi_hal_gpio_add_int_callback(&pa5, count_call, nullptr);
             kovi_hal_gpio_add_int_callback(&pb5, count_call, nullptr);
         },
         "kovi_check failed"},
        {"no callback",
         [] { kovi_hal_gpio_add_int_callback(&pa5, nullptr, nullptr); },
         "kovi_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain TEST has no fixture, so each child builds its own HalBoard and runs the start-up
        // itself.
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_resources_init_early();
                c.body();
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            c.message
        );
    }
}

TEST_F(Gpio, DisplayPowerLineIsAnOpenDrainOutputThePowerCircuitCanPullLow) {
    sim::Pin power_circuit("power_switch");
    // The power circuit shares PB12's line.
    board().front_display_power().connect(power_circuit);
    kovi_hal_display_power_pin_init();
    EXPECT_EQ(board().gpio('B').mode(12), GPIO_MODER_OUTPUT);
    EXPECT_TRUE(board().gpio('B').open_drain(12));
    EXPECT_EQ(board().gpio('B').pull(12), GPIO_PUPDR_UP);
    EXPECT_FALSE(kovi_hal_display_power_pin_read()) << "the output starts driving low";
    kovi_hal_display_power_pin_attach_callback(count_call, nullptr);
    EXPECT_EQ(calls, 0) << "the output's own edge, taking over the pulled-up line before the "
                           "callback was attached, is not the power circuit's";

    struct Step {
        const char* name;
        bool enable;
        bool circuit_pulls_low;
        bool line;
        int calls;
    };
    // calls counts each edge of the line: release goes high (1), the circuit pulls low (2), it
    // lets go (3), and the HAL drives low (4). A low line pulled low again makes no edge, so the
    // count stays at 4.
    const Step steps[] = {
        {"released: power on", true, false, true, 1},
        {"the power circuit cuts the supply", true, true, false, 2},
        {"the circuit lets go", true, false, true, 3},
        {"driven low: power off", false, false, false, 4},
        {"driven low while the circuit pulls low too", false, true, false, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.enable) {
            kovi_hal_display_power_enable();
        } else {
            kovi_hal_display_power_disable();
        }
        // set_output(false) with open-drain drive pulls the line low; input drive releases it to
        // the pull-up or the HAL's output.
        power_circuit.set_output(false);
        power_circuit.set_drive(s.circuit_pulls_low ? sim::Drive::open_drain : sim::Drive::input);
        take_pending_interrupts();
        EXPECT_EQ(kovi_hal_display_power_pin_read(), s.line);
        EXPECT_EQ(board().front_display_power().level(), s.line);
        EXPECT_EQ(calls, s.calls) << "one callback per edge of the line";
    }
    // While masked, the rising edge from enable is latched but not delivered; unmasking hands it
    // over exactly once.
    kovi_hal_display_power_pin_interrupt_disable();
    power_circuit.set_drive(sim::Drive::input);
    kovi_hal_display_power_enable();
    take_pending_interrupts();
    EXPECT_TRUE(kovi_hal_display_power_pin_read());
    EXPECT_EQ(calls, 4) << "masked";
    kovi_hal_display_power_pin_interrupt_enable();
    EXPECT_EQ(calls, 5) << "the masked edge arrives once unmasked";
}
