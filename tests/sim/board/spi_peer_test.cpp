// The back display's SPI bus as the board records it, read by an independent decoder
// (sigrok-cli): the bytes SPI1 sends in clock mode 3 with the chip select low around them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "kernel_test.h"
#include "sigrok_decode.h"
#include "spi_registers.h"

using namespace spi_test;

TEST(SpiPeer, TheBackDisplaysBusDecodesInMode3) {
    sim::BoardOptions options;
    options.waveform_groups = {"spi1", "back_display_cs"};
    sim::Board board(options);
    make_pins();
    vTaskDelay(1);
    configure(
        (7u << SPI_CFG1_DSIZE_Pos) | (1u << SPI_CFG1_MBR_Pos),
        kTransmitMaster | SPI_CFG2_CPOL | SPI_CFG2_CPHA
    );
    start();
    vTaskDelay(1);
    chip_select(false);
    send({0xAE, 0xA0, 0x41, 0xFF, 0x00});
    wait_until_sent();
    chip_select(true);
    vTaskDelay(2);

    ASSERT_NE(board.waveform(), nullptr);
    EXPECT_EQ(
        sigrok_test::record_and_decode(
            *board.waveform(),
            sim::now_ps(),
            "spi1_back_display",
            "-P spi:clk=spi1_clk:mosi=spi1_mosi:cs=back_display_cs:cpol=1:cpha=1 "
            "-A spi=mosi-data:warnings"
        ),
        (std::vector<std::string>{"AE", "A0", "41", "FF", "00"})
    );
}
