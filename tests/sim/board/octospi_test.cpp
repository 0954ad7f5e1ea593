// OCTOSPI1 on the board, through its registers: bytes shifted out on one or two lines at the
// kernel clock over the prescaler, the LED driver chips hearing them only while the I/O manager
// runs the port's clock and the pins carry the lines, register writes configuring the chips, a
// whole frame streamed by GPDMA1 on the OCTOSPI request arriving as the picture after gamma in
// its line time, the FIFO flags and the settings the model refuses.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "board.h"
#include "gpdma.h"
#include "gpio.h"
#include "kernel_test.h"
#include "led_driver.h"
#include "led_matrix.h"
#include "octospi.h"
#include "rcc.h"

namespace {

constexpr uint32_t kDual = OCTOSPI_CCR_DMODE_DUAL;
constexpr uint32_t kSingle = 1u << OCTOSPI_CCR_DMODE_Pos;
constexpr uint32_t kOctospiFunction = 10;

/// PB0 (LE), PB1 (SDI) and PB10 (DCLK) in `mode`, alternate function 10.
void route_pins(uint32_t mode) {
    RCC->AHB2ENR1 |= 1u << 1; // port B
    for (uint32_t pin : {0u, 1u, 10u}) {
        GPIOB->AFR[pin / 8] = (GPIOB->AFR[pin / 8] & ~(0xFu << (4 * (pin % 8)))) |
                              (kOctospiFunction << (4 * (pin % 8)));
        GPIOB->MODER = (GPIOB->MODER & ~(3u << (2 * pin))) | (mode << (2 * pin));
    }
}

/// The clocks, the I/O manager's port 1 and the controller in indirect write with a data phase
/// alone on `ccr`'s lines.
void set_up(uint32_t ccr, uint32_t prescaler, bool port_clock = true) {
    RCC->AHB2ENR1 |= 1u << 21; // OCTOSPIM
    RCC->AHB2ENR2 |= 1u << 4;  // OCTOSPI1
    OCTOSPIM->PCR1 = port_clock ? OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN : 0;
    OCTOSPI1->DCR1 = 31u << OCTOSPI_DCR1_DEVSIZE_Pos;
    OCTOSPI1->DCR2 = prescaler << OCTOSPI_DCR2_PRESCALER_Pos;
    OCTOSPI1->CCR = ccr;
    OCTOSPI1->DLR = OCTOSPI_DLR_UNDEFINED;
    OCTOSPI1->CR = OCTOSPI_CR_EN;
}

void send(const uint8_t* bytes, size_t size) {
    for (size_t index = 0; index < size; ++index) {
        while ((OCTOSPI1->SR & OCTOSPI_SR_FTF) == 0) {
        }
        kovi_register_write8(&OCTOSPI1->DR, bytes[index]);
    }
}

/// Waits until the FIFO is empty and the last byte is out; answers the virtual time it took.
uint64_t wait_until_sent() {
    const uint64_t start = sim::now();
    while ((OCTOSPI1->SR & OCTOSPI_SR_BUSY) != 0) {
    }
    return sim::now() - start;
}

void configure_chips() {
    for (const LedDriverRegWrite& write : led_driver_init_sequence) {
        std::array<uint8_t, LED_DRIVER_REG_WRITE_SIZE> bytes{};
        led_driver_encode_reg_write(bytes.data(), write.cmd, write.data);
        send(bytes.data(), bytes.size());
    }
    wait_until_sent();
}

class Octospi : public ::testing::Test {
  protected:
    sim::Board board_;
};

} // namespace

TEST_F(Octospi, ByteTimeFollowsThePrescalerAndTheLines) {
    // The kernel clock is SYSCLK, 4 MHz out of reset.
    struct Case {
        uint32_t ccr;
        uint32_t prescaler;
        uint32_t clock_hz;
        uint64_t byte_ns;
    };
    const Case cases[] = {
        {kDual, 7, 500'000, 8'000},
        {kDual, 0, 4'000'000, 1'000},
        {kSingle, 7, 500'000, 16'000},
        {kSingle, 3, 1'000'000, 8'000},
    };
    route_pins(GPIO_MODER_ALTERNATE);
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "ccr 0x" << std::hex << c.ccr << " prescaler " << std::dec
                               << c.prescaler
        );
        set_up(c.ccr, c.prescaler);
        EXPECT_EQ(board_.octospi1().clock_hz(), c.clock_hz);
        const uint64_t sent_before = board_.octospi1().bytes_sent();
        OCTOSPI1->DR = 0x04030201u; // four bytes, lowest first
        EXPECT_EQ(wait_until_sent(), 4 * c.byte_ns);
        EXPECT_EQ(board_.octospi1().bytes_sent() - sent_before, 4u);
        OCTOSPI1->CR = 0;
    }
}

TEST_F(Octospi, RegisterWritesConfigureTheChips) {
    route_pins(GPIO_MODER_ALTERNATE);
    set_up(kDual, 7);
    configure_chips();
    const sim::LedDriverChain& chain = board_.led_driver_chain();
    EXPECT_EQ(chain.config_writes(), 4u);
    EXPECT_EQ(chain.refused_config_writes(), 0u);
    EXPECT_TRUE(chain.chip(2).operating);
    EXPECT_EQ(chain.config(1, 2, 0), 0x5FFF) << "data[2], the first word shifted";
    EXPECT_EQ(chain.config(1, 2, 2), 0x7FFF);
}

TEST(OctospiRouting, TheChipsHearNothingWhileTheLinesAreNotRouted) {
    struct Case {
        const char* name;
        uint32_t pin_mode;
        bool port_clock;
        uint64_t commands_heard;
    };
    const Case cases[] = {
        {"routed", GPIO_MODER_ALTERNATE, true, 1},
        {"pins as inputs", GPIO_MODER_INPUT, true, 0},
        {"pins analog", GPIO_MODER_ANALOG, true, 0},
        {"port clock off", GPIO_MODER_ALTERNATE, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        route_pins(c.pin_mode);
        set_up(kDual, 0, c.port_clock);
        const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
        send(&vsync, 1);
        EXPECT_EQ(wait_until_sent(), 1'000u) << "the byte takes its time either way";
        EXPECT_EQ(board.led_driver_chain().vsyncs(), c.commands_heard);
    }
}

TEST_F(Octospi, FifoThresholdFlagAndDmaRequestFollowTheFreeBytes) {
    route_pins(GPIO_MODER_ALTERNATE);
    set_up(kDual, 255); // a byte takes 256 us: the FIFO holds what is written
    OCTOSPI1->CR = OCTOSPI_CR_EN | (3u << OCTOSPI_CR_FTHRES_Pos); // four free bytes
    for (uint32_t index = 0; index < 28; ++index) {
        kovi_register_write8(&OCTOSPI1->DR, 0);
    }
    // One byte went straight to the shift register: 27 in the FIFO, five free.
    EXPECT_EQ((OCTOSPI1->SR & OCTOSPI_SR_FLEVEL_Msk) >> OCTOSPI_SR_FLEVEL_Pos, 27u);
    EXPECT_NE(OCTOSPI1->SR & OCTOSPI_SR_FTF, 0u);
    EXPECT_FALSE(board_.dma_requests().active(KOVI_OCTOSPI1_DMA_REQUEST)) << "DMAEN clear";
    OCTOSPI1->CR = OCTOSPI_CR_EN | OCTOSPI_CR_DMAEN | (3u << OCTOSPI_CR_FTHRES_Pos);
    EXPECT_TRUE(board_.dma_requests().active(KOVI_OCTOSPI1_DMA_REQUEST));
    kovi_register_write8(&OCTOSPI1->DR, 0);
    kovi_register_write8(&OCTOSPI1->DR, 0);
    EXPECT_EQ(OCTOSPI1->SR & OCTOSPI_SR_FTF, 0u) << "three free";
    EXPECT_FALSE(board_.dma_requests().active(KOVI_OCTOSPI1_DMA_REQUEST));
    OCTOSPI1->CR = OCTOSPI_CR_EN | OCTOSPI_CR_ABORT;
    EXPECT_EQ(OCTOSPI1->SR & (OCTOSPI_SR_BUSY | OCTOSPI_SR_FLEVEL_Msk), 0u) << "abort empties it";
}

TEST_F(Octospi, ADefinedLengthEndsWithTransferComplete) {
    route_pins(GPIO_MODER_ALTERNATE);
    set_up(kDual, 0);
    OCTOSPI1->CR = 0;
    OCTOSPI1->DLR = 2; // three bytes
    OCTOSPI1->CR = OCTOSPI_CR_EN | OCTOSPI_CR_TCIE;
    OCTOSPI1->DR = 0x00A80000u; // the third byte is the Vsync
    wait_until_sent();
    EXPECT_NE(OCTOSPI1->SR & OCTOSPI_SR_TCF, 0u);
    EXPECT_TRUE(board_.octospi1().irq().asserted());
    EXPECT_EQ(board_.octospi1().bytes_sent(), 3u) << "the fourth byte is dropped";
    EXPECT_EQ(board_.led_driver_chain().vsyncs(), 1u);
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
    EXPECT_EQ(OCTOSPI1->SR & OCTOSPI_SR_TCF, 0u);
    EXPECT_FALSE(board_.octospi1().irq().asserted());
}

TEST_F(Octospi, GpdmaStreamsAFrameThatTheMatrixShowsAfterGamma) {
    constexpr uint32_t kChannel = 5;
    route_pins(GPIO_MODER_ALTERNATE);
    // The core at 4 MHz writes the configuration slower than the line would take it at full
    // speed, and a FIFO that runs dry splits a command's LE pulse: configure at a slow clock.
    set_up(kDual, 255);
    configure_chips();
    OCTOSPI1->DCR2 = 1u << OCTOSPI_DCR2_PRESCALER_Pos; // 2 MHz: 2 us a byte
    OCTOSPI1->CR = OCTOSPI_CR_EN | OCTOSPI_CR_DMAEN;

    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t index = 0; index < frame.size(); ++index) {
        frame[index] = static_cast<uint8_t>(index * 7 + index / 216);
    }
    std::array<uint16_t, LED_DRIVER_GAMMA_LUT_SIZE> gamma{};
    front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, 100);
    std::vector<uint16_t> index(LED_DRIVER_STREAM_PIXELS);
    front_display_index_lut_generate(index.data());
    // Static data: memory the DMA controller reaches through the bus matrix.
    alignas(4) static std::array<uint8_t, LED_DRIVER_STREAM_SIZE> stream;
    led_driver_encode_buffer(stream.data(), frame.data(), gamma.data(), index.data());

    KoviGpdmaChannelRegisters& dma = GPDMA1->C[kChannel];
    dma.CTR1 = GPDMA_CTR1_SINC;
    dma.CTR2 = KOVI_OCTOSPI1_DMA_REQUEST | GPDMA_CTR2_DREQ;
    dma.CBR1 = LED_DRIVER_STREAM_SIZE;
    dma.CSAR = reinterpret_cast<uintptr_t>(stream.data());
    dma.CDAR = reinterpret_cast<uintptr_t>(&OCTOSPI1->DR);
    const uint64_t start = sim::now();
    dma.CCR = GPDMA_CCR_EN;
    while ((dma.CSR & (GPDMA_FLAG_TCF | GPDMA_FLAG_DTEF)) == 0) {
    }
    EXPECT_EQ(dma.CSR & GPDMA_FLAG_DTEF, 0u);
    wait_until_sent();
    const uint64_t line_time = sim::now() - start;
    // 13824 bytes of four clocks at 2 MHz, behind the first item the DMA moves (4 core cycles)
    // and the register accesses of the enabling store and the polls (a few core cycles each).
    EXPECT_GE(line_time, 13824u * 2'000u);
    EXPECT_LE(line_time, 13824u * 2'000u + 5'000u);

    const sim::LedDriverChain& chain = board_.led_driver_chain();
    EXPECT_EQ(chain.frames_completed(), 1u);
    const sim::Picture picture = sim::LedMatrix::picture(chain, (1u << 24) - 1);
    for (uint32_t pixel = 0; pixel < FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT; ++pixel) {
        const sim::Rgb rgb = picture.at(pixel % 72, pixel / 72);
        const auto shown = [&](uint32_t byte) {
            return static_cast<uint8_t>(uint32_t{gamma[frame[pixel * 3 + byte]]} * 255 / 65535);
        };
        ASSERT_EQ(rgb, (sim::Rgb{shown(2), shown(1), shown(0)})) << "pixel " << pixel;
    }
}

TEST(OctospiDeath, SettingsTheModelDoesNotDoEndTheRunNamingThem) {
    struct Case {
        const char* name;
        uint32_t cr;
        uint32_t ccr;
        const char* message;
    };
    const Case cases[] = {
        {"indirect read", OCTOSPI_CR_EN | (1u << OCTOSPI_CR_FMODE_Pos), kDual, "indirect write"},
        {"instruction phase", OCTOSPI_CR_EN, kDual | 1u, "an instruction, address"},
        {"address phase", OCTOSPI_CR_EN, kDual | (1u << OCTOSPI_CCR_ADMODE_Pos), "address"},
        {"double rate", OCTOSPI_CR_EN, kDual | OCTOSPI_CCR_DDTR, "double transfer rate"},
        {"no data", OCTOSPI_CR_EN, 0, "without a data phase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                set_up(c.ccr, 0);
                OCTOSPI1->CR = c.cr;
                kovi_register_write8(&OCTOSPI1->DR, 0);
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

TEST(OctospiDeath, AccessWithTheClockOffOrAFullFifoEndsTheRun) {
    EXPECT_EXIT(
        {
            sim::Board board;
            OCTOSPI1->CR = OCTOSPI_CR_EN;
        },
        testing::ExitedWithCode(3),
        "OCTOSPI1: write to offset 0 with its clock off"
    );
    EXPECT_EXIT(
        {
            sim::Board board;
            set_up(kDual, 255);
            for (uint32_t index = 0; index <= KOVI_OCTOSPI_FIFO_SIZE + 1; ++index) {
                kovi_register_write8(&OCTOSPI1->DR, 0);
            }
        },
        testing::ExitedWithCode(3),
        "OCTOSPI1: data register written with the FIFO full"
    );
}
