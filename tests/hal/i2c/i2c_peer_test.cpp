// A register write and a register read through hal/i2c, recorded on the board's bus and read
// back by sigrok's I2C decoder: the conditions, addresses, data and acknowledges the controller
// model put on the wires at its rate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_bench.h"
#include "kernel_test.h"
#include "sigrok_decode.h"

namespace {

using i2c_test::device_address_8bit;
using i2c_test::timeout_ms;

sim::BoardOptions recording_i2c1() {
    sim::BoardOptions options;
    options.waveform_groups = {"i2c1"};
    return options;
}

TEST(HalI2cPeer, ARegisterWriteAndReadDecodeAsSent) {
    i2c_test::I2cBench bench(recording_i2c1());
    bench.device().poke(0x49, 0xC3);
    bench.device().poke(0x4A, 0x3C);
    auto* h = &kovi_hal_i2c_handle_1;
    kovi_hal_i2c_acquire(h);
    ASSERT_TRUE(kovi_hal_i2c_write_reg_16(h, device_address_8bit, 0x06, 0x0132, timeout_ms));
    uint8_t bytes[2] = {};
    ASSERT_TRUE(kovi_hal_i2c_read_mem(h, device_address_8bit, 0x49, bytes, 2, timeout_ms));
    EXPECT_FALSE(kovi_hal_i2c_write_reg_8(h, 0x40, 0x00, 0x00, timeout_ms)); // nobody at 0x20
    kovi_hal_i2c_release(h);

    const std::vector<std::string> expected = {
        "Start",
        "Write",
        "Address write: 50",
        "ACK",
        "Data write: 06",
        "ACK",
        "Data write: 01",
        "ACK",
        "Data write: 32",
        "ACK",
        "Stop",
        "Start",
        "Write",
        "Address write: 50",
        "ACK",
        "Data write: 49",
        "ACK",
        "Start repeat",
        "Read",
        "Address read: 50",
        "ACK",
        "Data read: C3",
        "ACK",
        "Data read: 3C",
        "NACK",
        "Stop",
        "Start",
        "Write",
        "Address write: 20",
        "NACK",
        "Stop",
    };
    EXPECT_EQ(
        sigrok_test::record_and_decode(
            *bench.board().waveform(),
            kovi_test::now_ns() * 1000,
            "hal_i2c",
            "-P i2c:scl=i2c1_scl:sda=i2c1_sda -A i2c=addr-data:warnings"
        ),
        expected
    );
}

} // namespace
