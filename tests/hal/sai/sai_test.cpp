// The audio interface against the SAI1, GPDMA1 and GPIO models: the master-clock divider and its
// two log lines, block A's I2S settings, the amplifier held off, the DMA channel with its
// handler, a buffer streamed with the half and complete events, the stop that does not come,
// and the checks.

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/dma/dma.h>
#include <hal/sai/sai.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpdma.h"
#include "gpio.h"
#include "hal_board.h"
#include "rcc.h"
#include "sai_controller.h"
#include "system_core_clock.h"

namespace {

// Each call to record_event appends its first argument here. The fixture constructor clears the
// vector, and the test's pointer check uses its address as the callback context.
std::vector<uint8_t> events;

// The streaming test expects 0 and then 1, so 0 marks the half-transfer event and 1 the complete
// event. Both pointer checks prove that the HAL passes the registered context and its own state
// back.
void record_event(uint8_t half, void* context, KoviHalSai* sai) {
    EXPECT_EQ(context, &events);
    EXPECT_EQ(sai, &kovi_hal_sai);
    events.push_back(half);
}

// Returns the width-bit field that belongs to the pin. For example, MODER has 2 bits per pin, so
// pin 3 is bits 6 and 7. AFR[1] has 4 bits per pin counted from pin 8, so pin 9 is bits 4 to 7.
uint32_t pin_field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

/// The HAL brought up as far as the audio interface needs: 160 MHz, clock gating, pins, DMA.
class Sai : public ::testing::Test {
  protected:
    // This runs in the order kovi_hal_sai_init depends on: the clock first, for the 160 MHz kernel
    // clock, then bus gating, DMA, and the resources that hand out pins and the channel.
    Sai() {
        events.clear();
        kovi_hal_clock_init_early();
        kovi_hal_clock_init();
        kovi_hal_bus_init_early();
        kovi_hal_dma_init_early();
        kovi_hal_resources_init_early();
    }
    // The DMA channel and amplifier are freed before kovi_hal_sai is zeroed, because both calls
    // read the channel and handle from it. Zeroing it lets the next test's init start from empty.
    ~Sai() override {
        kovi_hal_dma_free_gpdma_channel(kovi_hal_sai.dma_channel);
        ns4168_free(kovi_hal_sai.ns4168);
        kovi_hal_sai = {};
        // Back to the harness's tick on the reset clock for the tests that follow.
        kovi_hal_clock_init_early();
        kovi_systick_set_control(kovi_systick_get_control() | KOVI_SYSTICK_CTRL_TICKINT);
    }

    sim::Board& board() { return hal_.board(); }
    // The board is declared before the log capture, so it is destroyed after it, and the
    // destructor body still runs while both exist.
    hal_test::HalBoard hal_;
    core_test::LogCapture log_;
};

} // namespace

// These cases imply a master clock of 256 × 44,100 = 11,289,600 Hz, because 112,896,000 Hz divides
// to exactly 10. At 160 MHz that gives 14.17, so the divider is 14.
TEST(SaiDivider, FortyFourPointOneKilohertzFromTheKernelClock) {
    struct Case {
        uint32_t kernel_hz;
        uint32_t mckdiv;
    };
    const Case cases[] = {
        {160'000'000, 14}, // 141.7 tenths
        {112'896'000, 10}, // exactly 10
        {67'173'120, 6},   // 5.95: the tenths read 9, rounded up
        {28'224'000, 2},   // 2.5: down
        {48'000'000, 4},   // 4.25
        {711'244'800, 63}, // the largest divider
        {10'160'640, 1},   // 0.9: up to one
        {10'000'000, 0},   // below the master clock: the block's own divide-by-one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel_hz);
        EXPECT_EQ(kovi_hal_sai_get_mckdiv(c.kernel_hz), c.mckdiv);
    }
}

// 722,534,400 / 11,289,600 is 64, one above 63, which is the largest divider in the table above.
TEST(SaiDividerDeath, ADividerAboveSixtyThreeStopsTheSystem) {
    EXPECT_EXIT(
        {
            core_test::ensure_runtime();
            core_test::log_to_stderr();
            kovi_hal_sai_get_mckdiv(722'534'400); // 64
        },
        testing::ExitedWithCode(hal_test::halt_exit_code),
        "kovi_check failed"
    );
}

TEST_F(Sai, InitSetsUpBlockAForI2sAndLogsTheDivider) {
    ASSERT_TRUE(kovi_hal_sai_init());
    const std::string text = log_.text();
    EXPECT_NE(text.find("[KoviHalSAI] \x1b[0mmckdiv: 14, real_freq: 44642"), std::string::npos)
        << text;
    // 160 MHz / 14 / 256 is a 44,642.857 Hz frame rate, which is (44,642.857 − 44,100) / 44,100 ≈
    // 1.23% fast. The frame-rate check below measures the same value on the model.
    EXPECT_NE(text.find("[KoviHalSAI] \x1b[0merror: 1.23%"), std::string::npos) << text;
    EXPECT_NE(text.find("[KoviHalSAI] \x1b[0mkovi_hal_sai_init done"), std::string::npos) << text;
    EXPECT_NEAR(board().sai1().frame_rate_hz(), 44642.857, 0.001);

    const uint32_t cr1 = SAI1->A.CR1;
    EXPECT_EQ((cr1 & SAI_CR1_MCKDIV_Msk) >> SAI_CR1_MCKDIV_Pos, 14u);
    EXPECT_EQ(
        cr1 & (SAI_CR1_MODE_Msk | SAI_CR1_DS_Msk | SAI_CR1_MONO | SAI_CR1_CKSTR | SAI_CR1_SAIEN |
               SAI_CR1_DMAEN),
        SAI_CR1_MODE_MASTER_TX | SAI_CR1_DS_16BIT | SAI_CR1_MONO | SAI_CR1_CKSTR | SAI_CR1_DMAEN
    ) << "requests on, the block not started";
    // The frame is 32 bits with 16 bits of frame sync. FSDEF makes the sync mark the channel, and
    // FSOFF puts the sync one bit early, which is the I2S framing.
    EXPECT_EQ(SAI1->A.FRCR, 31u | (15u << 8) | SAI_FRCR_FSDEF | SAI_FRCR_FSOFF);
    // The slots are 16 bits each. The field value 1 means two slots, and all sixteen slot-enable
    // bits are set.
    EXPECT_EQ(SAI1->A.SLOTR, SAI_SLOTR_SLOTSZ_16BIT | (1u << 8) | (0xFFFFu << 16));

    // The amplifier held off, the I2S lines on alternate function 13.
    EXPECT_EQ(pin_field(GPIOH->MODER, 3, 2), GPIO_MODER_OUTPUT);
    // Port H pin 3 is a low output, which keeps the amplifier off until something drives it.
    EXPECT_EQ(pin_field(GPIOH->ODR, 3, 1), 0u);
    for (uint32_t pin : {8u, 9u, 10u}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(pin_field(GPIOA->MODER, pin, 2), GPIO_MODER_ALTERNATE);
        // pin − 8 because AFR[1] covers pins 8 to 15.
        EXPECT_EQ(pin_field(GPIOA->AFR[1], pin - 8, 4), 13u);
    }

    const uint32_t channel = kovi_hal_sai.dma_channel;
    EXPECT_TRUE(kovi_hal_gpdma_channel[channel].allocated);
    EXPECT_EQ(
        kovi_hal_interrupt_isr[kovi_hal_dma_get_gpdma_interrupt_id(channel)].isr, kovi_hal_sai_isr
    );
    // The channel's request line is SAI1 block A, so the block's FIFO paces the transfers.
    EXPECT_EQ(GPDMA1->C[channel].CTR2 & GPDMA_CTR2_REQSEL_Msk, KOVI_SAI1_A_DMA);
}

TEST_F(Sai, ABufferStreamsWithHalfThenCompleteEvents) {
    ASSERT_TRUE(kovi_hal_sai_init());
    kovi_hal_sai.callback = record_event;
    kovi_hal_sai.callback_context = &events;
    // The buffer is in static storage because the DMA death test shows that a heap address is a
    // bus error to the model.
    static uint32_t buffer[16];
    for (uint32_t i = 0; i < 16; ++i) {
        buffer[i] = 0x1000u + i;
    }
    KoviGpdmaChannelRegisters& channel = GPDMA1->C[kovi_hal_sai.dma_channel];
    // The source and destination widths are both 4 bytes (log2 of 2), and only the source address
    // steps. CBR1 is the byte count, 16 × 4 = 64.
    channel.CTR1 =
        (2u << GPDMA_CTR1_SDW_LOG2_Pos) | (2u << GPDMA_CTR1_DDW_LOG2_Pos) | GPDMA_CTR1_SINC;
    channel.CBR1 = sizeof buffer;
    channel.CSAR = buffer;
    channel.CDAR = &SAI1->A.DR;
    channel.CCR = channel.CCR | GPDMA_CCR_EN;
    // DMA is enabled before the block so that the FIFO has requests to fill it from the first
    // frame.
    SAI1->A.CR1 |= SAI_CR1_SAIEN;
    while (board().sai1().samples().size() < 16) {
        vTaskDelay(1);
    }
    // The half event has to arrive before the complete one, and each has to arrive once.
    EXPECT_EQ(events, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(board().sai1().samples(), std::vector<uint32_t>(buffer, buffer + 16));
    EXPECT_TRUE(kovi_hal_sai_disable());
}

TEST_F(Sai, DisableWaitsForTheFrameToEndAndReportsABlockThatDoesNotStop) {
    ASSERT_TRUE(kovi_hal_sai_init());
    SAI1->A.CR1 |= SAI_CR1_SAIEN;
    const uint64_t start = kovi_test::now_ns();
    EXPECT_TRUE(kovi_hal_sai_disable());
    // One frame at 44,642.857 Hz lasts 22.4 µs, so the bound of 23 µs allows disable to wait for
    // at most the frame that is already under way.
    EXPECT_LE(kovi_test::now_ns() - start, 23'000u) << "within one frame of 22.4 us";
    EXPECT_EQ(log_.text().find("kovi_hal_sai_disable failed"), std::string::npos);

    SAI1->A.CR1 |= SAI_CR1_SAIEN;
    // The model is told to keep SAIEN set, so the wait for the block to stop never ends; disable
    // then returns false and logs an error.
    board().sai1().hold_enable(true);
    EXPECT_FALSE(kovi_hal_sai_disable());
    EXPECT_NE(
        log_.text().find("[E][KoviHalSAI] \x1b[0mkovi_hal_sai_disable failed"), std::string::npos
    ) << log_.text();
}

// SINC is left out, and CBR1 is 16 bytes, or four words. The very first read from host_only is
// already a bus error, and the HAL's DMA handler halts with the matched text.
TEST(SaiDeath, ADmaErrorStopsTheSystem) {
    EXPECT_EXIT(
        {
            hal_test::HalBoard hal;
            core_test::log_to_stderr();
            kovi_hal_clock_init_early();
            kovi_hal_clock_init();
            kovi_hal_bus_init_early();
            kovi_hal_dma_init_early();
            kovi_hal_resources_init_early();
            kovi_hal_sai_init();
            // A source the bus matrix does not know: the first item is a bus error.
            KoviGpdmaChannelRegisters& channel = GPDMA1->C[kovi_hal_sai.dma_channel];
            static const std::vector<uint32_t> host_only(4);
            channel.CTR1 = (2u << GPDMA_CTR1_SDW_LOG2_Pos) | (2u << GPDMA_CTR1_DDW_LOG2_Pos);
            channel.CBR1 = 16;
            channel.CSAR = host_only.data();
            channel.CDAR = &SAI1->A.DR;
            channel.CCR = channel.CCR | GPDMA_CCR_EN;
            vTaskDelay(1);
        },
        testing::ExitedWithCode(hal_test::halt_exit_code),
        "SAI DMA error"
    );
}

// Each case writes registers directly with no HAL init and then sets SAIEN. The model checks the
// settings when the block is enabled, and ends the child process with a message that names what it
// does not model.
TEST(SaiDeath, SettingsTheModelDoesNotDoEndTheRunNamingThem) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        const char* message;
    };
    const Case cases[] = {
        {"slave receiver",
         [] { SAI1->A.CR1 = 0x3u << SAI_CR1_MODE_Pos; },
         "a block other than a master transmitter"},
        {"AC'97", [] { SAI1->A.CR1 = 0x2u << 2; }, "a protocol other than free"},
        {"no divider", [] { SAI1->A.CR1 = SAI_CR1_NODIV; }, "NODIV or OSR"},
        {"block B", [] { SAI1->B.CR1 = SAI_CR1_DMAEN; }, "block B"},
        {"PDM", [] { SAI1->PDMCR = 1; }, "PDM"},
        {"left-justified frames",
         [] {
             // FSOFF is missing here, so the sync edge is not one bit early and the frame is
             // left-justified rather than I2S.
             SAI1->A.CR1 = SAI_CR1_DS_16BIT | SAI_CR1_CKSTR | SAI_CR1_MONO;
             SAI1->A.FRCR = 31u | (15u << 8) | SAI_FRCR_FSDEF;
             SAI1->A.SLOTR = SAI_SLOTR_SLOTSZ_16BIT | (1u << 8) | (3u << 16);
         },
         "a framing other than I2S"},
        {"data changing on the rising edge",
         [] {
             // CKSTR is missing, so the data changes on the rising clock edge and the framing
             // check fails.
             SAI1->A.CR1 = SAI_CR1_DS_16BIT | SAI_CR1_MONO;
             SAI1->A.FRCR = 31u | (15u << 8) | SAI_FRCR_FSDEF | SAI_FRCR_FSOFF;
             SAI1->A.SLOTR = SAI_SLOTR_SLOTSZ_16BIT | (1u << 8) | (3u << 16);
         },
         "a framing other than I2S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ".*" in the pattern lets any detail come between the named setting and "is not
        // modelled".
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                c.set_up();
                SAI1->A.CR1 = SAI1->A.CR1 | SAI_CR1_SAIEN;
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            std::string("SAI1: ") + c.message + ".* is not modelled"
        );
    }
}
