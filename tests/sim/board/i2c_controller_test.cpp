// The I2C controller model through its registers on the board's bus: the line rate from the
// timing word and the kernel clock, the flags of a write, a read with RELOAD, a repeated START
// after TC, a missing acknowledge with its automatic STOP, and a transfer that never ends while
// a device holds SCL until the controller is switched off.

#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "i2c_register_device.h"
#include "i2c_registers.h"
#include "kernel_test.h"
#include "rcc.h"

namespace {

constexpr uint8_t kDevice = 0x50; // beside the board's charger
constexpr uint32_t kAddress8 = kDevice << 1;

struct RateCase {
    const char* name;
    uint32_t timingr;
    uint32_t cr1;
    uint32_t kernel_hz;
    uint32_t scl_hz;
};

TEST(I2cController, TheLineRateFollowsTheTimingWord) {
    // SCL period: (SCLL + 1 + SCLH + 1) × (PRESC + 1) kernel clocks, plus 3 + DNF on each edge.
    const RateCase cases[] = {
        {"400 kHz word at 160 MHz: (138 + 43) × 2 + 6", 0x10F02A89, 0, 160'000'000, 434783},
        {"same word with a digital filter of 2", 0x10F02A89, 2u << 8, 160'000'000, 430108},
        {"100 kHz-class word at 16 MHz: (20 + 16) × 4 + 6", 0x30420F13, 0, 16'000'000, 106667},
        {"slowest word at 4 MHz: (256 + 256) × 16 + 6", 0xF000FFFF, 0, 4'000'000, 488},
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(sim::I2cController::scl_rate(c.timingr, c.cr1, c.kernel_hz), c.scl_hz) << c.name;
    }
}

class I2cControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board_.i2c1().attach(kDevice, device_);
        I2C1->TIMINGR = 0x30420F13;
        I2C1->CR1 = I2C_CR1_PE;
    }

    /// Waits for one of `flags` (or NACKF) and answers the status register.
    static uint32_t wait(uint32_t flags) {
        uint32_t isr = 0;
        while (((isr = I2C1->ISR) & (flags | I2C_ISR_NACKF)) == 0) {
        }
        return isr;
    }

    sim::Board board_;
    sim::I2cRegisterDevice device_{16};
};

TEST_F(I2cControllerTest, TheKernelClockSelectionSetsTheRate) {
    struct Case {
        uint32_t selection;
        uint32_t scl_hz;
    };
    // Out of reset the core and PCLK1 run at 4 MHz; HSI16 at 16 MHz.
    const Case cases[] = {{RCC_I2CSEL_PCLK, 26667}, {RCC_I2CSEL_HSI16, 106667}};
    for (const Case& c : cases) {
        RCC->CCIPR1 = c.selection << RCC_CCIPR1_I2C1SEL_Pos;
        I2C1->CR2 = kAddress8 | I2C_CR2_AUTOEND | I2C_CR2_START; // address only
        wait(I2C_ISR_STOPF);
        I2C1->ICR = I2C_ICR_STOPCF;
        EXPECT_EQ(board_.i2c1().clock(), c.scl_hz) << c.selection;
    }
}

TEST_F(I2cControllerTest, AWriteAsksForEachByteAndEndsWithStop) {
    I2C1->CR2 = kAddress8 | (3u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
    EXPECT_NE(I2C1->ISR & I2C_ISR_BUSY, 0u);
    for (uint8_t byte : {0x04, 0xA1, 0xA2}) {
        ASSERT_NE(wait(I2C_ISR_TXIS) & I2C_ISR_TXIS, 0u);
        I2C1->TXDR = byte;
    }
    EXPECT_EQ(wait(I2C_ISR_STOPF) & (I2C_ISR_STOPF | I2C_ISR_NACKF | I2C_ISR_BUSY), I2C_ISR_STOPF);
    EXPECT_EQ(I2C1->CR2 & I2C_CR2_START, 0u) << "START is cleared by the hardware";
    I2C1->ICR = I2C_ICR_STOPCF;
    EXPECT_EQ(I2C1->ISR & I2C_ISR_STOPF, 0u);
    EXPECT_EQ(device_.writes(), (std::vector<sim::I2cRegisterDevice::Write>{{4, 0xA1}, {5, 0xA2}}));
}

TEST_F(I2cControllerTest, ARepeatedStartAfterTcThenAReadChainedWithReload) {
    for (uint8_t reg = 0; reg < 4; ++reg) {
        device_.poke(reg + 8, 0x30 + reg);
    }
    I2C1->CR2 = kAddress8 | (1u << I2C_CR2_NBYTES_Pos) | I2C_CR2_START; // no AUTOEND
    wait(I2C_ISR_TXIS);
    I2C1->TXDR = 8;
    ASSERT_NE(wait(I2C_ISR_TC) & I2C_ISR_TC, 0u);
    EXPECT_NE(I2C1->ISR & I2C_ISR_BUSY, 0u) << "the bus is kept for the repeated START";

    I2C1->CR2 =
        kAddress8 | I2C_CR2_RD_WRN | (2u << I2C_CR2_NBYTES_Pos) | I2C_CR2_RELOAD | I2C_CR2_START;
    std::vector<uint8_t> read;
    for (int i = 0; i < 2; ++i) {
        wait(I2C_ISR_RXNE);
        read.push_back(static_cast<uint8_t>(I2C1->RXDR));
    }
    ASSERT_NE(wait(I2C_ISR_TCR) & I2C_ISR_TCR, 0u);
    I2C1->CR2 = kAddress8 | I2C_CR2_RD_WRN | (2u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND;
    EXPECT_EQ(I2C1->ISR & I2C_ISR_TCR, 0u) << "a new NBYTES clears TCR";
    for (int i = 0; i < 2; ++i) {
        wait(I2C_ISR_RXNE);
        read.push_back(static_cast<uint8_t>(I2C1->RXDR));
    }
    wait(I2C_ISR_STOPF);
    EXPECT_EQ(read, (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33}));
}

TEST_F(I2cControllerTest, AMissingAcknowledgeSetsNackfAndSendsStop) {
    device_.faults().nack_address = true;
    I2C1->CR2 = kAddress8 | (2u << I2C_CR2_NBYTES_Pos) | I2C_CR2_START; // no AUTOEND either
    ASSERT_NE(wait(I2C_ISR_NACKF) & I2C_ISR_NACKF, 0u);
    while ((I2C1->ISR & I2C_ISR_STOPF) == 0) {
    }
    EXPECT_EQ(I2C1->ISR & (I2C_ISR_BUSY | I2C_ISR_TXIS), 0u);
    I2C1->ICR = I2C_ICR_NACKCF | I2C_ICR_STOPCF;
    EXPECT_EQ(I2C1->ISR & (I2C_ISR_NACKF | I2C_ISR_STOPF), 0u);
}

TEST_F(I2cControllerTest, AHeldBusKeepsTheTransferBusyUntilTheControllerIsSwitchedOff) {
    device_.faults().hold_bus = true;
    I2C1->CR2 = kAddress8 | (1u << I2C_CR2_NBYTES_Pos) | I2C_CR2_AUTOEND | I2C_CR2_START;
    vTaskDelay(20);
    EXPECT_EQ(
        I2C1->ISR & (I2C_ISR_TXIS | I2C_ISR_STOPF | I2C_ISR_NACKF | I2C_ISR_BUSY), I2C_ISR_BUSY
    );
    I2C1->CR1 = 0;
    EXPECT_EQ(I2C1->ISR, I2C_ISR_TXE) << "switching off resets the flags";
    EXPECT_EQ(I2C1->CR2 & I2C_CR2_START, 0u);
}

} // namespace
