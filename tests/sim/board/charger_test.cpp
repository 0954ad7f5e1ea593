// The charger model behind its I2C address: the battery draining under load and charging from
// the input in virtual time, the interrupt pulse on a change of VBUS presence unless masked,
// and the scenarios of a charger that is absent or stops answering.

#include <gtest/gtest.h>

#include "board.h"
#include "kernel_test.h"
#include "pin_observer.h"

namespace {

// Tests drive the simulated charger the way the driver does, with single-register reads and writes
// on the board's i2c1 bus at sim::Bq25798::kAddress. Each case builds a fresh sim::Board, either
// the default one or one from a ChargerScenario, so no charger state carries from one case to the
// next. vTaskDelay advances virtual time between checks, which lets the battery voltage move, the
// interrupt pulse end and a scenario's stop time pass.
constexpr uint64_t kSecond = 1'000'000'000;

// Starts from default board options and replaces only the charger scenario.
sim::BoardOptions with(const sim::ChargerScenario& scenario) {
    sim::BoardOptions options;
    options.charger = scenario;
    return options;
}

/// One register through the bus, as the driver reads it.
int read_register(sim::I2cBus& bus, uint8_t reg) {
    // Only this first address phase is checked, so a charger that does not acknowledge reads as -1
    // while any answered read returns 0 to 255.
    if (!bus.start(sim::Bq25798::kAddress, false)) {
        return -1;
    }
    // The register pointer is written first, then a repeated start in read mode fetches one byte
    // from it.
    bus.write(reg);
    bus.start(sim::Bq25798::kAddress, true);
    const uint8_t value = bus.read(false);
    bus.stop();
    return value;
}

void write_register(sim::I2cBus& bus, uint8_t reg, uint8_t value) {
    // No acknowledgement is checked here, so the tests call this only on a charger that answers.
    bus.start(sim::Bq25798::kAddress, false);
    bus.write(reg);
    bus.write(value);
    bus.stop();
}

TEST(Charger, ABatteryUnderLoadDrainsAndOneOnTheInputCharges) {
    struct Case {
        const char* name;
        bool input;
        uint32_t load_ma;
        int direction; // of the voltage after ten minutes
    };
    const Case cases[] = {
        {"3250 mV draining at 500 mA", false, 500, -1},
        {"3250 mV at rest", false, 0, 0},
        {"3250 mV on a 5 V input", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ChargerScenario scenario;
        scenario.battery_mv = 3250;
        scenario.load_ma = c.load_ma;
        scenario.input_connected = c.input;
        sim::Board board(with(scenario));
        const uint32_t before = board.charger().battery_mv();
        // 600000 ms is ten minutes of virtual time for the battery model to drain or charge.
        vTaskDelay(pdMS_TO_TICKS(600'000));
        const int32_t change =
            static_cast<int32_t>(board.charger().battery_mv()) - static_cast<int32_t>(before);
        // Reduces the change to its sign, for example -12 mV gives -1, so only the direction is
        // compared with the case.
        EXPECT_EQ((change > 0) - (change < 0), c.direction) << change << " mV";
        // Charge current is expected to be positive only when the input is connected, and not
        // positive at rest or under load.
        EXPECT_EQ(board.charger().battery_ma() > 0, c.input);
    }
}

TEST(Charger, AVbusChangePulsesTheInterruptLineUnlessMasked) {
    struct Case {
        uint8_t mask0;
        uint32_t pulses;
    };
    // The two masks differ only in bit 0, which decides whether the VBUS change may pulse the
    // line.
    const Case cases[] = {{0xFE, 1}, {0xFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask0);
        sim::Board board;
        sim::PinObserver line(board.charger_interrupt());
        write_register(board.i2c1(), 0x28, c.mask0);
        for (uint8_t reg : {0x29, 0x2A, 0x2B}) {
            write_register(board.i2c1(), reg, 0xFF); // charge status and the rest masked
        }
        vTaskDelay(1);
        board.charger().set_input(true, 5000);
        // This tick lets the pulse end, so the line reads high again at the checks below.
        vTaskDelay(1);
        EXPECT_EQ(board.charger().interrupt_pulses(), c.pulses);
        EXPECT_EQ(line.edges().size(), 2 * c.pulses) << "low, then high again";
        if (c.pulses != 0) {
            EXPECT_EQ(line.edges()[1].at - line.edges()[0].at, sim::Bq25798::kInterruptPulseNs);
        }
        EXPECT_TRUE(line.level());
        // Bit 0 of register 0x22 is expected to rise even with the mask set, and the whole
        // register reads 0 on the second read.
        EXPECT_EQ(read_register(board.i2c1(), 0x22) & 1, 1) << "the flag is set either way";
        EXPECT_EQ(read_register(board.i2c1(), 0x22), 0) << "and cleared by the read";
    }
}

TEST(Charger, AbsentOrSilentChargersAcknowledgeNothing) {
    struct Case {
        const char* name;
        bool present;
        uint64_t stops_after_ns;
        int before_stop; // part information read at the start (-1: no answer)
        int after_stop;
    };
    const Case cases[] = {
        {"present", true, 0, 0x19, 0x19},
        {"absent", false, 0, -1, -1},
        {"stops answering after a second", true, kSecond, 0x19, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ChargerScenario scenario;
        scenario.present = c.present;
        // Zero here is the case whose charger keeps answering after the delay, as the expected
        // values of "present" show.
        scenario.stops_answering_after_ns = c.stops_after_ns;
        sim::Board board(with(scenario));
        EXPECT_EQ(read_register(board.i2c1(), 0x48), c.before_stop);
        // Two seconds passes the one-second stop time of the third case.
        vTaskDelay(pdMS_TO_TICKS(2000));
        EXPECT_EQ(read_register(board.i2c1(), 0x48), c.after_stop);
    }
}

TEST(Charger, RegisterResetRestoresTheDefaults) {
    sim::Board board;
    write_register(board.i2c1(), 0x0F, 0x00);
    EXPECT_EQ(read_register(board.i2c1(), 0x0F), 0x00);
    // The message below calls this bit REG_RST, and writing it brings register 0x0F back from 0x00
    // to 0xA2.
    write_register(board.i2c1(), 0x09, 0x40);
    EXPECT_EQ(read_register(board.i2c1(), 0x0F), 0xA2);
    EXPECT_EQ(read_register(board.i2c1(), 0x09), 0x05) << "REG_RST clears itself";
}

} // namespace
