// The audio interface's lines as the board records them, read by an independent decoder
// (sigrok-cli's I2S): a short buffer streamed by the HAL's DMA channel comes out as the samples
// sent, each in both channels (mono), followed by the zeros the block sends once its FIFO runs
// dry.

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/dma/dma.h>
#include <hal/sai/sai.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpdma.h"
#include "hal_board.h"
#include "sai_controller.h"
#include "sigrok_decode.h"
#include "system_core_clock.h"

namespace {

/// The decoder's line for one 16-bit word in `channel` ("Left" or "Right").
std::string channel_line(const char* channel, uint16_t sample) {
    char text[40];
    std::snprintf(text, sizeof text, "%s channel: %08x", channel, static_cast<unsigned>(sample));
    return text;
}

} // namespace

TEST(SaiPeer, AStreamDecodesAsI2sToTheSamplesSentInBothChannels) {
    sim::BoardOptions options;
    options.waveform_groups = {"sai1"};
    hal_test::HalBoard hal(options);
    core_test::LogCapture log;
    kovi_hal_clock_init_early();
    kovi_hal_clock_init();
    kovi_hal_bus_init_early();
    kovi_hal_dma_init_early();
    kovi_hal_resources_init_early();
    ASSERT_TRUE(kovi_hal_sai_init());

    // Both ends of the range, single bits at either end, alternating patterns; the upper half
    // of each word is not sent (16-bit data).
    static uint32_t buffer[8] = {
        0x0001, 0x8000, 0x1234, 0xFFFF, 0x0000, 0x7FFE, 0xA5A5, 0xDEAD5A5Au};
    KoviGpdmaChannelRegisters& channel = GPDMA1->C[kovi_hal_sai.dma_channel];
    channel.CTR1 =
        (2u << GPDMA_CTR1_SDW_LOG2_Pos) | (2u << GPDMA_CTR1_DDW_LOG2_Pos) | GPDMA_CTR1_SINC;
    channel.CBR1 = sizeof buffer;
    channel.CSAR = buffer;
    channel.CDAR = &SAI1->A.DR;
    channel.CCR = channel.CCR | GPDMA_CCR_EN;
    SAI1->A.CR1 |= SAI_CR1_SAIEN;
    sim::SaiController& sai = hal.board().sai1();
    while (sai.underruns() < 2) {
        vTaskDelay(1);
    }
    ASSERT_TRUE(kovi_hal_sai_disable());
    const uint64_t mute_frames = sai.underruns();

    ASSERT_NE(hal.board().waveform(), nullptr);
    const std::vector<std::string> decoded = sigrok_test::record_and_decode(
        *hal.board().waveform(),
        sim::now_ps(),
        "sai1_stream",
        "-P i2s:sck=sai1_sck:ws=sai1_fs:sd=sai1_sd -A i2s=left:right:warnings"
    );
    std::vector<std::string> expected;
    for (uint32_t word : buffer) {
        expected.push_back(channel_line("Left", static_cast<uint16_t>(word)));
        expected.push_back(channel_line("Right", static_cast<uint16_t>(word)));
    }
    // The last mute frame's right slot ends in the frame that never comes.
    for (uint64_t frame = 0; frame < mute_frames; ++frame) {
        expected.push_back(channel_line("Left", 0));
        if (frame + 1 < mute_frames) {
            expected.push_back(channel_line("Right", 0));
        }
    }
    EXPECT_EQ(decoded, expected);

    kovi_hal_dma_free_gpdma_channel(kovi_hal_sai.dma_channel);
    ns4168_free(kovi_hal_sai.ns4168);
    kovi_hal_sai = {};
    kovi_hal_clock_init_early();
    kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
}
