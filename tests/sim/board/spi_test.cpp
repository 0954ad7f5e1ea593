// The SPI1 model on the board's spi1 bus, through its registers: bytes reaching the device
// selected by its chip-select pin in order and at the serial clock's pace, data packing, the
// FIFO and end-of-transfer flags with the interrupt line, transmit DMA through GPDMA1, the mode
// fault, the settings the model refuses, and (SPI1 and SPI2) frames reaching the bus only with
// the pins in the controller's function.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "gpdma.h"
#include "kernel_test.h"
#include "spi_registers.h"
#include "spi_sink.h"

namespace {

using Kind = sim::SpiSink::Kind;
using namespace spi_test;

/// The virtual times (ns) of the bytes the sink received.
std::vector<uint64_t> byte_times(const sim::SpiSink& sink) {
    std::vector<uint64_t> times;
    for (const sim::SpiSink::Event& event : sink.events()) {
        if (event.kind == Kind::byte) {
            times.push_back(event.at / 1000);
        }
    }
    return times;
}

class Spi : public ::testing::Test {
  protected:
    sim::Board board_;
    // Joins once PA6 drives its net high: it hears only the firmware's selections.
    const int pin_made_ = (make_pins(), 0);
    sim::SpiSink sink_{board_.spi1(), board_.back_display_cs()};
};

} // namespace

TEST_F(Spi, BytesReachTheSelectedDeviceInOrderWithChipSelectLowAroundThem) {
    configure(7u << SPI_CFG1_DSIZE_Pos, kTransmitMaster | SPI_CFG2_CPOL | SPI_CFG2_CPHA);
    start();
    chip_select(false);
    send({0xAE, 0x00, 0x81, 0x7F});
    wait_until_sent();
    chip_select(true);
    send({0x55}); // nobody selected: the byte goes out on the bus, no device takes it
    wait_until_sent();

    const std::vector<sim::SpiSink::Event>& events = sink_.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events.front().kind, Kind::select);
    EXPECT_EQ(events.back().kind, Kind::deselect);
    EXPECT_EQ(sink_.selections(), (std::vector<std::vector<uint8_t>>{{0xAE, 0x00, 0x81, 0x7F}}));
    EXPECT_EQ(board_.spi1_controller().frames_sent(), 5u);
    EXPECT_EQ(SPI1->SR & (SPI_SR_EOT | SPI_SR_TXTF), 0u) << "an endless session has no end";
}

TEST_F(Spi, FramesFollowEachOtherAtTheSerialClock) {
    // The kernel clock is PCLK2, 4 MHz out of reset; a frame is eight serial clock periods.
    struct Case {
        uint32_t mbr;
        uint64_t frame_ns;
    };
    const Case cases[] = {{0, 4'000}, {1, 8'000}, {7, 512'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mbr);
        sink_.clear();
        configure((7u << SPI_CFG1_DSIZE_Pos) | (c.mbr << SPI_CFG1_MBR_Pos), kTransmitMaster);
        EXPECT_EQ(board_.spi1_controller().serial_clock_hz(), 2'000'000u >> c.mbr);
        chip_select(false);
        send({1, 2, 3}); // the FIFO holds them until the session starts
        EXPECT_TRUE(sink_.bytes().empty());
        start();
        wait_until_sent();
        chip_select(true);
        EXPECT_EQ(sink_.bytes(), (std::vector<uint8_t>{1, 2, 3}));
        const std::vector<uint64_t> times = byte_times(sink_);
        ASSERT_EQ(times.size(), 3u);
        EXPECT_EQ(times[1] - times[0], c.frame_ns);
        EXPECT_EQ(times[2] - times[1], c.frame_ns);
        SPI1->CR1 = SPI_CR1_SSI;
    }
}

TEST_F(Spi, HalfWordAndWordStoresPackFramesLowestByteFirst) {
    configure(7u << SPI_CFG1_DSIZE_Pos, kTransmitMaster);
    chip_select(false);
    SPI1->TXDR = 0x44332211u;
    start();
    wait_until_sent();
    EXPECT_EQ(sink_.bytes(), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(Spi, TheFifoReportsRoomForAPacketAndTheSizedSessionEndsWithItsFlags) {
    configure((7u << SPI_CFG1_DSIZE_Pos) | (3u << SPI_CFG1_FTHLV_Pos), kTransmitMaster);
    SPI1->IER = SPI_SR_EOT;
    for (uint8_t i = 0; i < 12; ++i) {
        kovi_register_write8(&SPI1->TXDR, i);
    }
    EXPECT_NE(SPI1->SR & SPI_SR_TXP, 0u) << "four places left: one packet of four";
    kovi_register_write8(&SPI1->TXDR, 12);
    EXPECT_EQ(SPI1->SR & SPI_SR_TXP, 0u) << "three places left";
    EXPECT_EQ(SPI1->SR & SPI_SR_TXC, 0u);

    SPI1->CR1 = SPI_CR1_SSI; // disabling empties the FIFO
    EXPECT_NE(SPI1->SR & SPI_SR_TXC, 0u);
    SPI1->CR2 = 3;
    configure((7u << SPI_CFG1_DSIZE_Pos), kTransmitMaster);
    chip_select(false);
    start();
    send({0xA1, 0xA2});
    while ((SPI1->SR & SPI_SR_TXC) == 0) {
    }
    EXPECT_EQ(SPI1->SR >> SPI_SR_CTSIZE_Pos, 1u) << "one frame still to come";
    EXPECT_FALSE(board_.spi1_controller().irq().asserted());
    send({0xA3});
    while ((SPI1->SR & SPI_SR_EOT) == 0) {
    }
    EXPECT_NE(SPI1->SR & SPI_SR_TXTF, 0u);
    EXPECT_EQ(SPI1->CR1 & SPI_CR1_CSTART, 0u) << "the session ends with its last frame";
    EXPECT_TRUE(board_.spi1_controller().irq().asserted());
    SPI1->IFCR = SPI_SR_EOT | SPI_SR_TXTF;
    EXPECT_EQ(SPI1->SR & (SPI_SR_EOT | SPI_SR_TXTF), 0u);
    EXPECT_FALSE(board_.spi1_controller().irq().asserted());
    EXPECT_EQ(sink_.bytes(), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
}

TEST_F(Spi, SettingsHoldWhileEnabledAndSoftwareSelectLowIsAModeFault) {
    configure(7u << SPI_CFG1_DSIZE_Pos, kTransmitMaster);
    SPI1->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (5u << SPI_CFG1_MBR_Pos);
    EXPECT_EQ(board_.spi1_controller().serial_clock_hz(), 2'000'000u) << "CFG1 held";
    SPI1->CR1 = SPI_CR1_SSI;

    SPI1->CR1 = SPI_CR1_SPE; // SSI low: the master sees itself selected
    EXPECT_NE(SPI1->SR & SPI_SR_MODF, 0u);
    EXPECT_EQ(SPI1->CR1 & SPI_CR1_SPE, 0u);
    EXPECT_EQ(SPI1->CFG2 & SPI_CFG2_MASTER, 0u);
    SPI1->IFCR = SPI_SR_MODF;
    EXPECT_EQ(SPI1->SR & SPI_SR_MODF, 0u);
}

TEST_F(Spi, TheTransmitRequestPacesADmaChannelIntoTheDataRegister) {
    // In the static data (RAM to the bus matrix), not among the constants in flash.
    static uint8_t frame[8] = {0x15, 0xA0, 0x00, 0x4F, 0x75, 0x00, 0x4F, 0x5C};
    constexpr uint32_t channel = 5;
    KoviGpdmaChannelRegisters& dma = GPDMA1->C[channel];
    dma.CTR1 = GPDMA_CTR1_SINC; // byte items
    dma.CTR2 = (KOVI_SPI1_DMA_TX << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    dma.CBR1 = sizeof frame;
    dma.CSAR = frame;
    dma.CDAR = &SPI1->TXDR;
    dma.CCR = GPDMA_CCR_EN;
    configure((7u << SPI_CFG1_DSIZE_Pos) | SPI_CFG1_TXDMAEN, kTransmitMaster);
    chip_select(false);
    start();
    while ((dma.CSR & (GPDMA_FLAG_TCF | GPDMA_FLAG_DTEF)) == 0) {
    }
    EXPECT_EQ(dma.CSR & GPDMA_FLAG_DTEF, 0u);
    wait_until_sent();
    EXPECT_EQ(sink_.bytes(), std::vector<uint8_t>(frame, frame + sizeof frame));
}

TEST(SpiPins, FramesReachTheBusOnlyWithTheClockAndDataPinsInTheControllersFunction) {
    // SPI1 (PA5, PA7) to a sink selected by PA6; SPI2 (PB13, PC1) to the front display's scan
    // register, always selected. Each row changes one pin after all were routed.
    struct Case {
        const char* name;
        bool spi2;
        std::function<void()> unroute;
        bool on_bus;
    };
    const Case cases[] = {
        {"spi1", false, [] {}, true},
        {"spi1, clock pin an output", false, [] { set_mode(GPIOA, 5, GPIO_MODER_OUTPUT); }, false},
        {"spi1, data pin in another function", false, [] { alternate(GPIOA, 7, 6); }, false},
        {"spi2", true, [] {}, true},
        {"spi2, clock pin in another function", true, [] { alternate(GPIOB, 13, 6); }, false},
        {"spi2, data pin an input", true, [] { set_mode(GPIOC, 1, GPIO_MODER_INPUT); }, false},
    };
    // Three frames at 2 MHz (the APB clocks at reset over 2): eight periods of 500 ns each.
    constexpr uint64_t kThreeFramesNs = 3 * 8 * 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        make_pins();
        RCC->AHB2ENR1 |= 0x6u; // ports B and C
        alternate(GPIOB, 13, 5);
        alternate(GPIOC, 1, 5);
        c.unroute();
        sim::SpiSink sink{board.spi1(), board.back_display_cs()};
        KoviSpiRegisters* const spi = c.spi2 ? SPI2 : SPI1;
        const sim::SpiController& controller =
            c.spi2 ? board.spi2_controller() : board.spi1_controller();
        const auto last_byte_heard = [&]() -> uint8_t {
            if (c.spi2) {
                return board.scan_register().shifted();
            }
            return sink.bytes().empty() ? 0 : sink.bytes().back();
        };

        spi->CFG1 = 7u << SPI_CFG1_DSIZE_Pos;
        spi->CFG2 = kTransmitMaster;
        spi->CR1 = SPI_CR1_SSI;
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        chip_select(false);
        const uint64_t start = sim::now();
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
        for (uint8_t byte : {1, 2, 3}) {
            kovi_register_write8(&spi->TXDR, byte);
        }
        while ((spi->SR & SPI_SR_TXC) == 0) {
        }
        const uint64_t elapsed = sim::now() - start;
        chip_select(true);

        EXPECT_EQ(last_byte_heard(), c.on_bus ? 3 : 0);
        EXPECT_EQ(controller.frames_sent(), c.on_bus ? 3u : 0u);
        EXPECT_GE(elapsed, kThreeFramesNs) << "the frames' clocks run either way";
    }
}

TEST(SpiDeath, SettingsTheModelDoesNotDoEndTheRunNamingThem) {
    struct Case {
        const char* name;
        uint32_t cfg1;
        uint32_t cfg2;
        const char* message;
    };
    constexpr uint32_t bytes = 7u << SPI_CFG1_DSIZE_Pos;
    const Case cases[] = {
        {"slave", bytes, kTransmitMaster & ~SPI_CFG2_MASTER, "spi1: slave mode"},
        {"full duplex", bytes, SPI_CFG2_MASTER | SPI_CFG2_SSM, "spi1: reception"},
        {"16-bit frames", 15u << SPI_CFG1_DSIZE_Pos, kTransmitMaster, "a frame other than 8 bits"},
        {"lsb first", bytes, kTransmitMaster | SPI_CFG2_LSBFRST, "least significant bit first"},
        {"crc", bytes | SPI_CFG1_CRCEN, kTransmitMaster, "CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                configure(c.cfg1, c.cfg2);
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

TEST(SpiDeath, AStoreIntoAFullFifoEndsTheRun) {
    EXPECT_EXIT(
        {
            sim::Board board;
            configure(7u << SPI_CFG1_DSIZE_Pos, kTransmitMaster);
            for (uint32_t i = 0; i <= KOVI_SPI_FIFO_DEPTH; ++i) {
                kovi_register_write8(&SPI1->TXDR, 0);
            }
        },
        testing::ExitedWithCode(3),
        "spi1: TXDR written with the transmit FIFO full"
    );
}
