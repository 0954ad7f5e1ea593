// I2C bus: what each transaction carries between the controller and the devices, how long it
// takes on the wires at each clock, and the errors of a bad bus set-up.

#include "i2c.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bus_test_devices.h"
#include "kernel_test.h"

namespace {

using Strings = std::vector<std::string>;
using wire_test::I2cRegisterFile;

// kCharger is the address at which each test attaches a register file; kNobody is an address at
// which nothing is attached.
constexpr uint8_t kCharger = 0x6B;
constexpr uint8_t kNobody = 0x20;

// One value for each bus call a step can make; read_ack and read_nack are reads that the
// controller acknowledges or does not.
enum class Op { start_write, start_read, write, read_ack, read_nack, stop };

struct Step {
    Op op;
    uint8_t value; // address or byte written
    int expected;  // acknowledge (1/0) or byte read; ignored for stop
};

// Returns the bus's result as an int, so that an acknowledge (true or false as 1 or 0) and a byte
// read can both be compared with Step::expected. stop has no result and returns 0; the final -1 is
// reached only for a value outside the enum.
int run(sim::I2cBus& bus, const Step& step) {
    switch (step.op) {
    case Op::start_write:
        return bus.start(step.value, false);
    case Op::start_read:
        return bus.start(step.value, true);
    case Op::write:
        return bus.write(step.value);
    case Op::read_ack:
        return bus.read(true);
    case Op::read_nack:
        return bus.read(false);
    case Op::stop:
        bus.stop();
        return 0;
    }
    return -1;
}

struct TransactionCase {
    const char* name;
    std::vector<Step> steps;
    // What the charger logged during the case; it is empty when the charger was never addressed.
    Strings device_log;
};

// Each case builds a fresh bus and an 8-register charger holding 0x11 and 0x22 in registers 4 and
// 5, so a read from pointer 4 yields 0x11 and then 0x22. For a pointer of 7, 0xAA lands in
// register 7 and moves the pointer to 8, so 0xBB is refused. When the charger is addressed in the
// wrong direction, it is sent neither the read nor the write, but it is still sent the STOP.
TEST(I2cBus, TransactionsReachTheAddressedDeviceOnly) {
    const std::vector<TransactionCase> cases = {
        {"register write",
         {{Op::start_write, kCharger, 1},
          {Op::write, 0x02, 1},
          {Op::write, 0x5A, 1},
          {Op::write, 0x5B, 1},
          {Op::stop, 0, 0}},
         {"S+W", "W:02", "W:5a", "W:5b", "P"}},
        {"register read through a repeated START",
         {{Op::start_write, kCharger, 1},
          {Op::write, 0x04, 1},
          {Op::start_read, kCharger, 1},
          {Op::read_ack, 0, 0x11},
          {Op::read_nack, 0, 0x22},
          {Op::stop, 0, 0}},
         {"S+W", "W:04", "S+R", "R:11", "R:22", "P"}},
        {"nobody at the address acknowledges nothing",
         {{Op::start_write, kNobody, 0}, {Op::write, 0x01, 0}, {Op::stop, 0, 0}},
         {}},
        {"a read from nobody reads the pull-ups",
         {{Op::start_read, kNobody, 0}, {Op::read_nack, 0, 0xFF}, {Op::stop, 0, 0}},
         {}},
        {"a write past the last register is not acknowledged",
         {{Op::start_write, kCharger, 1},
          {Op::write, 0x07, 1},
          {Op::write, 0xAA, 1},
          {Op::write, 0xBB, 0},
          {Op::stop, 0, 0}},
         {"S+W", "W:07", "W:aa", "W:bb", "P"}},
        {"a pointer beyond the registers is not acknowledged",
         {{Op::start_write, kCharger, 1}, {Op::write, 0x09, 0}, {Op::stop, 0, 0}},
         {"S+W", "W:09", "P"}},
        {"reading while addressed for writing: nobody sends",
         {{Op::start_write, kCharger, 1}, {Op::read_nack, 0, 0xFF}, {Op::stop, 0, 0}},
         {"S+W", "P"}},
        {"writing while addressed for reading: nobody listens",
         {{Op::start_read, kCharger, 1}, {Op::write, 0x01, 0}, {Op::stop, 0, 0}},
         {"S+R", "P"}},
        {"bytes outside a transaction go nowhere",
         {{Op::write, 0x01, 0}, {Op::read_nack, 0, 0xFF}, {Op::stop, 0, 0}},
         {}},
    };
    for (const TransactionCase& c : cases) {
        sim::I2cBus bus("i2c1");
        I2cRegisterFile charger(8);
        charger.registers()[4] = 0x11;
        charger.registers()[5] = 0x22;
        bus.attach(kCharger, charger);
        for (size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            const int result = run(bus, step);
            // A stop step always returns 0 from run, so there is nothing to check for it.
            if (step.op != Op::stop) {
                EXPECT_EQ(result, step.expected) << c.name << ", step " << index;
            }
        }
        EXPECT_EQ(charger.log, c.device_log) << c.name;
    }
}

// The first byte, 0x02, only sets the pointer, so 0x5A and 0x5B land in registers 2 and 3.
TEST(I2cBus, WritesLandInTheDeviceRegisters) {
    sim::I2cBus bus("i2c1");
    I2cRegisterFile charger(8);
    bus.attach(kCharger, charger);
    for (const Step& step : std::vector<Step>{
             {Op::start_write, kCharger, 1},
             {Op::write, 0x02, 1},
             {Op::write, 0x5A, 1},
             {Op::write, 0x5B, 1},
             {Op::stop, 0, 0},
         }) {
        run(bus, step);
    }
    EXPECT_EQ(charger.registers(), (std::vector<uint8_t>{0, 0, 0x5A, 0x5B, 0, 0, 0, 0}));
}

// A START for 0x3C while the charger's transaction is open ends that transaction first: the
// charger logs "P" before the display logs "S+W", and each log ends with a single P.
TEST(I2cBus, ARepeatedStartForAnotherDeviceEndsTheFirstOnesTransfer) {
    sim::I2cBus bus("i2c2");
    I2cRegisterFile charger(4);
    I2cRegisterFile display(4);
    bus.attach(kCharger, charger);
    bus.attach(0x3C, display);
    bus.start(kCharger, false);
    bus.write(0x01);
    bus.start(0x3C, false);
    bus.write(0x00);
    bus.stop();
    EXPECT_EQ(charger.log, (Strings{"S+W", "W:01", "P"}));
    EXPECT_EQ(display.log, (Strings{"S+W", "W:00", "P"}));
}

struct TimingCase {
    const char* name;
    uint32_t clock_hz;
    std::vector<Step> steps;
    // Time from the first step until the bus is idle again, in picoseconds.
    uint64_t duration_ps;
};

TEST(I2cBus, EachPhaseTakesItsClocks) {
    // START from idle: half a clock; a byte with its acknowledge: 9 clocks; STOP and the free
    // time after it: 1.5 clocks; a repeated START: 1.5 clocks.
    const std::vector<TimingCase> cases = {
        {"one byte written at 100 kHz",
         100000,
         {{Op::start_write, kCharger, 1}, {Op::write, 0x00, 1}, {Op::stop, 0, 0}},
         200'000'000},
        {"register read at 400 kHz",
         400000,
         {{Op::start_write, kCharger, 1},
          {Op::write, 0x00, 1},
          {Op::start_read, kCharger, 1},
          {Op::read_ack, 0, 0},
          {Op::read_nack, 0, 0},
          {Op::stop, 0, 0}},
         121'250'000},
        {"address only at 1 MHz",
         1000000,
         {{Op::start_write, kNobody, 0}, {Op::stop, 0, 0}},
         11'000'000},
        {"nothing outside a transaction", 100000, {{Op::write, 0x00, 0}, {Op::stop, 0, 0}}, 0},
    };
    for (const TimingCase& c : cases) {
        sim::I2cBus bus("i2c1", c.clock_hz);
        I2cRegisterFile charger(8);
        bus.attach(kCharger, charger);
        vTaskDelay(1);
        // now_ns counts nanoseconds, so multiplying by 1000 gives the picoseconds that idle_at
        // uses.
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        for (const Step& step : c.steps) {
            run(bus, step);
        }
        // When no phase was clocked, idle_at may lie before start; taking the max makes such a bus
        // measure 0 instead of an unsigned subtraction wrapping around.
        EXPECT_EQ(std::max(bus.idle_at(), start) - start, c.duration_ps) << c.name;
    }
}

// The accepted ranges are 7-bit addresses up to 0x7F, 10-bit addresses up to 0x3FF, and clocks
// from 1 Hz to 1 MHz; 0x80 is 128 and 0x400 is 1024 in the messages. Every refused call leaves the
// bus as it was: its clock stays the 100 kHz it was built with, and 0x7F stays with the first
// device.
TEST(I2cBus, RefusesBadAddressesAndClocks) {
    sim::I2cBus bus("i2c1");
    I2cRegisterFile first(1);
    I2cRegisterFile second(1);
    bus.attach(0x7F, first);
    const std::vector<std::pair<std::function<void()>, std::string>> invalid = {
        {[&] { bus.attach(0x80, second); }, "I2C i2c1: address 128 is not a 7-bit address"},
        {[&] { bus.set_clock(0); }, "I2C i2c1: clock of 0 Hz (1 Hz to 1 MHz)"},
        {[&] { bus.set_clock(1000001); }, "I2C i2c1: clock of 1000001 Hz (1 Hz to 1 MHz)"},
        {[&] { bus.attach_ten_bit(0x400, second); },
         "I2C i2c1: address 1024 is not a 10-bit address"},
    };
    for (const auto& [call, message] : invalid) {
        try {
            call();
            ADD_FAILURE() << message << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_EQ(bus.clock(), 100000u) << "the bus keeps its clock";
    // Attaching to an address that is already taken is a std::logic_error, not a range error.
    EXPECT_THROW(bus.attach(0x7F, second), std::logic_error);
    EXPECT_TRUE(bus.start(0x7F, true));
    bus.stop();
    EXPECT_EQ(first.log, (Strings{"S+R", "P"})) << "the first device keeps the address";
    EXPECT_TRUE(second.log.empty());
    bus.detach(0x7F);
    // After detach, no device answers at 0x7F, so the START is not acknowledged.
    EXPECT_FALSE(bus.start(0x7F, true));
}

/// A register file that holds SCL low for `hold` after each acknowledge it gives.
class StretchingRegisterFile : public I2cRegisterFile {
  public:
    // Eight registers, as in the charger of the other tests.
    explicit StretchingRegisterFile(sim::Picoseconds hold) : I2cRegisterFile(8), hold_(hold) {}
    // The bus asks for this hold after each acknowledge the device gives, and the hold lengthens
    // the bus time.
    sim::Picoseconds i2c_hold() override { return hold_; }

  private:
    sim::Picoseconds hold_;
};

// With no hold: 5 + 90 + 90 + 15 µs = 200 µs. With 7 µs, the device acknowledges the address and
// the data byte, so it adds 2 × 7 µs and the total is 214 µs.
TEST(I2cBus, AStretchingDeviceDelaysEveryPhaseAfterItsAcknowledges) {
    // At 100 kHz: START 5 µs, each byte 90 µs, STOP 15 µs; the device adds its hold after the
    // address and each byte it acknowledges.
    struct Case {
        sim::Picoseconds hold;
        uint64_t duration_ps;
    };
    const Case cases[] = {{0, 200'000'000}, {7'000'000, 214'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        sim::I2cBus bus("i2c1", 100000);
        StretchingRegisterFile charger(c.hold);
        bus.attach(kCharger, charger);
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        bus.start(kCharger, false);
        bus.write(0x00);
        bus.stop();
        EXPECT_EQ(bus.idle_at() - start, c.duration_ps);
    }
}

// With a hold of kHoldForever, idle_at takes that value and no later phase is clocked: the write
// returns false, and neither it nor the stop reaches the device. abandon ends the device's
// transfer, which logs its P, but SCL stays held until release_hold, after which bus time
// continues from the current time.
TEST(I2cBus, ADeviceHoldingSclStopsTheBusUntilItLetsGo) {
    sim::I2cBus bus("i2c1", 100000);
    StretchingRegisterFile charger(sim::I2cDevice::kHoldForever);
    bus.attach(kCharger, charger);
    EXPECT_TRUE(bus.start(kCharger, false));
    EXPECT_TRUE(bus.held());
    EXPECT_EQ(bus.idle_at(), sim::I2cDevice::kHoldForever);
    EXPECT_FALSE(bus.write(0x01)) << "nothing is clocked while SCL is held";
    bus.stop();
    EXPECT_EQ(charger.log, (Strings{"S+W"}));

    bus.abandon(); // the controller gives up: the device's transfer ends, SCL stays held
    EXPECT_EQ(charger.log, (Strings{"S+W", "P"}));
    EXPECT_TRUE(bus.held());
    vTaskDelay(1);
    bus.release_hold();
    EXPECT_FALSE(bus.held());
    EXPECT_GE(bus.idle_at(), kovi_test::now_ns() * 1000) << "the bus runs on from now";
}

// header_only makes start_ten_bit send only the read header, without the low address byte;
// acknowledged is what start_ten_bit is expected to return.
struct TenBitCase {
    const char* name;
    uint16_t address;
    bool read;
    bool header_only;
    bool acknowledged;
    Strings device_log;
};

// In the write case the address bytes do not reach the device as data: only the 0x03 written
// afterwards is logged. In the read case, the write header and low byte select the device (S+W),
// the read header turns the transfer around (S+R), and the read returns register 0, because no
// pointer byte was sent. A read header alone finds no device, because no write on this bus has
// addressed one yet.
TEST(I2cBus, TenBitAddressesReachTheirDeviceOnly) {
    const std::vector<TenBitCase> cases = {
        {"write", 0x2A5, false, false, true, {"S+W", "W:03"}},
        {"read: write header and low byte, then the read header",
         0x2A5,
         true,
         false,
         true,
         {"S+W", "S+R", "R:00"}},
        {"another 10-bit address", 0x2A4, false, false, false, {}},
        {"a read header alone reaches nobody not addressed before", 0x2A5, true, true, false, {}},
    };
    for (const TenBitCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::I2cBus bus("i2c1");
        I2cRegisterFile far(8);
        I2cRegisterFile near(8);
        bus.attach_ten_bit(0x2A5, far);
        bus.attach(0x52, near); // 0x2A5's header byte 11110 10 would be 0x7A, not this
        EXPECT_EQ(bus.start_ten_bit(c.address, c.read, c.header_only), c.acknowledged);
        if (c.acknowledged) {
            if (c.read) {
                bus.read(false);
            } else {
                bus.write(0x03);
            }
        }
        EXPECT_EQ(far.log, c.device_log);
        EXPECT_TRUE(near.log.empty());
        bus.stop();
    }
}

// The earlier write selected 0x2A5 and set its pointer to 3, so a read header alone reaches the
// same device, and the read returns register 3, which holds 0x9C.
TEST(I2cBus, ATenBitReadHeaderAloneFollowsAWriteToTheSameDevice) {
    sim::I2cBus bus("i2c1");
    I2cRegisterFile far(8);
    far.registers()[3] = 0x9C;
    bus.attach_ten_bit(0x2A5, far);
    ASSERT_TRUE(bus.start_ten_bit(0x2A5, false, false));
    bus.write(0x03);
    ASSERT_TRUE(bus.start_ten_bit(0x2A5, true, true));
    EXPECT_EQ(bus.read(false), 0x9C);
    bus.stop();
    EXPECT_EQ(far.log, (Strings{"S+W", "W:03", "S+R", "R:9c", "P"}));
}

} // namespace
