// GPDMA channel allocation against the DMA controller model: the order channels are handed out
// in, what allocation, stopping and release do to the channel's registers and handler, the
// interrupt ids and their checks.

#include <hal/dma/dma.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gpdma.h"
#include "hal_board.h"
#include "rcc.h"

namespace {

// Does nothing. It only occupies the channel's interrupt slot, so the test can see that slot
// emptied.
void handler(void*) {}

class Dma : public ::testing::Test {
  protected:
    void SetUp() override { kovi_hal_dma_init_early(); }
    // Releases each channel still marked allocated in the global kovi_hal_gpdma_channel table, so
    // no channel stays held past the test.
    void TearDown() override {
        for (uint32_t channel = 0; channel < KOVI_HAL_GPDMA_ALLOCATABLE_CHANNELS; ++channel) {
            if (kovi_hal_gpdma_channel[channel].allocated) {
                kovi_hal_dma_free_gpdma_channel(channel);
            }
        }
    }
    hal_test::HalBoard hal_;
};

} // namespace

TEST_F(Dma, InitSwitchesOnBothControllers) {
    // Bit 0 of AHB1ENR and bit 9 of AHB3ENR, as the messages name them.
    EXPECT_NE(RCC->AHB1ENR & (1u << 0), 0u) << "GPDMA1";
    EXPECT_NE(RCC->AHB3ENR & (1u << 9), 0u) << "LPDMA1";
}

TEST_F(Dma, TwelveChannelsFromElevenDownToZeroThenNone) {
    std::vector<uint32_t> handed_out;
    // Starts at a value no channel has. After the last success it holds 0, which shows that the
    // failed call wrote nothing.
    uint32_t channel = 99;
    while (kovi_hal_dma_allocate_gpdma_channel(&channel)) {
        handed_out.push_back(channel);
        EXPECT_EQ(
            kovi_hal_dma_get_gpdma_interrupt_id(channel),
            static_cast<KoviHalInterruptId>(KoviHalInterruptIdGPDMA1Channel0 + channel)
        );
        // Stops the loop if allocation never fails.
        ASSERT_LE(handed_out.size(), 12u);
    }
    EXPECT_EQ(handed_out, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(channel, 0u) << "a failed allocation leaves the number alone";
    // With only channel 7 free, the next allocation has to return it.
    kovi_hal_dma_free_gpdma_channel(7);
    ASSERT_TRUE(kovi_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 7u) << "a freed channel is handed out again";
}

TEST_F(Dma, AllocationAndReleaseResetTheChannelAndRemoveItsHandler) {
    struct Case {
        const char* name;
        bool free_instead;
    };
    for (const Case& c : {Case{"allocation", false}, Case{"release", true}}) {
        SCOPED_TRACE(c.name);
        uint32_t channel = 0;
        if (c.free_instead) {
            ASSERT_TRUE(kovi_hal_dma_allocate_gpdma_channel(&channel));
        } else {
            // Channel 11 is the one the next allocation hands out, as the previous test shows. It
            // is dirtied before it is handed out, so allocation itself must clean it.
            channel = 11;
        }
        const KoviHalInterruptId id =
            static_cast<KoviHalInterruptId>(KoviHalInterruptIdGPDMA1Channel0 + channel);
        kovi_hal_interrupt_set_isr_ex(id, KoviHalInterruptPriorityNormal, handler, nullptr);
        KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
        regs.CTR1 = GPDMA_CTR1_SINC | GPDMA_CTR1_DINC;
        regs.CTR2 = 5;
        regs.CBR1 = 64;
        regs.CCR = GPDMA_CCR_TCIE | GPDMA_CCR_HTIE;
        regs.CSAR = reinterpret_cast<uintptr_t>(&regs);
        if (c.free_instead) {
            kovi_hal_dma_free_gpdma_channel(channel);
            EXPECT_FALSE(kovi_hal_gpdma_channel[channel].allocated);
        } else {
            ASSERT_TRUE(kovi_hal_dma_allocate_gpdma_channel(&channel));
            ASSERT_EQ(channel, 11u);
        }
        // The handler installed above has been removed from the interrupt table.
        EXPECT_EQ(kovi_hal_interrupt_isr[id].isr, nullptr);
        EXPECT_EQ(regs.CTR1, 0u);
        EXPECT_EQ(regs.CTR2, 0u);
        EXPECT_EQ(regs.CBR1, 0u);
        EXPECT_EQ(regs.CCR, 0u);
        EXPECT_EQ(static_cast<uintptr_t>(regs.CSAR), 0u);
        // After the reset, the status register shows only the idle flag.
        EXPECT_EQ(regs.CSR, GPDMA_CSR_IDLEF);
    }
}

TEST_F(Dma, FreeingAChannelInTheMiddleOfATransferSuspendsItBeforeTheReset) {
    // A request-paced channel whose peripheral never asks: enabled, waiting, not at rest. The
    // controller refuses a reset of a channel that is not suspended.
    static uint8_t source[4];
    uint32_t channel = 0;
    ASSERT_TRUE(kovi_hal_dma_allocate_gpdma_channel(&channel));
    KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
    regs.CTR1 = GPDMA_CTR1_SINC;
    // A hardware request line without SWREQ, so the enabled channel waits instead of copying.
    regs.CTR2 = 7u << GPDMA_CTR2_REQSEL_Pos;
    regs.CBR1 = sizeof source;
    regs.CSAR = source;
    regs.CDAR = source;
    regs.CCR = GPDMA_CCR_EN;
    ASSERT_NE(regs.CCR & GPDMA_CCR_EN, 0u);
    kovi_hal_dma_free_gpdma_channel(channel);
    EXPECT_EQ(regs.CCR, 0u);
    EXPECT_EQ(regs.CSR, GPDMA_CSR_IDLEF);
    EXPECT_EQ(regs.CBR1, 0u);
}

TEST_F(Dma, StoppingAChannelKeepsItsSettingsSoANewSourceAndCountStartItAgain) {
    // Bytes from memory into one fixed place, as into a peripheral's data register: a copy that
    // has finished (its complete flag up), and a request-paced channel whose peripheral never
    // asks (enabled, waiting, not at rest).
    struct Case {
        const char* name;
        uint32_t ctr2;
        bool completes;
    };
    const Case cases[] = {
        {"finished copy", GPDMA_CTR2_SWREQ, true},
        {"waiting for its request", 7u << GPDMA_CTR2_REQSEL_Pos, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Static, so the addresses written to the channel stay valid. Their contents are reset for
        // each case just below.
        static uint8_t source[4];
        static uint8_t destination;
        // With the source advancing and the destination fixed, the four bytes land in the same
        // place one after another. The destination ends holding source[3], so it reads 1 on the
        // first run and 9 on the second.
        source[3] = 1;
        destination = 0;
        uint32_t channel = 0;
        ASSERT_TRUE(kovi_hal_dma_allocate_gpdma_channel(&channel));
        KoviGpdmaChannelRegisters& regs = GPDMA1->C[channel];
        regs.CTR1 = GPDMA_CTR1_SINC;
        regs.CTR2 = c.ctr2;
        regs.CDAR = &destination;
        // Rewrites only the source, the count and the enable bit: the fields a new transfer needs,
        // since stop keeps the rest. For the finished copy it waits until the transfer complete
        // flag is set.
        const auto start = [&] {
            regs.CSAR = source;
            regs.CBR1 = sizeof source;
            regs.CCR = GPDMA_CCR_EN;
            while (c.completes && (regs.CSR & GPDMA_FLAG_TCF) == 0) {
            }
        };
        start();
        ASSERT_EQ((regs.CSR & GPDMA_FLAG_TCF) != 0, c.completes);
        ASSERT_EQ(destination, c.completes ? 1 : 0);

        // Stopping clears CCR and the flags but keeps CTR1, CTR2 and CDAR, as the checks that
        // follow require.
        kovi_hal_dma_stop_gpdma_channel(channel);
        EXPECT_EQ(regs.CCR, 0u);
        EXPECT_EQ(regs.CSR, GPDMA_CSR_IDLEF) << "stopped, flags cleared";
        EXPECT_EQ(regs.CTR1, GPDMA_CTR1_SINC);
        EXPECT_EQ(regs.CTR2, c.ctr2);
        EXPECT_EQ(static_cast<uintptr_t>(regs.CDAR), reinterpret_cast<uintptr_t>(&destination));

        source[3] = 9;
        start();
        EXPECT_EQ(destination, c.completes ? 9 : 0) << "the kept settings run again";
        // The request-paced channel stays enabled, waiting, while the finished copy has ended.
        EXPECT_EQ((regs.CCR & GPDMA_CCR_EN) != 0, !c.completes) << "the waiting one waits again";
        kovi_hal_dma_free_gpdma_channel(channel);
    }
}

TEST(DmaDeath, InterruptIdsOfChannelsNotHandedOutStopTheSystem) {
    struct Case {
        uint32_t channel;
        const char* message;
    };
    // 16 and 0xFFFFFFFF are rejected as invalid channels. 3 is allocatable but was never
    // allocated. 12 and 15 are accepted as channel numbers but are never handed out, since
    // allocation gives only 0 to 11.
    const Case cases[] = {
        {16, "Invalid GPDMA channel"},
        {0xFFFFFFFFu, "Invalid GPDMA channel"},
        {3, "GPDMA channel is not allocated"},
        {12, "GPDMA channel is not allocated"},
        {15, "GPDMA channel is not allocated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_dma_init_early();
                kovi_hal_dma_get_gpdma_interrupt_id(c.channel);
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            c.message
        );
    }
}

TEST(DmaDeath, FreeingOrStoppingAChannelNotHandedOutStopsTheSystem) {
    struct Case {
        const char* name;
        void (*operation)(uint32_t);
        uint32_t channel;
    };
    // No allocation takes place in the child, so 5 is free. 12 is outside the channels allocation
    // hands out. Both free and stop fail their check on either channel.
    const Case cases[] = {
        {"free, allocatable", kovi_hal_dma_free_gpdma_channel, 5},
        {"free, never handed out", kovi_hal_dma_free_gpdma_channel, 12},
        {"stop, allocatable", kovi_hal_dma_stop_gpdma_channel, 5},
        {"stop, never handed out", kovi_hal_dma_stop_gpdma_channel, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                c.operation(c.channel);
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            "kovi_check failed"
        );
    }
}
