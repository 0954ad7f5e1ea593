// SPI bus: the device whose chip-select pin reads low gets the bytes, a byte takes eight clocks,
// and two devices selected at once are a short circuit.

#include "spi.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "bus_test_devices.h"
#include "kernel_test.h"
#include "pin.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Drive;
using wire_test::SpiScriptedDevice;

/// Two devices on one bus, each selected through its own net from a GPIO output.
struct SpiBoard {
    // The bus name appears in the short-circuit message checked at the end of the file.
    sim::SpiBus bus{"spi1"};
    // Each device answers successive exchanges with its listed bytes and records in `received`
    // every byte it was sent while selected.
    SpiScriptedDevice oled{{0xA1, 0xA2, 0xA3}};
    SpiScriptedDevice flash{{0xF1, 0xF2, 0xF3}};
    sim::Pin oled_cs{"oled_cs"};
    sim::Pin flash_cs{"flash_cs"};
    sim::Pin gpio_oled_cs{"PB0"};
    sim::Pin gpio_flash_cs{"PB1"};
    // Each net joins a GPIO output to a device's chip-select pin, so the level driven on PB0 or
    // PB1 is what the bus reads on that select.
    sim::Net oled_net{"oled_cs"};
    sim::Net flash_net{"flash_cs"};

    SpiBoard() {
        oled_net.connect(gpio_oled_cs);
        oled_net.connect(oled_cs);
        flash_net.connect(gpio_flash_cs);
        flash_net.connect(flash_cs);
        // Both selects start driven high by push-pull outputs, so no device is selected until a
        // test drives one low.
        for (sim::Pin* pin : {&gpio_oled_cs, &gpio_flash_cs}) {
            pin->set_output(true);
            pin->set_drive(Drive::push_pull);
        }
        bus.attach(oled, oled_cs);
        bus.attach(flash, flash_cs);
    }
};

struct SelectCase {
    const char* name;
    bool oled_selected;
    bool flash_selected;
    Bytes read; // for 0x10, 0x20, 0x30 sent
    Bytes oled_received;
    Bytes flash_received;
};

TEST(SpiBus, TheSelectedDeviceGetsTheBytes) {
    const std::vector<SelectCase> cases = {
        {"display selected", true, false, {0xA1, 0xA2, 0xA3}, {0x10, 0x20, 0x30}, {}},
        {"flash selected", false, true, {0xF1, 0xF2, 0xF3}, {}, {0x10, 0x20, 0x30}},
        {"nobody selected: MISO pulled up", false, false, {0xFF, 0xFF, 0xFF}, {}, {}},
    };
    for (const SelectCase& c : cases) {
        SpiBoard board;
        // Select is active low: driving the GPIO output false selects the device.
        board.gpio_oled_cs.set_output(!c.oled_selected);
        board.gpio_flash_cs.set_output(!c.flash_selected);
        Bytes read;
        for (uint8_t byte : {0x10, 0x20, 0x30}) {
            read.push_back(board.bus.exchange(byte));
        }
        // With nobody selected, each exchange reads 0xFF and neither device records a byte.
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(board.oled.received, c.oled_received) << c.name;
        EXPECT_EQ(board.flash.received, c.flash_received) << c.name;
    }
}

TEST(SpiBus, ADetachedDeviceIsNoLongerSelected) {
    SpiBoard board;
    board.gpio_oled_cs.set_output(false);
    // After `detach`, the bus ignores the device even though its select is low, and reads 0xFF as
    // if nobody were selected.
    board.bus.detach(board.oled);
    EXPECT_EQ(board.bus.exchange(0x55), 0xFF);
    EXPECT_TRUE(board.oled.received.empty());
}

TEST(SpiBus, EachByteTakesEightClocks) {
    // Three bytes are 24 clocks. At 3 MHz that is 24 × 333,333.33 ps = 8,000,000 ps exactly, so
    // clocks are not rounded one by one. At 48 MHz it is 500,000 ps.
    const std::vector<std::pair<uint32_t, uint64_t>> cases = {
        {1000000, 24'000'000}, // three bytes at 1 MHz: 24 us
        {3000000, 8'000'000},  // 333.3 ns a clock: three bytes end exactly at 8 us
        {48000000, 500'000},
    };
    for (const auto& [clock, duration] : cases) {
        SpiBoard board;
        board.bus.set_clock(clock);
        vTaskDelay(1);
        const sim::Picoseconds start = kovi_test::now_ns() * 1000;
        for (uint8_t byte : {1, 2, 3}) {
            board.bus.exchange(byte);
        }
        EXPECT_EQ(board.bus.idle_at() - start, duration) << clock;
    }
}

TEST(SpiBus, RefusesClocksItCannotRun) {
    sim::SpiBus bus("spi2");
    // Clocks from 1 Hz to 100,000,000 Hz inclusive are accepted; 0 and one above the top are
    // refused with this text.
    for (uint32_t clock : {0u, 100000001u}) {
        try {
            bus.set_clock(clock);
            ADD_FAILURE() << clock << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(
                error.what(),
                "SPI spi2: clock of " + std::to_string(clock) + " Hz (1 Hz to 100 MHz)"
            );
        }
    }
}

TEST(SpiBus, TwoDevicesSelectedAtOnceEndTheRun) {
    // `EXPECT_EXIT` runs the block in a child process. The exchange with both selects low must end
    // it with exit code 3 and print this message.
    EXPECT_EXIT(
        {
            SpiBoard board;
            board.gpio_oled_cs.set_output(false);
            board.gpio_flash_cs.set_output(false);
            board.bus.exchange(0x9F);
        },
        testing::ExitedWithCode(3),
        "short circuit on SPI spi1 MISO: oled_cs and flash_cs both selected"
    );
}

} // namespace
