// The front display's scanner hardware on the board, programmed through the registers as the
// scanner sets it up: TIM5 paces the lines and latches the scan register at the end of each, its
// trigger output starts TIM8's burst of grey-scale clocks and lets a circular GPDMA1 channel move
// one byte of the scan table into SPI2 per line. The scan register advances one line per trigger,
// the picture lights exactly the lines the table selects, and the timers' settings the model does
// not do end the run.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include <led_driver.h>

#include "board.h"
#include "gpdma.h"
#include "gpio.h"
#include "kernel_test.h"
#include "rcc.h"
#include "spi_controller.h"
#include "timer.h"

namespace {

constexpr uint32_t kChannel = 2;
/// The scanner's table with the output enabled: group 0 lines 1-7, group 1, group 2, group 0
/// line 0.
constexpr std::array<uint8_t, 24> kEnabledTable = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

alignas(8) std::array<uint8_t, 24> scan_table;
alignas(8) KoviGpdmaLinkWord scan_node[2];

void alternate(KoviGpioRegisters* port, uint32_t pin, uint32_t function) {
    port->AFR[pin / 8] =
        (port->AFR[pin / 8] & ~(0xFu << (4 * (pin % 8)))) | (function << (4 * (pin % 8)));
    port->MODER = (port->MODER & ~(3u << (2 * pin))) | (GPIO_MODER_ALTERNATE << (2 * pin));
}

/// The scanner's set-up at the reset clocks (4 MHz): TIM5 lines of 180 counts of 16 clocks,
/// TIM8 bursts of 138 pulses, SPI2 at SYSCLK / 8, the circular scan channel.
void set_up_scanner(bool gclk_pin = true) {
    RCC->AHB2ENR1 |= (1u << 0) | (1u << 1) | (1u << 2); // ports A, B, C
    alternate(GPIOA, 1, 2);                             // scan latch: TIM5 channel 2
    if (gclk_pin) {
        alternate(GPIOB, 2, 3); // grey-scale clock: TIM8 channel 4N
    }
    alternate(GPIOB, 13, 5); // SPI2 clock
    alternate(GPIOC, 1, 5);  // SPI2 data

    TIM5->PSC = 15;
    TIM5->ARR = 179;
    TIM5->CCR1 = 170;
    TIM5->CCR2 = 176;
    TIM5->CCMR1 = TIM_OCM_PWM1 << TIM_CCMR_OC_HIGH_Pos;
    TIM5->CCER = TIM_CCER_CCE(2) | TIM_CCER_CCP(2);
    TIM5->CR2 = TIM_CR2_MMS_UPDATE;
    TIM5->EGR = TIM_EGR_UG;
    TIM5->SR = 0;

    TIM8->PSC = 9;
    TIM8->ARR = 1;
    TIM8->RCR = 137;
    TIM8->CCR4 = 1;
    TIM8->CCMR2 = TIM_OCM_PWM1 << TIM_CCMR_OC_HIGH_Pos;
    TIM8->CCER = TIM_CCER_CCNE(4);
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->SMCR = TIM_SMCR_SMS_TRIGGER | TIM_SMCR_TS_ITR4;
    TIM8->CR1 = TIM_CR1_OPM;

    RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_SPI2SEL_Msk) | (1u << RCC_CCIPR1_SPI2SEL_Pos);
    SPI2->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (2u << SPI_CFG1_MBR_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_COMM_TRANSMIT | SPI_CFG2_SSM;
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;

    KoviGpdmaChannelRegisters& c = GPDMA1->C[kChannel];
    c.CTR1 = GPDMA_CTR1_SINC;
    c.CTR2 = KOVI_SPI2_DMA_TX | GPDMA_CTR2_DREQ | (3u << GPDMA_CTR2_TRIGM_Pos) |
             (KOVI_GPDMA1_TRIGGER_TIM5_TRGO << GPDMA_CTR2_TRIGSEL_Pos) |
             (1u << GPDMA_CTR2_TRIGPOL_Pos);
    c.CBR1 = scan_table.size();
    c.CSAR = reinterpret_cast<uintptr_t>(scan_table.data());
    c.CDAR = reinterpret_cast<uintptr_t>(&SPI2->TXDR);
    // One node that points the channel at the table again and keeps itself as the next node.
    const uintptr_t node = reinterpret_cast<uintptr_t>(scan_node);
    c.CLBAR = node & GPDMA_CLBAR_LBA_Msk;
    c.CLLR = GPDMA_CLLR_USA | GPDMA_CLLR_ULL | (node & GPDMA_CLLR_LA_Msk);
    scan_node[0] = reinterpret_cast<uintptr_t>(scan_table.data());
    scan_node[1] = c.CLLR;
    c.CCR = GPDMA_CCR_EN;
}

/// Runs the line timer until `lines` more scan latches happened.
void run_lines(const sim::Board& board, uint64_t lines) {
    const uint64_t target = const_cast<sim::Board&>(board).scan_register().latches() + lines;
    while (const_cast<sim::Board&>(board).scan_register().latches() < target) {
        const uint32_t count = TIM5->CNT; // a register read: a delivery point that lets time run
        static_cast<void>(count);
    }
}

class FrontDisplayScan : public ::testing::Test {
  protected:
    sim::Board board_;
};

} // namespace

TEST_F(FrontDisplayScan, TheRegisterAdvancesOneTableByteAndOneLinePerTrigger) {
    scan_table = kEnabledTable;
    set_up_scanner();
    TIM5->CR1 = TIM_CR1_CEN;
    run_lines(board_, 1);
    // Each line's trigger sends the next table byte, which the line's end latches.
    for (uint32_t line = 1; line <= 50; ++line) {
        SCOPED_TRACE(line);
        const uint64_t updates = board_.tim5().updates();
        run_lines(board_, 1);
        EXPECT_EQ(board_.tim5().updates(), updates + 1) << "one line, one trigger";
        EXPECT_EQ(board_.scan_register().outputs(), kEnabledTable[(line - 1) % 24]);
        EXPECT_EQ(board_.scan_register().selected_line(), std::optional<uint32_t>(line % 24))
            << "table entry n selects line n + 1";
    }
    EXPECT_EQ(board_.tim8().bursts(), board_.tim5().updates()) << "a grey-scale burst a line";
    EXPECT_EQ(board_.gpdma1().items_moved(kChannel), board_.tim5().updates());
    EXPECT_EQ(GPDMA1->C[kChannel].CSR & GPDMA_FLAG_TOF, 0u);
    EXPECT_NE(GPDMA1->C[kChannel].CSR & GPDMA_FLAG_TCF, 0u) << "a pass of the table is a block";
    EXPECT_EQ(board_.scan_register().lines_of_last_cycle(), (1u << 24) - 1);
}

TEST_F(FrontDisplayScan, LineTimeAndLatchPulseFollowTheTimerSettings) {
    scan_table.fill(0x20);
    set_up_scanner();
    TIM5->CR1 = TIM_CR1_CEN;
    run_lines(board_, 1);
    const uint64_t start = sim::now();
    run_lines(board_, 10);
    // 180 counts of 16 timer clocks at 4 MHz: 720 us a line.
    EXPECT_EQ(sim::now() - start, 10u * 720'000u);
    EXPECT_EQ(board_.scan_register().outputs(), 0x20);
    EXPECT_EQ(board_.scan_register().lines_of_last_cycle(), 0u) << "0x20 selects no line";
}

TEST(FrontDisplayScanLight, LinesLightOnlyWithTheGreyScaleClockAndTheirTableEntry) {
    struct Case {
        const char* name;
        std::array<uint8_t, 24> table;
        bool gclk_pin;
        uint32_t lit;
    };
    std::array<uint8_t, 24> first_half{};
    first_half.fill(0x20);
    for (uint32_t index = 0; index < 11; ++index) {
        first_half[index] = kEnabledTable[index]; // lines 1 to 11
    }
    const Case cases[] = {
        {"enabled", kEnabledTable, true, (1u << 24) - 1},
        {"no grey-scale clock on its pin", kEnabledTable, false, 0},
        {"half the table", first_half, true, 0xFFEu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        scan_table = c.table;
        set_up_scanner(c.gclk_pin);
        TIM5->CR1 = TIM_CR1_CEN;
        run_lines(board, 30);
        EXPECT_EQ(board.scan_register().lines_of_last_cycle(), c.lit);
    }
}

TEST(FrontDisplayScanDeath, TimerSettingsTheModelDoesNotDoEndTheRun) {
    struct Case {
        const char* name;
        void (*program)();
        const char* message;
    };
    const Case cases[] = {
        {"TIM5 down-counting", [] { TIM5->CR1 = TIM_CR1_CEN | TIM_CR1_DIR; }, "TIM5: down"},
        {"TIM5 one-pulse", [] { TIM5->CR1 = TIM_CR1_CEN | TIM_CR1_OPM; }, "TIM5: one-pulse"},
        {"TIM5 toggle output",
         [] {
             TIM5->CCMR1 = 3u << TIM_CCMR_OC_LOW_Pos;
             TIM5->CCER = TIM_CCER_CCE(1);
             TIM5->CR1 = TIM_CR1_CEN;
         },
         "PWM mode 1"},
        {"TIM8 continuous", [] { TIM8->CR1 = TIM_CR1_CEN; }, "TIM8: continuous counting"},
        {"TIM8 interrupt",
         [] {
             TIM8->DIER = 1;
             TIM8->CR1 = TIM_CR1_CEN | TIM_CR1_OPM;
         },
         "TIM8: interrupts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sim::Board board;
                c.program();
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

namespace {

void send_to_chain(sim::LedDriverChain& chain, const uint8_t* bytes, size_t size) {
    for (size_t index = 0; index < size; ++index) {
        chain.dual_line_byte(bytes[index]);
    }
    chain.lines_idle();
}

/// The chips configured as the display's start-up does, a white frame loaded and running.
void load_white_frame(sim::LedDriverChain& chain) {
    for (const LedDriverRegWrite& write : led_driver_init_sequence) {
        std::array<uint8_t, LED_DRIVER_REG_WRITE_SIZE> bytes{};
        led_driver_encode_reg_write(bytes.data(), write.cmd, write.data);
        send_to_chain(chain, bytes.data(), bytes.size());
    }
    std::vector<uint16_t> gamma(LED_DRIVER_GAMMA_LUT_SIZE);
    std::vector<uint16_t> index(LED_DRIVER_STREAM_PIXELS);
    std::vector<uint8_t> stream(LED_DRIVER_STREAM_SIZE);
    front_display_gamma_lut_generate(gamma.data(), LED_DRIVER_GAMMA, 100);
    front_display_index_lut_generate(index.data());
    const std::vector<uint8_t> white(FRONT_DISPLAY_FRAME_SIZE, 255);
    led_driver_encode_buffer(stream.data(), white.data(), gamma.data(), index.data());
    send_to_chain(chain, stream.data(), stream.size());
    std::array<uint8_t, 4> enable{};
    led_driver_encode_cmd_16(enable.data(), LedDriverCmdEnOp, 0);
    send_to_chain(chain, enable.data(), enable.size());
}

} // namespace

TEST(FrontDisplayFrames, EachScanCycleWithAnotherPictureIsHeardOnce) {
    std::array<uint8_t, 24> first_half{};
    first_half.fill(0x20);
    for (uint32_t index = 0; index < 11; ++index) {
        first_half[index] = kEnabledTable[index]; // lines 1 to 11
    }
    struct Phase {
        const char* name;
        std::array<uint8_t, 24> table;
        uint32_t lit;
    };
    const Phase phases[] = {
        {"all lines", kEnabledTable, (1u << 24) - 1},
        {"half the table", first_half, 0xFFEu},
        {"all lines again", kEnabledTable, (1u << 24) - 1},
    };
    sim::Board board;
    load_white_frame(board.led_driver_chain());
    std::vector<sim::Picture> heard;
    board.on_front_display_frame([&heard](const sim::Picture& picture) { heard.push_back(picture); }
    );
    scan_table = kEnabledTable;
    set_up_scanner();
    TIM5->CR1 = TIM_CR1_CEN;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        const size_t before = heard.size();
        scan_table = phase.table;
        run_lines(board, 3 * 24); // the table changes within a cycle: two cycles to settle
        ASSERT_GT(heard.size(), before);
        EXPECT_EQ(heard.back(), sim::LedMatrix::picture(board.led_driver_chain(), phase.lit));
        const size_t settled = heard.size();
        run_lines(board, 4 * 24);
        EXPECT_EQ(heard.size(), settled) << "an unchanged picture is heard again";
    }
    EXPECT_NE(heard.front(), sim::LedMatrix::picture(board.led_driver_chain(), 0));
}
