// Pins and nets: the level each combination of drives and pulls gives, the edges a GPIO input
// (with its edge interrupt) and a board device both hear, joining and leaving a net, and the
// short circuit of two outputs driving against each other.

#include "pin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "cortex_nvic.h"
#include "interrupt_line.h"
#include "kernel_test.h"

namespace {

using sim::Drive;
using sim::Pull;

/// The chip side of a pin: a port pin with the edge detector of the external-interrupt block,
/// latching each edge and raising its interrupt line. The handler takes the latched edges.
struct GpioInput {
    sim::Pin pin{"PA0"};
    sim::InterruptLine irq{kovi_test::kTestIrqLine};
    std::string heard;   // edges as the pin reported them: '^' rising, 'v' falling
    std::string handled; // edges the interrupt handler took
    // Edges heard but not yet taken by the handler. The handler moves them into handled and clears
    // latched, so handled equals heard once every interrupt has been taken.
    std::string latched;

    GpioInput() {
        pin.on_edge([this](bool high) {
            heard += high ? '^' : 'v';
            latched += high ? '^' : 'v';
            irq.pulse();
        });
        kovi_test::set_irq_handler(kovi_test::kTestIrqLine, [this] {
            handled += latched;
            latched.clear();
        });
        // Priority and enable let the pulse actually be taken. The destructor disables the line
        // and clears the handler, which holds this, so that the next Board in a test loop installs
        // its own.
        kovi_nvic_set_priority(kovi_test::kTestIrqLine, kovi_test::kTestIrqPriority);
        kovi_nvic_enable_irq(kovi_test::kTestIrqLine);
    }
    ~GpioInput() {
        kovi_nvic_disable_irq(kovi_test::kTestIrqLine);
        kovi_test::set_irq_handler(kovi_test::kTestIrqLine, {});
    }
};

/// A board device's pin (a button, a chip's reset or interrupt pin) hearing its edges.
struct DevicePin {
    sim::Pin pin{"device"};
    std::string heard;
    DevicePin() {
        pin.on_edge([this](bool high) { heard += high ? '^' : 'v'; });
    }
};

// Both pins are on one net, so they read one level and hear the same edges.
struct Board {
    GpioInput gpio;
    DevicePin device;
    sim::Net net{"button"};
    Board() {
        net.connect(gpio.pin);
        net.connect(device.pin);
    }
};

struct EdgeCase {
    const char* name;
    std::vector<std::function<void(Board&)>> steps;
    // Edges as '^' and 'v', in order; level is the final level read by both pins and by the net,
    // and floating is true when no drive or single pull settles the net.
    std::string edges; // heard by both sides
    bool level;
    bool floating;
};

// The mode is set before the output level, so an open-drain pin switched over while its output
// register is low starts pulling low at once.
void drive(sim::Pin& pin, Drive mode, bool high) {
    pin.set_drive(mode);
    pin.set_output(high);
}

// The net starts low, so the first high gives '^'. When nothing settles the net it keeps its last
// level: it stays high after a push-pull high goes back to input, and stays low when the only
// output is open-drain high. A pull-up alone gives '^', and adding a pull-down only leaves the net
// floating at high. A push-pull high beats a pull-down, and the pull-down takes the net low again
// once the pin is back to input.
TEST(Pins, BothSidesHearEveryEdgeAndTheGpioRaisesItsInterrupt) {
    const std::vector<EdgeCase> cases = {
        {"push-pull output toggled by the firmware",
         {[](Board& b) { drive(b.gpio.pin, Drive::push_pull, true); },
          [](Board& b) { b.gpio.pin.set_output(false); },
          [](Board& b) { b.gpio.pin.set_output(true); }},
         "^v^",
         true,
         false},
        {"button to ground on a pulled-up input",
         {[](Board& b) { b.gpio.pin.set_pull(Pull::up); },
          [](Board& b) { drive(b.device.pin, Drive::open_drain, false); },
          [](Board& b) { b.device.pin.set_output(true); }},
         "^v^",
         true,
         false},
        {"open-drain output released to the device's pull-up",
         {[](Board& b) { b.device.pin.set_pull(Pull::up); },
          [](Board& b) { drive(b.gpio.pin, Drive::open_drain, false); },
          [](Board& b) { b.gpio.pin.set_output(true); }},
         "^v^",
         true,
         false},
        {"wired-AND: low while either side pulls low",
         {[](Board& b) { b.gpio.pin.set_pull(Pull::up); },
          [](Board& b) { drive(b.gpio.pin, Drive::open_drain, false); },
          [](Board& b) { drive(b.device.pin, Drive::open_drain, false); },
          [](Board& b) { b.gpio.pin.set_output(true); },
          [](Board& b) { b.device.pin.set_output(true); }},
         "^v^",
         true,
         false},
        {"push-pull output driving the pull's own level: no edge",
         {[](Board& b) { b.device.pin.set_pull(Pull::down); },
          [](Board& b) { drive(b.gpio.pin, Drive::push_pull, false); }},
         "",
         false,
         false},
        {"output overrides the opposite pull",
         {[](Board& b) { b.device.pin.set_pull(Pull::down); },
          [](Board& b) { drive(b.gpio.pin, Drive::push_pull, true); },
          [](Board& b) { b.gpio.pin.set_drive(Drive::input); }},
         "^v",
         false,
         false},
        {"nothing drives: the net floats and keeps its level",
         {[](Board& b) { drive(b.gpio.pin, Drive::push_pull, true); },
          [](Board& b) { b.gpio.pin.set_drive(Drive::input); }},
         "^",
         true,
         true},
        {"pull-up against pull-down decides nothing",
         {[](Board& b) { b.gpio.pin.set_pull(Pull::up); },
          [](Board& b) { b.device.pin.set_pull(Pull::down); }},
         "^",
         true,
         true},
        {"an open-drain output set high drives nothing",
         {[](Board& b) { drive(b.gpio.pin, Drive::open_drain, true); }},
         "",
         false,
         true},
    };
    for (const EdgeCase& c : cases) {
        Board board;
        for (const auto& step : c.steps) {
            step(board);
            sim::deliver(); // a delivery point: the edge interrupt is taken here
        }
        EXPECT_EQ(board.gpio.heard, c.edges) << c.name;
        EXPECT_EQ(board.gpio.handled, c.edges) << c.name;
        EXPECT_EQ(board.device.heard, c.edges) << c.name;
        // Every pin on a net reads the net's level, so the two pins and the net must all agree.
        EXPECT_EQ(board.gpio.pin.level(), c.level) << c.name;
        EXPECT_EQ(board.device.pin.level(), c.level) << c.name;
        EXPECT_EQ(board.net.level(), c.level) << c.name;
        EXPECT_EQ(board.net.floating(), c.floating) << c.name;
    }
}

// With no net, a pin's level comes from its own pull and drive: the pull-up gives '^' from the low
// start, and the push-pull low gives 'v'.
TEST(Pins, AnUnconnectedPinReadsItsOwnDrive) {
    sim::Pin pin("PB3");
    std::string heard;
    pin.on_edge([&](bool high) { heard += high ? '^' : 'v'; });
    pin.set_pull(Pull::up);
    EXPECT_TRUE(pin.level());
    drive(pin, Drive::push_pull, false);
    EXPECT_FALSE(pin.level());
    EXPECT_EQ(heard, "^v");
}

// Joining a net held low by gpio's push-pull low is a fall for the device, while gpio, already
// low, hears nothing. Leaving returns the device to its own pull-up ('^'), and gpio's later rise
// reaches only gpio.
TEST(Pins, JoiningAndLeavingANetAreEdgesForThePinsThatSeeThem) {
    DevicePin device;
    device.pin.set_pull(Pull::up); // alone, the device reads its own pull-up
    EXPECT_TRUE(device.pin.level());
    EXPECT_EQ(device.heard, "^");

    sim::Pin gpio("PA1");
    drive(gpio, Drive::push_pull, false);
    std::string gpio_heard;
    gpio.on_edge([&](bool high) { gpio_heard += high ? '^' : 'v'; });

    sim::Net net("reset");
    net.connect(gpio);
    net.connect(device.pin);
    EXPECT_EQ(device.heard, "^v") << "joined a net held low";
    EXPECT_EQ(gpio_heard, "");
    EXPECT_FALSE(net.level());

    net.disconnect(device.pin);
    EXPECT_EQ(device.heard, "^v^") << "back on its own pull-up";
    gpio.set_output(true);
    EXPECT_EQ(device.heard, "^v^") << "no longer on the net";
    EXPECT_EQ(gpio_heard, "^");
    EXPECT_EQ(net.pins().size(), 1u);
}

// Destroying a pin takes its drive off the net, so the listener's pull-up raises the net again and
// only the listener remains on it.
TEST(Pins, APinLeavesItsNetWhenDestroyed) {
    sim::Net net("interrupt");
    DevicePin listener;
    net.connect(listener.pin);
    listener.pin.set_pull(Pull::up);
    {
        sim::Pin driver("PC7");
        net.connect(driver);
        drive(driver, Drive::push_pull, false);
        EXPECT_EQ(listener.heard, "^v");
    }
    EXPECT_EQ(listener.heard, "^v^") << "the pull-up takes over";
    EXPECT_EQ(net.pins().size(), 1u);
}

// The rise caused by the release is told only after the fall has reached every pin, so the
// observer hears "v^". The rise from the pull-up came before any handler was installed, so neither
// string records it.
TEST(Pins, AHandlerChangingTheNetHearsEdgesInOrder) {
    // A device answering a falling edge at once by releasing its own open-drain low: every pin
    // hears the fall before the rise the answer causes.
    sim::Net net("handshake");
    sim::Pin requester("PA2");
    sim::Pin responder("device");
    sim::Pin observer("probe");
    net.connect(requester);
    net.connect(responder);
    net.connect(observer);
    requester.set_pull(Pull::up);
    std::string responder_heard;
    std::string observer_heard;
    responder.on_edge([&](bool high) {
        responder_heard += high ? '^' : 'v';
        if (!high) {
            requester.set_output(true); // released while the fall is being told
        }
    });
    observer.on_edge([&](bool high) { observer_heard += high ? '^' : 'v'; });
    requester.set_drive(Drive::open_drain); // its output register is low
    EXPECT_EQ(responder_heard, "v^");
    EXPECT_EQ(observer_heard, "v^");
    EXPECT_TRUE(net.level());
}

// The open-drain low and the push-pull high conflict, and the run ends in the child process that
// EXPECT_EXIT starts. It exits with code 3 and a message naming the net and each pin's level.
TEST(Pins, TwoOutputsDrivingAgainstEachOtherEndTheRun) {
    EXPECT_EXIT(
        {
            sim::Net net("oled_reset");
            sim::Pin gpio("PB4");
            sim::Pin device("oled");
            net.connect(gpio);
            net.connect(device);
            drive(device, Drive::open_drain, false);
            drive(gpio, Drive::push_pull, true);
        },
        testing::ExitedWithCode(3),
        "short circuit on net oled_reset: PB4 high, oled low"
    );
}

// record adds the net to the recorder under its name, "status", which is the chosen group. With
// the default 1 ns unit, the time stamps equal now_ns, and each vTaskDelay keeps the rise and the
// fall at different times.
TEST(Pins, TheNetIsRecordedAtTheTimeOfEachEdge) {
    sim::WaveformRecorder recorder({"status"});
    sim::Net net("status");
    net.record(recorder);
    sim::Pin pin("PD2");
    net.connect(pin);
    vTaskDelay(1);
    const uint64_t start = kovi_test::now_ns();
    drive(pin, Drive::push_pull, true);
    vTaskDelay(1);
    const uint64_t fall = kovi_test::now_ns();
    pin.set_output(false);
    // The end is one nanosecond after the fall, given in picoseconds, so the fall lies inside the
    // recording.
    const std::string text = recorder.text(fall * 1000 + 1000);
    EXPECT_NE(text.find("#" + std::to_string(start) + "\n1!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#" + std::to_string(fall) + "\n0!\n"), std::string::npos) << text;
}

} // namespace
