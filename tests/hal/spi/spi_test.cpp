// The SPI bus and the back display's handle against the SPI1 and GPIO models, with a sink device
// on the display's chip select: pin set-up and "Init OK", the preset applied at acquire, bytes
// in order inside one selection, a transmit that returns only when the last byte is out, the
// clock gated between acquire and release, one owner at a time, and the checks on misuse.

#include <hal/bus/bus_clock.h>
#include <hal/spi/spi.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gpio.h"
#include "hal_board.h"
#include "rcc.h"
#include "spi_controller.h"
#include "spi_sink.h"

namespace {

// Bit 12 of APB2ENR. The tests check that it is clear before acquire and again after release, so a
// clock gate left on outside a selection fails them.
constexpr uint32_t kApb2Spi1 = 1u << 12; // RCC APB2ENR SPI1EN

// Every test and death case goes through this one handle. The sink listens on its chip select, so
// bytes sent through it appear in sink_.selections().
KoviHalSpiBusHandle* const display = &kovi_hal_spi_bus_handle_back_display;

// Reads the field of one pin when each pin has width bits at offset pin * width. For example, pin
// 6 with width 2 gives (reg >> 12) & 3. With width 4, AFR[0] only reaches pins 0 to 7, which
// covers every pin checked here.
uint32_t pin_field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

class Spi : public ::testing::Test {
  protected:
    Spi() {
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_spi_config_init_early();
    }
    ~Spi() override { kovi_hal_spi_config_deinit_early(); }

    sim::Board& board() { return hal_.board(); }

    hal_test::HalBoard hal_;
    // hal_ is declared before sink_, so the board exists when this initializer calls board(). Both
    // members are built before the constructor body runs the early inits, so the sink is already
    // attached when the chip select is first driven.
    sim::SpiSink sink_{board().spi1(), board().back_display_cs()};
};

} // namespace

TEST_F(Spi, EarlyInitLeavesTheDisplayDeselectedWithItsPinsOnTheController) {
    EXPECT_EQ(kovi_hal_spi_bus_1.current_handle, nullptr);
    EXPECT_NE(kovi_hal_spi_bus_1.mutex, nullptr);
    EXPECT_TRUE(board().back_display_cs().level());
    struct Case {
        uint32_t pin;
        uint32_t mode;
        uint32_t pull;
        uint32_t alternate;
    };
    const Case cases[] = {
        {6, GPIO_MODER_OUTPUT, GPIO_PUPDR_UP, 0},      // chip select
        {5, GPIO_MODER_ALTERNATE, GPIO_PUPDR_NONE, 5}, // clock
        {7, GPIO_MODER_ALTERNATE, GPIO_PUPDR_NONE, 5}, // data
    };
    // The chip select is a plain output with a pull-up, so its alternate field must stay 0. Clock
    // and data must both be on alternate function 5. All three pins are push-pull at speed 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(pin_field(GPIOA->MODER, c.pin, 2), c.mode);
        EXPECT_EQ(pin_field(GPIOA->OTYPER, c.pin, 1), GPIO_OTYPER_PUSH_PULL);
        EXPECT_EQ(pin_field(GPIOA->PUPDR, c.pin, 2), c.pull);
        EXPECT_EQ(pin_field(GPIOA->OSPEEDR, c.pin, 2), 1u) << "medium";
        EXPECT_EQ(pin_field(GPIOA->AFR[0], c.pin, 4), c.alternate);
    }
    // The capture starts here, so the message searched for can only come from
    // kovi_hal_spi_config_init, not from the early init.
    core_test::LogCapture log;
    kovi_hal_spi_config_init();
    EXPECT_NE(log.text().find("[KoviHalSpiConfig] \x1b[0mInit OK"), std::string::npos)
        << log.text();
}

TEST_F(Spi, ATransmitSendsTheBytesInOneSelectionAndReturnsWhenTheLastIsOut) {
    EXPECT_EQ(RCC->APB2ENR & kApb2Spi1, 0u);
    kovi_hal_spi_acquire(display);
    EXPECT_EQ(kovi_hal_spi_bus_1.current_handle, display);
    EXPECT_NE(RCC->APB2ENR & kApb2Spi1, 0u);
    EXPECT_FALSE(board().back_display_cs().level()) << "selected";
    // With the register masked to these bits, the preset must set master, transmit-only, CPOL,
    // CPHA and software slave management. LSBFRST must stay clear, so bytes go out MSB first.
    EXPECT_EQ(
        SPI1->CFG2 & (SPI_CFG2_MASTER | SPI_CFG2_COMM_Msk | SPI_CFG2_CPOL | SPI_CFG2_CPHA |
                      SPI_CFG2_SSM | SPI_CFG2_LSBFRST),
        SPI_CFG2_MASTER | SPI_CFG2_COMM_TRANSMIT | SPI_CFG2_CPOL | SPI_CFG2_CPHA | SPI_CFG2_SSM
    );
    // DSIZE holds the frame width minus one. CRCEN is in the mask, so the value 7 also says CRC is
    // off.
    EXPECT_EQ(SPI1->CFG1 & (SPI_CFG1_DSIZE_Msk | SPI_CFG1_CRCEN), 7u) << "8-bit frames, no CRC";
    EXPECT_EQ(SPI1->CRCPOLY, 7u);
    const uint32_t kernel_hz = board().clock_tree().bus_hz(sim::PeripheralBus::apb2);
    EXPECT_EQ(board().spi1_controller().serial_clock_hz(), kernel_hz / 2);

    // More than the FIFO holds, so the transmit waits for room.
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(0xC0 + i);
    }
    EXPECT_TRUE(kovi_hal_spi_bus_tx(display, bytes.data(), bytes.size(), 100));
    const sim::Picoseconds returned = sim::now_ps();
    // A byte takes 8 clocks at kernel_hz / 2. For example, a 100 MHz kernel clock gives a 50 MHz
    // serial clock, and 8 * 10^12 / 5 * 10^7 = 160000 ps per byte.
    const sim::Picoseconds frame_ps = 8 * 1'000'000'000'000ull / (kernel_hz / 2);
    ASSERT_FALSE(sink_.events().empty());
    // The last event's time plus one frame is when that byte's eight clocks end, so a transmit
    // that returned as soon as the FIFO took the byte would fail here.
    EXPECT_GE(returned, sink_.events().back().at + frame_ps) << "the last byte's clocks ended";
    EXPECT_EQ(SPI1->SR & (SPI_SR_EOT | SPI_SR_TXTF), 0u);

    kovi_hal_spi_release(display);
    EXPECT_EQ(kovi_hal_spi_bus_1.current_handle, nullptr);
    EXPECT_EQ(RCC->APB2ENR & kApb2Spi1, 0u);
    // All 40 bytes, in order, must arrive inside a single chip-select low period.
    EXPECT_EQ(sink_.selections(), (std::vector<std::vector<uint8_t>>{bytes}));
    EXPECT_TRUE(board().back_display_cs().level());
}

TEST_F(Spi, TheBusIsHandedOverOnlyAtRelease) {
    kovi_hal_spi_acquire(display);
    bool second_owner = false;
    // The task runs one priority above the test, so it starts at once and blocks in its own
    // acquire. The delay that follows gives it time to do so.
    kovi_test::TestTask other("other", kovi_test::kTestTaskPriority + 1, [&] {
        kovi_hal_spi_acquire(display);
        second_owner = true;
        const uint8_t byte = 0x5A;
        kovi_hal_spi_bus_tx(display, &byte, 1, 0);
        kovi_hal_spi_release(display);
    });
    vTaskDelay(5);
    EXPECT_FALSE(second_owner) << "waiting for the bus";
    const uint8_t byte = 0xA5;
    kovi_hal_spi_bus_tx(display, &byte, 1, 0);
    kovi_hal_spi_release(display);
    // After the release, this delay lets the waiting task take the bus, send 0x5A and release it.
    vTaskDelay(5);
    EXPECT_TRUE(other.finished());
    EXPECT_EQ(sink_.selections(), (std::vector<std::vector<uint8_t>>{{0xA5}, {0x5A}}));
}

TEST(SpiDeath, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*misuse)();
    };
    // The variable is static so the capture-less lambdas below can use it. They must convert to
    // the plain function pointer that Case holds.
    static const uint8_t byte = 0;
    const Case cases[] = {
        {"transmit without the bus", [] { kovi_hal_spi_bus_tx(display, &byte, 1, 0); }},
        {"release without the bus", [] { kovi_hal_spi_release(display); }},
        {"no buffer",
         [] {
             // The bus is acquired first so that the failing check is the one on the buffer, not
             // the one on ownership.
             kovi_hal_spi_acquire(display);
             kovi_hal_spi_bus_tx(display, nullptr, 1, 0);
         }},
        {"nothing to send",
         [] {
             kovi_hal_spi_acquire(display);
             kovi_hal_spi_bus_tx(display, &byte, 0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own child process with a fresh board and early init. The child
        // must halt with the halt exit code and print "kovi_check failed".
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_bus_init_early();
                kovi_hal_resources_init_early();
                kovi_hal_spi_config_init_early();
                c.misuse();
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            "kovi_check failed"
        );
    }
}
