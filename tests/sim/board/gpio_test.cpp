// The GPIO ports and the EXTI pin lines as board devices and the firmware see them: pin levels on
// the board's nets for every mode, the output registers, reset values, the clock gate, edge
// detection with its pending bits, interrupt lines and events, and the pin observer probe.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "cortex_nvic.h"
#include "exti.h"
#include "gpio.h"
#include "kernel_test.h"
#include "pin_observer.h"
#include "rcc.h"

namespace {

// Pin 12 of port B, which the wiring test below shows drives the front_display_power net.
constexpr uint32_t kPb12 = 12;
// One enable bit per port, starting at bit 0; with a count of 3 this would be 0b111.
constexpr uint32_t kAllPorts = (1u << KOVI_GPIO_PORT_COUNT) - 1;

// Every port access with its clock off ends the run, as the death test below checks, so each
// fixture calls this before touching a port.
void enable_port_clocks() {
    RCC->AHB2ENR1 |= kAllPorts;
}

// Replaces only the `width`-bit field of `pin` and leaves the other pins alone. For pin 12 with
// width 2 the mask is 0x3 << 24 = 0x03000000, and value 1 becomes 0x01000000. `value` must fit in
// `width` bits, or it spills into the next pin's field.
void set_field(KoviReg32& reg, uint32_t pin, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << (pin * width);
    reg = (reg & ~mask) | (value << (pin * width));
}

/// Configures pin `pin` of `port` through its registers.
void configure(
    KoviGpioRegisters* port, uint32_t pin, uint32_t mode, uint32_t otype, uint32_t pull
) {
    // Pull and output type are written before MODER, so the pin leaves analog mode with its final
    // pull and drive type already set.
    set_field(port->PUPDR, pin, 2, pull);
    set_field(port->OTYPER, pin, 1, otype);
    set_field(port->MODER, pin, 2, mode);
}

// Members are built before SetUp runs, so each test gets a fresh Board whose port clocks are
// already on.
class GpioModel : public ::testing::Test {
  protected:
    void SetUp() override { enable_port_clocks(); }
    sim::Board board_;
};

} // namespace

TEST_F(GpioModel, PinLevelsOnTheNetFollowModeOutputTypePullAndTheOtherDevices) {
    enum class Other { none, drives_high, pulls_low };
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t otype;
        uint32_t pull;
        bool odr;
        Other other;
        bool net_high;
        bool idr;
    };
    // `net_high` is the level other devices see on the net, and `idr` is what the firmware reads.
    // The analog case shows the two can differ: the net is high while IDR reads 0.
    const Case cases[] = {
        {"input follows a device driving high",
         GPIO_MODER_INPUT,
         0,
         GPIO_PUPDR_NONE,
         false,
         Other::drives_high,
         true,
         true},
        {"input pulled up", GPIO_MODER_INPUT, 0, GPIO_PUPDR_UP, false, Other::none, true, true},
        {"input pulled down",
         GPIO_MODER_INPUT,
         0,
         GPIO_PUPDR_DOWN,
         true,
         Other::none,
         false,
         false},
        {"push-pull high",
         GPIO_MODER_OUTPUT,
         GPIO_OTYPER_PUSH_PULL,
         GPIO_PUPDR_NONE,
         true,
         Other::none,
         true,
         true},
        {"push-pull low against a pull-up",
         GPIO_MODER_OUTPUT,
         GPIO_OTYPER_PUSH_PULL,
         GPIO_PUPDR_UP,
         false,
         Other::none,
         false,
         false},
        {"open-drain released, pulled up",
         GPIO_MODER_OUTPUT,
         GPIO_OTYPER_OPEN_DRAIN,
         GPIO_PUPDR_UP,
         true,
         Other::none,
         true,
         true},
        {"open-drain released reads the device pulling low",
         GPIO_MODER_OUTPUT,
         GPIO_OTYPER_OPEN_DRAIN,
         GPIO_PUPDR_UP,
         true,
         Other::pulls_low,
         false,
         false},
        {"open-drain driving low",
         GPIO_MODER_OUTPUT,
         GPIO_OTYPER_OPEN_DRAIN,
         GPIO_PUPDR_UP,
         false,
         Other::none,
         false,
         false},
        {"alternate function drives nothing itself",
         GPIO_MODER_ALTERNATE,
         GPIO_OTYPER_PUSH_PULL,
         GPIO_PUPDR_DOWN,
         true,
         Other::none,
         false,
         false},
        {"analog reads 0 whatever the net",
         GPIO_MODER_ANALOG,
         0,
         GPIO_PUPDR_UP,
         false,
         Other::drives_high,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases with Other::none rely on a freshly made pin that adds nothing to the net. Then
        // only PB12's own drive or pull sets the level.
        sim::Pin other("power_circuit");
        board_.front_display_power().connect(other);
        if (c.other == Other::drives_high) {
            other.set_output(true);
            other.set_drive(sim::Drive::push_pull);
        } else if (c.other == Other::pulls_low) {
            other.set_output(false);
            other.set_drive(sim::Drive::open_drain);
        }
        // The output level is loaded before configure(), so the pin drives the case's level the
        // moment MODER makes it an output.
        GPIOB->BSRR = c.odr ? 1u << kPb12 : 1u << (kPb12 + GPIO_BSRR_BR_Pos);
        configure(GPIOB, kPb12, c.mode, c.otype, c.pull);
        EXPECT_EQ(board_.front_display_power().level(), c.net_high);
        EXPECT_EQ((GPIOB->IDR >> kPb12) & 1u, c.idr ? 1u : 0u);
        // Every case also ends with PB12 in analog mode. The BSRR write of the next case then
        // changes ODR without driving the net.
        set_field(GPIOB->MODER, kPb12, 2, GPIO_MODER_ANALOG); // before the device goes away
    }
}

TEST_F(GpioModel, OutputRegistersSetResetAndReadBack) {
    struct Case {
        const char* name;
        std::function<void()> write;
        uint32_t odr;
    };
    // From 0xF1: the ODR write keeps only the low 16 bits (0x2345). Set bits 1 and 8 give 0x1F3.
    // Resetting bit 0 gives 0xF0. Setting and resetting bit 8 together gives 0x1F1. BRR clearing
    // 0xF0 leaves 0x01.
    const Case cases[] = {
        {"ODR written whole", [] { GPIOC->ODR = 0x12345u; }, 0x2345u},
        {"BSRR sets the low half", [] { GPIOC->BSRR = 0x0102u; }, 0x01F3u},
        {"BSRR resets the high half", [] { GPIOC->BSRR = 0x00010000u; }, 0x00F0u},
        {"BSRR set wins over reset", [] { GPIOC->BSRR = 0x01000100u; }, 0x01F1u},
        {"BRR resets", [] { GPIOC->BRR = 0x00F0u; }, 0x0001u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same ODR, so the cases do not depend on each other.
        GPIOC->ODR = 0x00F1u;
        c.write();
        EXPECT_EQ(GPIOC->ODR, c.odr);
        EXPECT_EQ(GPIOC->BSRR, 0u) << "write-only";
    }
}

// MODER 0b11 per pin is analog. 0xABFFFFFF puts PA13 to PA15 in field value 0b10, and 0xFFFFFEBF
// does the same for PB3 and PB4. The PUPDR words give PA13 0b01, PA14 0b10, PA15 0b01 and PB4
// 0b01.
TEST_F(GpioModel, OnlyTheDebugPinsLeaveResetOutOfAnalogMode) {
    EXPECT_EQ(GPIOA->MODER, 0xABFFFFFFu);
    EXPECT_EQ(GPIOA->PUPDR, 0x64000000u);
    EXPECT_EQ(GPIOB->MODER, 0xFFFFFEBFu);
    EXPECT_EQ(GPIOB->PUPDR, 0x00000100u);
    EXPECT_EQ(GPIOJ->MODER, 0xFFFFFFFFu);
    GPIOJ->MODER = 0;
    GPIOJ->ODR = 0xFFFFu;
    // The system reset must restore MODER and ODR even after the firmware changed them. The clocks
    // are enabled again so that the reads after it are allowed.
    board_.reset(sim::ResetKind::system);
    enable_port_clocks();
    EXPECT_EQ(GPIOJ->MODER, 0xFFFFFFFFu);
    EXPECT_EQ(GPIOJ->ODR, 0u);
}

// The port is a captureless lambda converted to a function pointer, so each case names its port
// register block beside the board net it should reach.
TEST_F(GpioModel, ChipPinsAreWiredToTheBoardNets) {
    struct Case {
        const char* net;
        sim::Net& (sim::Board::*get)();
        KoviGpioRegisters* (*port)();
        uint32_t pin;
    };
    const Case cases[] = {
        {"coprocessor_reset", &sim::Board::coprocessor_reset, [] { return GPIOA; }, 4},
        {"coprocessor_boot", &sim::Board::coprocessor_boot, [] { return GPIOC; }, 7},
        {"front_display_power", &sim::Board::front_display_power, [] { return GPIOB; }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.net);
        // Calls the board's accessor through the member-function pointer stored in the case.
        sim::Net& net = (board_.*c.get)();
        configure(c.port(), c.pin, GPIO_MODER_OUTPUT, GPIO_OTYPER_PUSH_PULL, GPIO_PUPDR_NONE);
        c.port()->BSRR = 1u << c.pin;
        EXPECT_TRUE(net.level());
        c.port()->BSRR = 1u << (c.pin + GPIO_BSRR_BR_Pos);
        EXPECT_FALSE(net.level());
    }
}

// No clocks are enabled here. The first IDR read, at register offset 16, must end the process with
// code 3 and a message naming GPIOD.
TEST(GpioModelDeath, AnAccessWithThePortClockOffEndsTheRunNamingThePort) {
    EXPECT_EXIT(
        {
            sim::Board board;
            const uint32_t idr = GPIOD->IDR;
            static_cast<void>(idr);
        },
        testing::ExitedWithCode(3),
        "fault: GPIOD: read of offset 16 while the port's clock is off"
    );
}

// The second pin is made push-pull on the same net. Raising PB12's ODR and then switching the pin
// to a push-pull output must be reported as a short circuit naming the net and PB12's level.
TEST(GpioModelDeath, TwoOutputsDrivingAgainstEachOtherAreAShortCircuit) {
    EXPECT_EXIT(
        {
            sim::Board board;
            enable_port_clocks();
            sim::Pin other("power_circuit");
            board.front_display_power().connect(other);
            other.set_drive(sim::Drive::push_pull);
            GPIOB->BSRR = 1u << kPb12;
            configure(GPIOB, kPb12, GPIO_MODER_OUTPUT, GPIO_OTYPER_PUSH_PULL, GPIO_PUPDR_NONE);
        },
        testing::ExitedWithCode(3),
        "short circuit on net front_display_power: .*PB12 high"
    );
}

namespace {

/// Drives a test pin on its own net joined to chip pin `number` of port C.
class ExtiModel : public GpioModel {
  protected:
    // The test pin's net is joined to PC6, which is configured as a floating input. EXTICR[1]
    // holds four 8-bit fields for pins 4 to 7, so pin 6 selects its port through bits 16 to 23.
    void SetUp() override {
        GpioModel::SetUp();
        net_.connect(board_.gpio_pin('C', kPin));
        net_.connect(source_);
        source_.set_drive(sim::Drive::push_pull);
        configure(GPIOC, kPin, GPIO_MODER_INPUT, 0, GPIO_PUPDR_NONE);
        EXTI->EXTICR[kPin / 4] = 2u << (8 * (kPin % 4)); // port C
    }
    static constexpr uint32_t kPin = 6;
    static constexpr uint32_t kBit = 1u << kPin;
    // These are declared in the derived fixture, so they are built after board_ and destroyed
    // before it.
    sim::Net net_{"bq25798_irq"};
    sim::Pin source_{"charger_int"};
};

} // namespace

TEST_F(ExtiModel, EdgesSetThePendingBitsOfTheSelectedTriggers) {
    struct Case {
        const char* name;
        bool rising;
        bool falling;
        std::vector<bool> levels; // driven one after the other from low
        uint32_t rpr;
        uint32_t fpr;
    };
    const Case cases[] = {
        {"rising only", true, false, {true, false}, kBit, 0},
        {"falling only", false, true, {true, false}, 0, kBit},
        {"both", true, true, {true, false}, kBit, kBit},
        {"none", false, false, {true, false}, 0, 0},
        {"no edge, no flag", true, true, {false}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lowering the source first can itself be an edge under the previous case's triggers. That
        // is why the pending bits are cleared after it, by writing 1s as the handler below also
        // does.
        source_.set_output(false);
        EXTI->RPR1 = kBit;
        EXTI->FPR1 = kBit;
        EXTI->RTSR1 = c.rising ? kBit : 0;
        EXTI->FTSR1 = c.falling ? kBit : 0;
        for (bool level : c.levels) {
            source_.set_output(level);
        }
        EXPECT_EQ(EXTI->RPR1, c.rpr);
        EXPECT_EQ(EXTI->FPR1, c.fpr);
    }
}

TEST_F(ExtiModel, OnlyTheRoutedPortsPinReachesTheLine) {
    EXTI->RTSR1 = kBit;
    EXTI->EXTICR[kPin / 4] = 0; // port A
    source_.set_output(true);
    EXPECT_EQ(EXTI->RPR1, 0u);
    EXPECT_EQ(board_.exti().routed_port(kPin), 0u);
}

// An analog pin reads 0 whatever the net carries, so raising the net gives the line no edge.
TEST_F(ExtiModel, AnAnalogPinSendsNoEdges) {
    EXTI->RTSR1 = kBit;
    configure(GPIOC, kPin, GPIO_MODER_ANALOG, 0, GPIO_PUPDR_NONE);
    source_.set_output(true);
    EXPECT_EQ(EXTI->RPR1, 0u);
}

TEST_F(ExtiModel, TheInterruptLineFollowsPendingAndMaskAndTheHandlerClearsIt) {
    // Each EXTI pin line has its own interrupt number, counted from the EXTI0 line.
    const uint32_t line = KOVI_EXTI0_IRQ_LINE + kPin;
    int calls = 0;
    // The handler must clear RPR1. Otherwise the line stays asserted and, as for held lines, the
    // handler is entered again.
    kovi_test::set_irq_handler(line, [&] {
        ++calls;
        EXTI->RPR1 = kBit;
    });
    kovi_nvic_set_priority(line, 10);
    kovi_nvic_enable_irq(line);
    EXTI->RTSR1 = kBit;
    source_.set_output(true);
    EXPECT_EQ(calls, 0) << "masked";
    EXPECT_EQ(EXTI->RPR1, kBit) << "the edge stays pending while masked";
    // The unmasking write alone is enough: the pending edge is delivered and handled before this
    // statement returns.
    EXTI->IMR1 |= kBit;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(EXTI->RPR1, 0u);
    EXTI->SWIER1 = kBit;
    EXPECT_EQ(calls, 2) << "a software trigger pends the line as a rising edge";
    EXPECT_EQ(EXTI->SWIER1, 0u);
    // The handler captures `calls` by reference, so it is disabled and removed before that local
    // goes away.
    kovi_nvic_disable_irq(line);
    kovi_test::set_irq_handler(line, nullptr);
}

TEST_F(ExtiModel, EventMaskedEdgesAreCountedAsEvents) {
    EXTI->RTSR1 = kBit;
    EXTI->FTSR1 = kBit;
    EXTI->EMR1 = kBit;
    source_.set_output(true);
    source_.set_output(false);
    EXPECT_EQ(board_.exti().events(kPin), 2u);
    EXPECT_FALSE(board_.exti().irq(kPin).asserted()) << "the interrupt stays masked";
}

TEST_F(GpioModel, PinObserverRecordsEveryEdgeWithItsVirtualTime) {
    sim::PinObserver observer(board_.coprocessor_reset());
    configure(GPIOA, 4, GPIO_MODER_OUTPUT, GPIO_OTYPER_PUSH_PULL, GPIO_PUPDR_NONE);
    std::vector<sim::PinObserver::Edge> expected;
    // Each round raises the reset net after 2 ticks and lowers it 1 tick later, giving six edges
    // in all. Each time is taken just before its write.
    for (int i = 0; i < 3; ++i) {
        // The level changes as the write reaches the port, before the access's cycles pass.
        vTaskDelay(2);
        expected.push_back({sim::now(), true});
        GPIOA->BSRR = 1u << 4;
        vTaskDelay(1);
        expected.push_back({sim::now(), false});
        GPIOA->BSRR = 1u << (4 + GPIO_BSRR_BR_Pos);
    }
    // The pin is already low, so this write must not record an edge.
    GPIOA->BSRR = 1u << (4 + GPIO_BSRR_BR_Pos); // no edge
    EXPECT_EQ(observer.edges(), expected);
    // One kernel tick spans 1'000'000 units of sim::now().
    EXPECT_EQ(expected[1].at - expected[0].at, 1'000'000u) << "one tick apart";
    EXPECT_FALSE(observer.level());
    observer.clear();
    EXPECT_TRUE(observer.edges().empty());
}
