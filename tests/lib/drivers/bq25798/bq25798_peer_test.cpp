// The charger's start-up configuration recorded on the board's I2C bus and read back by sigrok's
// I2C decoder: every register write reaches the charger in order, each byte acknowledged.

#include <lib/drivers/bq25798/bq25798.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "i2c_bench.h"
#include "kernel_test.h"
#include "sigrok_decode.h"

namespace {

std::string hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", byte);
    return text;
}

/// What the decoder prints for a register write of `values` from `reg` on.
void add_write(std::vector<std::string>* lines, uint8_t reg, std::vector<uint8_t> values) {
    for (const char* line : {"Start", "Write", "Address write: 6B", "ACK"}) {
        lines->push_back(line);
    }
    lines->push_back("Data write: " + hex(reg));
    lines->push_back("ACK");
    for (uint8_t value : values) {
        lines->push_back("Data write: " + hex(value));
        lines->push_back("ACK");
    }
    lines->push_back("Stop");
}

/// And for a read of one register answering `value`.
void add_read(std::vector<std::string>* lines, uint8_t reg, uint8_t value) {
    for (const char* line : {"Start", "Write", "Address write: 6B", "ACK"}) {
        lines->push_back(line);
    }
    lines->push_back("Data write: " + hex(reg));
    for (const char* line : {"ACK", "Start repeat", "Read", "Address read: 6B", "ACK"}) {
        lines->push_back(line);
    }
    lines->push_back("Data read: " + hex(value));
    lines->push_back("NACK");
    lines->push_back("Stop");
}

TEST(Bq25798Peer, TheConfigurationDecodesAsTheRegisterWritesInOrder) {
    sim::BoardOptions options;
    options.waveform_groups = {"i2c1"};
    i2c_test::I2cBench bench(options);
    auto* h = &kovi_hal_i2c_handle_1;
    kovi_hal_i2c_acquire(h);
    ASSERT_TRUE(bq25798_set_cfg(h));
    kovi_hal_i2c_release(h);

    std::vector<std::string> expected;
    add_read(&expected, 0x10, 0x85);
    add_write(&expected, 0x10, {0x88});
    for (uint8_t reg : {0x28, 0x29, 0x2A, 0x2B}) {
        add_write(&expected, reg, {static_cast<uint8_t>(reg == 0x28 ? 0xFE : 0xFF)});
    }
    add_write(&expected, 0x2E, {0x80});
    add_write(&expected, 0x11, {0x00});
    add_read(&expected, 0x12, 0x00);
    add_write(&expected, 0x12, {0x10});
    add_read(&expected, 0x14, 0x00);
    add_write(&expected, 0x14, {0xA0});
    add_write(&expected, 0x17, {0x72});
    add_write(&expected, 0x18, {0x34});
    add_write(&expected, 0x06, {0x00, 0x32});
    EXPECT_EQ(
        sigrok_test::record_and_decode(
            *bench.board().waveform(),
            kovi_test::now_ns() * 1000,
            "bq25798_cfg",
            "-P i2c:scl=i2c1_scl:sda=i2c1_sda -A i2c=addr-data:warnings"
        ),
        expected
    );
}

} // namespace
