// hal/i2c on the simulated board: the handle's set-up and parking, register transfers in both
// directions (also past one 255-byte chunk and to a 10-bit address), misuse, and the failures a
// device on the wires causes: a missing acknowledge, clock stretching past the time-out and a
// bus held for ever, each measured in virtual time.

#include <hal/registers/gpio.h>
#include <hal/registers/i2c_registers.h>
#include <hal/registers/rcc.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

#include "i2c_bench.h"
#include "kernel_test.h"

namespace {

using i2c_test::device_address_8bit;
using i2c_test::I2cBench;
using i2c_test::timeout_ms;

// The exit status the death tests below expect when a failed kovi_check stops the process.
constexpr int halt_exit_code = 3;
// Converts the bench's millisecond time-out into the nanoseconds kovi_test::now_ns counts, e.g. 50
// ms becomes 50,000,000 ns.
constexpr uint64_t ns_per_ms = 1'000'000;
// Bit positions in the GPIOB registers, read through pin_field.
constexpr uint32_t scl_pin = 8; // PB8
constexpr uint32_t sda_pin = 9; // PB9

// Takes the `bits`-wide field of `pin` from a register that packs one field per pin. For example,
// with MODER at 2 bits a pin, pin 9 shifts by 18 and masks with 0b11. AFR[1] holds only pins 8 to
// 15, so callers pass pin - 8 with 4 bits, and pin 9 then shifts by 4 and masks with 0xF.
uint32_t pin_field(uint32_t word, uint32_t pin, uint32_t bits) {
    return (word >> (pin * bits)) & ((1u << bits) - 1);
}

// Acquire makes the handle current, turns on the bus clock, puts PCLK on the kernel clock, and
// sets both pins to open-drain alternate function 4 with no pull. Release clears the handle, turns
// the clock off and parks the pins as analog.
TEST(HalI2c, AcquireSetsTheHandleUpAndReleaseParksIt) {
    I2cBench bench;
    core_test::LogCapture log;
    kovi_hal_i2c_init();
    // The log check needs kovi_hal_i2c_init to run while the capture is alive, so the capture is
    // opened first.
    EXPECT_NE(log.text().find("[I][KoviHalI2c] \x1b[0mInit OK"), std::string::npos) << log.text();

    kovi_hal_i2c_acquire(&kovi_hal_i2c_handle_1);
    EXPECT_EQ(kovi_hal_i2c_bus_1.current_handle, &kovi_hal_i2c_handle_1);
    EXPECT_TRUE(kovi_hal_bus_is_enabled(KoviHalBusI2C1));
    EXPECT_EQ((RCC->CCIPR1 & RCC_CCIPR1_I2C1SEL_Msk) >> RCC_CCIPR1_I2C1SEL_Pos, RCC_I2CSEL_PCLK);
    for (uint32_t pin : {scl_pin, sda_pin}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(pin_field(GPIOB->MODER, pin, 2), 2u) << "alternate function";
        EXPECT_EQ(pin_field(GPIOB->OTYPER, pin, 1), 1u) << "open drain";
        EXPECT_EQ(pin_field(GPIOB->PUPDR, pin, 2), 0u) << "no pull";
        EXPECT_EQ(pin_field(GPIOB->AFR[1], pin - 8, 4), 4u) << "I2C1";
    }
    // The timing word is compared whole here; the next test checks the bit rate it gives.
    EXPECT_EQ(I2C1->TIMINGR, 0x10F02A89u);
    // PE is on and NOSTRETCH is clear, so a device may still stretch the clock; the stretching
    // failure cases below rely on that.
    EXPECT_EQ(I2C1->CR1 & (I2C_CR1_PE | I2C_CR1_NOSTRETCH), I2C_CR1_PE);
    // With AUTOEND set, the controller sends STOP by itself after the last byte of a transfer.
    EXPECT_NE(I2C1->CR2 & I2C_CR2_AUTOEND, 0u);
    // Both own addresses are off, so the peripheral answers no address as a target.
    EXPECT_EQ(I2C1->OAR1 & I2C_OAR1_OA1EN, 0u);
    EXPECT_EQ(I2C1->OAR2 & I2C_OAR2_OA2EN, 0u);

    kovi_hal_i2c_release(&kovi_hal_i2c_handle_1);
    EXPECT_EQ(kovi_hal_i2c_bus_1.current_handle, nullptr);
    EXPECT_FALSE(kovi_hal_bus_is_enabled(KoviHalBusI2C1));
    for (uint32_t pin : {scl_pin, sda_pin}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(pin_field(GPIOB->MODER, pin, 2), 3u) << "analog";
        // The output latch holds 1 on both pins while they are parked in analog mode.
        EXPECT_EQ(pin_field(GPIOB->ODR, pin, 1), 1u) << "released high first";
    }
    // The lock was given back: the bus can be taken again.
    kovi_hal_i2c_acquire(&kovi_hal_i2c_handle_1);
    // Had release kept the bus lock, this second acquire would not get the bus.
    kovi_hal_i2c_release(&kovi_hal_i2c_handle_1);
}

TEST(HalI2c, TheLineRunsAtTheRateTheTimingWordGives) {
    I2cBench bench;
    kovi_hal_i2c_acquire(&kovi_hal_i2c_handle_1);
    EXPECT_TRUE(
        kovi_hal_i2c_write_reg_8(&kovi_hal_i2c_handle_1, device_address_8bit, 1, 2, timeout_ms)
    );
    // 181 prescaled steps of 12.5 ns and 6 synchronisation cycles: 2.3 µs a bit.
    EXPECT_EQ(bench.board().i2c1().clock(), 434783u);
    kovi_hal_i2c_release(&kovi_hal_i2c_handle_1);
}

// One round-trip check. `run` returns true only if the transfer succeeded and any value read back
// matched. `writes` lists the (register, value) pairs the device must have recorded, in order.
struct RoundTripCase {
    const char* name;
    std::function<bool(sim::I2cRegisterDevice&)> run; // answers the transfer's result
    std::vector<sim::I2cRegisterDevice::Write> writes;
};

TEST(HalI2c, RegistersRoundTrip) {
    auto* h = &kovi_hal_i2c_handle_1;
    const uint8_t a = device_address_8bit;
    const std::vector<RoundTripCase> cases = {
        {"write_reg_8",
         [&](sim::I2cRegisterDevice&) { return kovi_hal_i2c_write_reg_8(h, a, 0x10, 0xA5, 50); },
         {{0x10, 0xA5}}},
        {"write_reg_16 sends the high byte first",
         [&](sim::I2cRegisterDevice&) { return kovi_hal_i2c_write_reg_16(h, a, 0x06, 0x0132, 50); },
         {{0x06, 0x01}, {0x07, 0x32}}},
        {"read_reg_8",
         [&](sim::I2cRegisterDevice& device) {
             device.poke(0x48, 0x19);
             uint8_t value = 0;
             // The empty writes list in this case shows that the register-pointer byte sent before
             // a read is not counted as a register write.
             return kovi_hal_i2c_read_reg_8(h, a, 0x48, &value, 50) && value == 0x19;
         },
         {}},
        {"read_mem reads consecutive registers",
         [&](sim::I2cRegisterDevice& device) {
             // Registers 0x1B to 0x1F hold 0xC0 to 0xC4. A single pointer byte is then sent, and
             // the device advances through the registers as each byte is read.
             for (uint8_t i = 0; i < 5; ++i) {
                 device.poke(0x1B + i, 0xC0 + i);
             }
             uint8_t bytes[5] = {};
             const uint8_t expected[5] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4};
             return kovi_hal_i2c_read_mem(h, a, 0x1B, bytes, 5, 50) &&
                    std::equal(bytes, bytes + 5, expected);
         },
         {}},
        {"tx then rx on their own",
         [&](sim::I2cRegisterDevice& device) {
             device.poke(0x31, 0x7E);
             const uint8_t pointer = 0x31;
             uint8_t value = 0;
             // These are two separate transfers. The read gets 0x7E only if the device keeps the
             // pointer that the earlier write set.
             return kovi_hal_i2c_tx(h, a, &pointer, 1, 50) &&
                    kovi_hal_i2c_rx(h, a, &value, 1, 50) && value == 0x7E;
         },
         {}},
        {"a write in two pieces, paused and resumed",
         [&](sim::I2cRegisterDevice&) {
             const uint8_t head[] = {0x20, 0x01};
             const uint8_t tail[] = {0x02, 0x03};
             // The device records 0x02 and 0x03 at 0x21 and 0x22. That shows the resumed piece
             // carried on the pointer left by the paused one, instead of opening a new transfer
             // whose first byte would be taken as a pointer.
             return kovi_hal_i2c_tx_ext(
                        h, a, false, head, 2, KoviHalI2cBeginStart, KoviHalI2cEndPause, 50
                    ) &&
                    kovi_hal_i2c_tx_ext(
                        h, a, false, tail, 2, KoviHalI2cBeginResume, KoviHalI2cEndStop, 50
                    );
         },
         {{0x20, 0x01}, {0x21, 0x02}, {0x22, 0x03}}},
    };
    // Each case builds a fresh bench, so device registers, recorded writes and controller state
    // never carry over from one case to the next.
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        I2cBench bench;
        kovi_hal_i2c_acquire(h);
        EXPECT_TRUE(c.run(bench.device()));
        EXPECT_EQ(bench.device().writes(), c.writes);
        // BUSY clear means the transfer ended with STOP.
        EXPECT_EQ(I2C1->ISR & I2C_ISR_BUSY, 0u) << "the transfer ended with STOP";
        kovi_hal_i2c_release(h);
    }
}

TEST(HalI2c, TransfersLongerThanOneChunkAreChained) {
    I2cBench bench;
    auto* h = &kovi_hal_i2c_handle_1;
    // The 257 bytes are split into a 255-byte chunk and a 2-byte chunk.
    std::vector<uint8_t> bytes(257); // the register pointer and all 256 registers: 255 + 2
    // The values start at 0x40 and wrap in uint8_t: registers 0 to 0xBF get 0x40 to 0xFF, and 0xC0
    // to 0xFF get 0x00 to 0x3F.
    std::iota(bytes.begin() + 1, bytes.end(), uint8_t{0x40});
    bytes[0] = 0;
    kovi_hal_i2c_acquire(h);
    ASSERT_TRUE(kovi_hal_i2c_tx(h, device_address_8bit, bytes.data(), bytes.size(), timeout_ms));
    // Register `reg` must hold bytes[reg + 1], because bytes[0] was the pointer.
    for (size_t reg = 0; reg < 256; ++reg) {
        ASSERT_EQ(bench.device().peek(static_cast<uint8_t>(reg)), bytes[reg + 1]) << reg;
    }
    std::vector<uint8_t> back(256);
    // Reading all 256 registers back also crosses a chunk: 255 + 1 bytes.
    ASSERT_TRUE(kovi_hal_i2c_read_mem(h, device_address_8bit, 0, back.data(), back.size(), 50));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 1));
    kovi_hal_i2c_release(h);
}

// With the ten-bit flag set, the address is passed as is (0x2A5), not shifted into the 8-bit form
// that 7-bit addresses use.
TEST(HalI2c, TenBitAddressesReachOnlyTheirDevice) {
    I2cBench bench;
    sim::I2cRegisterDevice far(16);
    bench.board().i2c1().attach_ten_bit(0x2A5, far);
    auto* h = &kovi_hal_i2c_handle_1;
    kovi_hal_i2c_acquire(h);
    const uint8_t write[] = {0x03, 0x9C};
    EXPECT_TRUE(kovi_hal_i2c_tx_ext(
        h, 0x2A5, true, write, 2, KoviHalI2cBeginStart, KoviHalI2cEndStop, timeout_ms
    ));
    EXPECT_EQ(far.peek(3), 0x9C);
    const uint8_t pointer = 0x03;
    uint8_t value = 0;
    // EndAwaitRestart leaves the bus held after the pointer is written. The rx call then opens
    // with BeginRestart, which makes a combined write-then-read.
    EXPECT_TRUE(kovi_hal_i2c_tx_ext(
        h, 0x2A5, true, &pointer, 1, KoviHalI2cBeginStart, KoviHalI2cEndAwaitRestart, timeout_ms
    ));
    EXPECT_TRUE(kovi_hal_i2c_rx_ext(
        h, 0x2A5, true, &value, 1, KoviHalI2cBeginRestart, KoviHalI2cEndStop, timeout_ms
    ));
    EXPECT_EQ(value, 0x9C);
    // A ten-bit address one off from the attached device gets no acknowledge, so the call returns
    // false.
    EXPECT_FALSE(kovi_hal_i2c_tx_ext(
        h, 0x2A6, true, write, 2, KoviHalI2cBeginStart, KoviHalI2cEndStop, timeout_ms
    )) << "nobody at the neighbouring address";
    // Neither the ten-bit frames nor the failed one reached the 7-bit device at 0x50.
    EXPECT_TRUE(bench.device().writes().empty()) << "the 7-bit device saw none of it";
    kovi_hal_i2c_release(h);
}

struct MisuseCase {
    const char* name;
    std::function<void()> call;
};

// Each misuse case runs in its own child process. The bench is built inside the child and the log
// is sent to stderr, so the "kovi_check failed" line can be matched.
TEST(HalI2c, AHandleThatIsNotCurrentStops) {
    const std::vector<MisuseCase> cases = {
        {"transfer before acquire",
         [] { kovi_hal_i2c_write_reg_8(&kovi_hal_i2c_handle_1, device_address_8bit, 1, 1, 50); }},
        {"release before acquire", [] { kovi_hal_i2c_release(&kovi_hal_i2c_handle_1); }},
        {"transfer after release",
         [] {
             kovi_hal_i2c_acquire(&kovi_hal_i2c_handle_1);
             kovi_hal_i2c_release(&kovi_hal_i2c_handle_1);
             uint8_t value = 0;
             kovi_hal_i2c_read_reg_8(&kovi_hal_i2c_handle_1, device_address_8bit, 1, &value, 50);
         }},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                I2cBench bench;
                core_test::log_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(halt_exit_code),
            "kovi_check failed"
        );
    }
}

struct FailureCase {
    const char* name;
    sim::I2cRegisterFaults faults;
    // The small device used below has 0x80 registers, so register 0xFF makes it refuse the
    // register byte. That is the second case.
    uint8_t reg; // 0xFF lies past the device's registers when it has fewer
    bool expected;
    // The bounds are on virtual time, which keeps them exact whatever the host's speed.
    uint64_t min_ns; // virtual time the call took
    uint64_t max_ns;
};

TEST(HalI2c, DeviceFaultsGiveFalseWithinTheTimeOut) {
    // 50 ms × 1,000,000 = 50,000,000 ns, the time-out the failing cases must reach but not pass by
    // more than a frame.
    constexpr uint64_t timeout_ns = timeout_ms * ns_per_ms;
    constexpr uint64_t frame_ns = 100'000; // a three-byte write at 435 kHz takes ~70 µs
    const std::vector<FailureCase> cases = {
        {"address not acknowledged", {.nack_address = true}, 0x10, false, 0, frame_ns},
        {"register byte not acknowledged", {}, 0xFF, false, 0, frame_ns},
        {"stretching 1 ms after each of 3 acknowledges",
         {.stretch_ns = ns_per_ms},
         0x10,
         true,
         3 * ns_per_ms,
         3 * ns_per_ms + frame_ns},
        {"stretching past the time-out",
         {.stretch_ns = 80 * ns_per_ms},
         0x10,
         false,
         timeout_ns,
         timeout_ns + frame_ns},
        {"holding the bus", {.hold_bus = true}, 0x10, false, timeout_ns, timeout_ns + frame_ns},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        I2cBench bench;
        // A 0x80-register device takes the place of the bench's 256-register one at the same
        // address, so that 0xFF lies past its registers.
        sim::I2cRegisterDevice small(0x80);
        bench.board().i2c1().detach(i2c_test::device_address);
        bench.board().i2c1().attach(i2c_test::device_address, small);
        // The faults are set before acquire, so they apply from the first transfer.
        small.faults() = c.faults;
        auto* h = &kovi_hal_i2c_handle_1;
        kovi_hal_i2c_acquire(h);
        const uint64_t start = kovi_test::now_ns();
        EXPECT_EQ(
            kovi_hal_i2c_write_reg_8(h, device_address_8bit, c.reg, 0x5A, timeout_ms), c.expected
        );
        const uint64_t took = kovi_test::now_ns() - start;
        EXPECT_GE(took, c.min_ns);
        EXPECT_LE(took, c.max_ns);

        // With the device well again the next transfer goes through: nothing of the failed one
        // is left in the controller.
        small.faults() = {};
        // The held bus must be let go, or the recovery transfer would meet the same hold.
        bench.board().i2c1().release_hold();
        // The recovery transfer uses the same acquired handle, so it shows the controller came
        // back from the failure without a new acquire.
        EXPECT_TRUE(kovi_hal_i2c_write_reg_8(h, device_address_8bit, 0x11, 0x77, timeout_ms));
        EXPECT_EQ(small.peek(0x11), 0x77);
        kovi_hal_i2c_release(h);
    }
}

} // namespace
