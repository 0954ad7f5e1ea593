// The USART model through its registers, with board lines on both sides: enable
// acknowledgements, the line rate from the kernel clock, prescaler, divider and oversampling, each
// frame's time on the line, both FIFOs with their flags, thresholds and flushes, the receive
// errors and their clearing, what a receiver set to another rate reads, auto-baud detection in
// its four modes, the interrupt line and the DMA requests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "gpio.h"
#include "kernel_test.h"
#include "rcc.h"
#include "uart_test_device.h"
#include "usart_set_up.h"
#include "usart.h"

namespace {

using sim::UartFormat;
using sim::UartParity;

constexpr uint32_t kCoreHz = 160'000'000;

/// A board with the core at 160 MHz and USART2 on the system clock, as the firmware sets it up;
/// a capture listens to USART2's transmit line.
class UsartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        taskENTER_CRITICAL();
        board.clock_tree().set_core_hz(kCoreHz);
        kovi_systick_set_reload(kCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
        serial_test::set_up_usart(2);
        board.serial_tx(2).connect(&capture);
    }
    void TearDown() override {
        board.serial_tx(2).connect(nullptr);
        taskENTER_CRITICAL();
        board.clock_tree().set_core_hz(sim::ClockTree::kResetCoreHz);
        kovi_systick_set_reload(sim::ClockTree::kResetCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
    }

    /// Enables USART2 with `cr1` (format and FIFO bits) and waits for both acknowledgements.
    void enable(uint32_t cr1, uint32_t brr, uint32_t presc = 0, uint32_t cr2 = 0) {
        USART2->CR1 = 0;
        USART2->PRESC = presc;
        USART2->BRR = brr;
        USART2->CR2 = cr2;
        USART2->CR1 = cr1 | USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;
        wait_set(USART_ISR_TEACK | USART_ISR_REACK);
    }
    /// RDR read as the firmware does (a discarded register expression reads nothing).
    static uint32_t read_data() { return USART2->RDR; }
    static void wait_set(uint32_t flags) {
        while ((USART2->ISR & flags) != flags) {
        }
    }
    /// A board device sends `data` to USART2 at `format`; answers when it has arrived.
    void
    device_sends(const std::vector<uint16_t>& data, const UartFormat& format, bool noise = false) {
        sim::UartLine& line = board.serial_rx(2);
        line.set_format(format);
        for (uint16_t character : data) {
            line.send(character, noise);
        }
        while (line.pending() != 0) {
            (void)kovi_core_get_cycle_count();
        }
    }

    sim::Board board;
    wire_test::UartCapture capture{{115200, 8, UartParity::none, 1}};
};

struct RateCase {
    const char* name;
    uint32_t cr1;   // word length, parity, oversampling
    uint32_t cr2;   // stop bits
    uint32_t presc; // PRESC value
    uint32_t brr;
    uint32_t baud;          // what the model reports, rounded
    UartFormat line_format; // what goes on the line
    uint64_t character_ps;  // one whole character at that rate
};

TEST_F(UsartTest, TheLineRunsAtTheRateDividerPrescalerAndOversamplingGive) {
    const std::vector<RateCase> cases = {
        // 160 MHz / 1389 = 115190.78 baud, which the line runs at as 115191.
        {"16 samples 8N1", 0, 0, 0, 1389, 115191, {115191, 8, UartParity::none, 1}, 86'812'338},
        // 160 MHz / 4 / 4167 = 9599.23 baud.
        {"prescaler 4", 0, 0, 2, 4167, 9599, {9599, 8, UartParity::none, 1}, 1'041'775'185},
        // 8 samples: USARTDIV 346 = 0x15A is BRR 0x155 (bits 3:0 shifted right); 2 x 160 MHz /
        // 346.
        {"8 samples",
         USART_CR1_OVER8,
         0,
         0,
         0x155,
         924855,
         {924855, 8, UartParity::none, 1},
         10'812'506},
        // 9-bit word with even parity: 8 data bits, parity, two stop bits: 12 bits.
        {"8E2",
         USART_CR1_M_9BIT | USART_CR1_PCE,
         USART_CR2_STOP_2,
         0,
         1389,
         115191,
         {115191, 8, UartParity::even, 2},
         104'174'805},
        // 7-bit word, odd parity: 6 data bits; 1.5 stop bits go out as 2.
        {"6O1.5",
         USART_CR1_M_7BIT | USART_CR1_PCE | USART_CR1_PS,
         USART_CR2_STOP_1_5,
         0,
         1389,
         115191,
         {115191, 6, UartParity::odd, 2},
         86'812'338},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        enable(c.cr1, c.brr, c.presc, c.cr2);
        EXPECT_EQ(board.serial_port(2).baud(), c.baud);
        const uint64_t start_ps = sim::now_ps();
        USART2->TDR = 0x2A;
        wait_set(USART_ISR_TC);
        EXPECT_EQ(board.serial_tx(2).format(), c.line_format);
        EXPECT_EQ(board.serial_tx(2).idle_at() - start_ps, c.character_ps);
    }
}

TEST_F(UsartTest, ACharacterLeavesTheFifoWhenThePreviousOneHasLeftTheLine) {
    enable(USART_CR1_FIFOEN, 1389);
    uint64_t start_ps = 0;
    for (char c : std::string("0123456789")) {
        wait_set(USART_ISR_TXFNF);
        start_ps = start_ps != 0 ? start_ps : sim::now_ps();
        USART2->TDR = static_cast<uint8_t>(c);
    }
    wait_set(USART_ISR_TC);
    ASSERT_EQ(capture.text(), "0123456789");
    // Back to back at 115191 baud: 100 bits exactly, however late the polling loop saw each
    // frame end; character n is there (n + 1) x 10 bits after the start, seen at the next
    // register access (4 core cycles, 25 ns).
    const auto bits_ps = [](uint64_t bits) {
        return (bits * 1'000'000'000'000 + 115191 / 2) / 115191;
    };
    EXPECT_EQ(board.serial_tx(2).idle_at() - start_ps, bits_ps(100));
    for (size_t n = 0; n < capture.received.size(); ++n) {
        const uint64_t due_ns = (start_ps + bits_ps(10 * (n + 1)) + 999) / 1000;
        EXPECT_GE(capture.received[n].at_ns, due_ns) << "character " << n;
        EXPECT_LE(capture.received[n].at_ns, due_ns + 25) << "character " << n;
    }
}

TEST_F(UsartTest, EnableAcknowledgementsFollowTheEnables) {
    USART2->BRR = 1389;
    USART2->CR1 = USART_CR1_TE | USART_CR1_RE;
    for (int read = 0; read < 100; ++read) {
        EXPECT_EQ(USART2->ISR & (USART_ISR_TEACK | USART_ISR_REACK), 0u) << "not without UE";
    }
    const uint64_t start = kovi_test::now_ns();
    USART2->CR1 = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;
    wait_set(USART_ISR_TEACK | USART_ISR_REACK);
    EXPECT_LT(kovi_test::now_ns() - start, 100u) << "a few kernel clock cycles";
    USART2->CR1 = USART_CR1_UE | USART_CR1_RE;
    EXPECT_EQ(USART2->ISR & USART_ISR_TEACK, 0u);
    EXPECT_NE(USART2->ISR & USART_ISR_REACK, 0u);
    USART2->CR1 = 0;
    EXPECT_EQ(USART2->ISR & USART_ISR_REACK, 0u);
}

struct FixedCase {
    const char* name;
    KoviReg32 KoviUsartRegisters::*reg;
    uint32_t value;
};

TEST_F(UsartTest, FormatAndRateHoldWhileEnabled) {
    const std::vector<FixedCase> cases = {
        {"BRR", &KoviUsartRegisters::BRR, 100},
        {"PRESC", &KoviUsartRegisters::PRESC, 5},
        {"word length, parity, oversampling, FIFO",
         &KoviUsartRegisters::CR1,
         USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_M_9BIT | USART_CR1_PCE |
             USART_CR1_OVER8 | USART_CR1_FIFOEN},
        {"stop bits", &KoviUsartRegisters::CR2, USART_CR2_STOP_2},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        enable(0, 1389);
        const UartFormat before = board.serial_port(2).uart_format();
        const uint32_t cr1_before = USART2->CR1;
        USART2->*c.reg = c.value;
        EXPECT_EQ(board.serial_port(2).uart_format(), before);
        EXPECT_EQ(USART2->CR1 & ~USART_CR1_UE, cr1_before & ~USART_CR1_UE);
        USART2->CR1 = 0;
        USART2->*c.reg = c.value;
        EXPECT_EQ(static_cast<uint32_t>(USART2->*c.reg), c.value) << "written while disabled";
    }
}

TEST_F(UsartTest, TransmitFifoFlagsThresholdAndFlush) {
    // Transmit threshold: half the FIFO free.
    enable(USART_CR1_FIFOEN, 1389);
    USART2->CR3 = 2u << USART_CR3_TXFTCFG_Pos;
    USART2->TDR = 'a'; // straight into the shift register
    EXPECT_EQ(USART2->ISR & (USART_ISR_TXFE | USART_ISR_TC), USART_ISR_TXFE);
    for (char c : std::string("bcdef")) {
        USART2->TDR = static_cast<uint8_t>(c);
    }
    // Five waiting, three free: below the threshold of four.
    EXPECT_EQ(USART2->ISR & (USART_ISR_TXFE | USART_ISR_TXFT | USART_ISR_TXFNF), USART_ISR_TXFNF);
    for (char c : std::string("ghi")) {
        USART2->TDR = static_cast<uint8_t>(c);
    }
    EXPECT_EQ(USART2->ISR & USART_ISR_TXFNF, 0u) << "eight waiting";
    USART2->TDR = 'j'; // lost: the FIFO is full
    USART2->RQR = USART_RQR_TXFRQ;
    EXPECT_EQ(USART2->ISR & (USART_ISR_TXFE | USART_ISR_TXFT), USART_ISR_TXFE | USART_ISR_TXFT);
    wait_set(USART_ISR_TC);
    EXPECT_EQ(capture.text(), "a") << "only the character on the line went out";

    // Without the FIFO, TDR holds one character.
    enable(0, 1389);
    USART2->TDR = 'x';
    USART2->TDR = 'y';
    EXPECT_EQ(USART2->ISR & USART_ISR_TXFNF, 0u);
    USART2->TDR = 'z'; // lost
    wait_set(USART_ISR_TC);
    EXPECT_EQ(capture.text(), "axy");
}

TEST_F(UsartTest, ReceiveFifoFlagsThresholdOverrunAndFlush) {
    const UartFormat format{115191, 8, UartParity::none, 1};
    enable(USART_CR1_FIFOEN, 1389);
    USART2->CR3 = 3u << USART_CR3_RXFTCFG_Pos; // six characters
    device_sends({'1', '2', '3', '4', '5'}, format);
    EXPECT_EQ(USART2->ISR & (USART_ISR_RXFNE | USART_ISR_RXFT | USART_ISR_RXFF), USART_ISR_RXFNE);
    device_sends({'6'}, format);
    EXPECT_EQ(USART2->ISR & (USART_ISR_RXFT | USART_ISR_RXFF), USART_ISR_RXFT);
    device_sends({'7', '8'}, format);
    EXPECT_NE(USART2->ISR & USART_ISR_RXFF, 0u);
    EXPECT_EQ(USART2->ISR & USART_ISR_ORE, 0u);
    device_sends({'9'}, format);
    EXPECT_NE(USART2->ISR & USART_ISR_ORE, 0u) << "the ninth character is lost";
    std::string read;
    while ((USART2->ISR & USART_ISR_RXFNE) != 0) {
        read.push_back(static_cast<char>(USART2->RDR));
    }
    EXPECT_EQ(read, "12345678");
    USART2->ICR = USART_ICR_ORECF;
    EXPECT_EQ(USART2->ISR & USART_ISR_ORE, 0u);

    device_sends({'a', 'b'}, format);
    USART2->RQR = USART_RQR_RXFRQ;
    EXPECT_EQ(USART2->ISR & USART_ISR_RXFNE, 0u) << "flushed";

    // Overrun detection off: the character is lost without the flag.
    enable(USART_CR1_FIFOEN, 1389);
    USART2->CR3 = USART_CR3_OVRDIS;
    device_sends({'1', '2', '3', '4', '5', '6', '7', '8', '9'}, format);
    EXPECT_EQ(USART2->ISR & USART_ISR_ORE, 0u);
}

struct ReadCase {
    const char* name;
    UartFormat sent;
    uint16_t data;
    uint32_t cr1; // the receiver's word length and parity
    bool same_data;
    uint32_t errors; // PE, FE, NE as flagged
    bool noise = false;
};

TEST_F(UsartTest, TheReceiverReadsWhatItsOwnRateAndFormatSample) {
    const std::vector<ReadCase> cases = {
        {"matching", {115200, 8, UartParity::none, 1}, 'K', 0, true, 0},
        {"2 % fast sender", {117500, 8, UartParity::none, 1}, 'K', 0, true, 0},
        // At 9600 the receiver at 115200 samples the start bit and 0x00's zeros for 9 bits and
        // still reads low where its stop bit is.
        {"sent 12 times slower", {9600, 8, UartParity::none, 1}, 0x00, 0, true, USART_ISR_FE},
        // 0xF0 at twice the rate: the receiver's samples fall on the sender's odd bits (start,
        // bits 1, 3, 5, 7, then idle): it reads 0xFE and a good stop bit.
        {"sent twice as fast", {230400, 8, UartParity::none, 1}, 0xF0, 0, false, 0},
        // 'C' = 0x43 has three ones in its low seven bits: even parity expects a one where
        // the sender's bit 7 (0) is.
        {"parity expected",
         {115200, 8, UartParity::none, 1},
         'C',
         USART_CR1_PCE,
         true,
         USART_ISR_PE},
        {"noise", {115200, 8, UartParity::none, 1}, 'K', 0, true, USART_ISR_NE, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        enable(c.cr1, 1389);
        device_sends({c.data}, c.sent, c.noise);
        ASSERT_NE(USART2->ISR & USART_ISR_RXFNE, 0u);
        const uint32_t errors = USART2->ISR & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE);
        const uint16_t read = static_cast<uint16_t>(USART2->RDR);
        EXPECT_EQ(errors, c.errors);
        const uint16_t mask = (c.cr1 & USART_CR1_PCE) != 0 ? 0x7F : 0xFF;
        EXPECT_EQ(read == (c.data & mask), c.same_data) << "read 0x" << std::hex << read;
        USART2->ICR = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF;
        EXPECT_EQ(USART2->ISR & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE), 0u) << "cleared";
    }
}

TEST_F(UsartTest, OneSampleABitHearsNoNoise) {
    enable(0, 1389);
    USART2->CR1 = 0;
    USART2->CR3 = USART_CR3_ONEBIT;
    USART2->CR1 = USART_CR1_UE | USART_CR1_RE;
    device_sends({'n'}, {115200, 8, UartParity::none, 1}, true);
    EXPECT_EQ(USART2->ISR & (USART_ISR_NE | USART_ISR_RXFNE), USART_ISR_RXFNE);
}

struct AutoBaudCase {
    const char* name;
    uint32_t mode;
    uint32_t sent_baud;
    uint16_t data;
    bool error;
    uint32_t brr; // after detection (when no error)
};

TEST_F(UsartTest, AutoBaudMeasuresTheFirstCharacter) {
    // 160 MHz: a bit at B baud is 160e6 / B kernel clock cycles.
    const std::vector<AutoBaudCase> cases = {
        // Eight bits of 1388.9 cycles: 11111 cycles, USARTDIV 1388.
        {"0x55 at 115200", USART_CR2_ABRMODE_0X55, 115200, 0x55, false, 1388},
        {"0x55 at 9600", USART_CR2_ABRMODE_0X55, 9600, 0x55, false, 16666},
        {"0x55 at 921600", USART_CR2_ABRMODE_0X55, 921600, 0x55, false, 173},
        {"0x55 mode, another character", USART_CR2_ABRMODE_0X55, 115200, 'A', true, 0},
        {"0x55 at 2400: divider beyond 16 bits", USART_CR2_ABRMODE_0X55, 2400, 0x55, true, 0},
        // Start bit mode: 0x01 ends the start bit after one bit.
        {"start bit at 57600", USART_CR2_ABRMODE_START_BIT, 57600, 0x01, false, 2777},
        // Falling edge mode: 0x55 has falling edges two bits apart (5555.6 cycles).
        {"falling edge at 57600", USART_CR2_ABRMODE_FALLING_EDGE, 57600, 0x55, false, 2777},
        {"0x7F at 115200", USART_CR2_ABRMODE_0X7F, 115200, 0x7F, false, 1388},
        {"0x7F mode, no second falling edge", USART_CR2_ABRMODE_0X7F, 115200, 0xFF, true, 0},
    };
    for (const AutoBaudCase& c : cases) {
        SCOPED_TRACE(c.name);
        enable(0, 5000, 0, c.mode);
        USART2->CR2 = c.mode | USART_CR2_ABREN;
        EXPECT_EQ(USART2->ISR & USART_ISR_ABRF, 0u);
        device_sends({c.data}, {c.sent_baud, 8, UartParity::none, 1});
        const uint32_t isr = USART2->ISR;
        EXPECT_NE(isr & USART_ISR_ABRF, 0u);
        EXPECT_EQ((isr & USART_ISR_ABRE) != 0, c.error);
        if (!c.error) {
            EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), c.brr);
            ASSERT_NE(isr & USART_ISR_RXFNE, 0u);
            EXPECT_EQ(read_data(), c.data) << "the measured character";
            // Later characters are read at the detected rate.
            device_sends({'z'}, {c.sent_baud, 8, UartParity::none, 1});
            EXPECT_EQ(read_data(), static_cast<uint32_t>('z'));
            EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), c.brr) << "measured once";
        } else {
            EXPECT_EQ(isr & USART_ISR_RXFNE, 0u);
        }
    }
}

TEST_F(UsartTest, AnAutoBaudRequestMeasuresAgain) {
    enable(0, 5000, 0, USART_CR2_ABRMODE_0X55);
    USART2->CR2 = USART_CR2_ABRMODE_0X55 | USART_CR2_ABREN;
    device_sends({0x55}, {115200, 8, UartParity::none, 1});
    EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), 1388u);
    read_data();
    USART2->CR2 = USART_CR2_ABRMODE_0X7F | USART_CR2_ABREN;
    EXPECT_EQ(USART2->CR2 & USART_CR2_ABRMODE_Msk, USART_CR2_ABRMODE_0X55)
        << "the mode holds while detection is on";
    USART2->RQR = USART_RQR_ABRRQ;
    EXPECT_EQ(USART2->ISR & USART_ISR_ABRF, 0u);
    device_sends({0x55}, {9600, 8, UartParity::none, 1});
    EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), 16666u);
}

struct InterruptCase {
    const char* name;
    uint32_t cr1; // interrupt enables
    uint32_t cr3;
    bool line_after_character;
    bool line_after_framing_error;
};

TEST_F(UsartTest, TheInterruptLineFollowsEnabledCauses) {
    const std::vector<InterruptCase> cases = {
        {"none", 0, 0, false, false},
        {"receive FIFO not empty", USART_CR1_RXFNEIE, 0, true, true},
        {"errors", 0, USART_CR3_EIE, false, true},
        {"transmission complete", USART_CR1_TCIE, 0, true, true},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        USART2->CR1 = 0;
        USART2->CR3 = c.cr3;
        USART2->BRR = 1389;
        USART2->CR1 = c.cr1 | USART_CR1_UE | USART_CR1_RE;
        device_sends({'k'}, {115200, 8, UartParity::none, 1});
        EXPECT_EQ(board.serial_port(2).irq().asserted(), c.line_after_character);
        read_data();
        device_sends({0x00}, {9600, 8, UartParity::none, 1});
        EXPECT_EQ(board.serial_port(2).irq().asserted(), c.line_after_framing_error);
        read_data();
        USART2->ICR = USART_ICR_FECF;
        EXPECT_EQ(board.serial_port(2).irq().asserted(), (c.cr1 & USART_CR1_TCIE) != 0)
            << "causes cleared";
        USART2->CR1 = 0;
        EXPECT_FALSE(board.serial_port(2).irq().asserted());
    }
}

TEST_F(UsartTest, DmaRequestsFollowTheFifos) {
    enable(USART_CR1_FIFOEN, 1389);
    sim::DmaRequestLines& requests = board.dma_requests();
    EXPECT_FALSE(requests.active(KOVI_USART2_DMA_TX));
    USART2->CR3 = USART_CR3_DMAT | USART_CR3_DMAR;
    EXPECT_TRUE(requests.active(KOVI_USART2_DMA_TX)) << "room in the transmit FIFO";
    EXPECT_FALSE(requests.active(KOVI_USART2_DMA_RX));
    device_sends({'d'}, {115200, 8, UartParity::none, 1});
    EXPECT_TRUE(requests.active(KOVI_USART2_DMA_RX));
    read_data();
    EXPECT_FALSE(requests.active(KOVI_USART2_DMA_RX));
}

TEST_F(UsartTest, APinOutOfItsSerialFunctionLeavesTheUsartOffTheLine) {
    // PA2 transmits and PA3 receives in alternate function 7; analog mode or another function
    // disconnects that pin. The USART itself goes on: a character still takes its frame time.
    struct PinCase {
        const char* name;
        uint32_t pin;
        bool analog; // else alternate function 8
        bool sent;
        bool received;
    };
    const std::vector<PinCase> cases = {
        {"transmit pin analog", 2, true, false, true},
        {"transmit pin on another function", 2, false, false, true},
        {"receive pin analog", 3, true, true, false},
        {"receive pin on another function", 3, false, true, false},
    };
    const UartFormat format{115200, 8, UartParity::none, 1};
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        serial_test::set_up_usart(2);
        if (c.analog) {
            GPIOA->MODER = GPIOA->MODER | (GPIO_MODER_ANALOG << (2 * c.pin));
        } else {
            serial_test::set_alternate_function(GPIOA, c.pin, 8);
        }
        enable(0, 1389);
        capture.received.clear();
        const uint64_t start_ps = sim::now_ps();
        USART2->TDR = 0x2A;
        wait_set(USART_ISR_TC);
        EXPECT_GE(sim::now_ps() - start_ps, 10 * 1389 * 6'250ull) << "a whole frame's time";
        EXPECT_EQ(capture.received.size(), c.sent ? 1u : 0u);
        device_sends({0x55}, format);
        EXPECT_EQ((USART2->ISR & USART_ISR_RXFNE) != 0, c.received);
        if (c.received) {
            EXPECT_EQ(read_data(), 0x55u);
        }
    }
}

TEST(UsartDeath, ARegisterAccessWithTheBusClockOffIsAFault) {
    EXPECT_EXIT(
        {
            sim::Board board;
            USART2->BRR = 1389;
        },
        testing::ExitedWithCode(3),
        "fault: USART2: write to offset 12 while its bus clock is off"
    );
}

TEST_F(UsartTest, EachPortRunsOnTheKernelClockItsSelectionGives) {
    struct ClockCase {
        int port;
        uint32_t selection;
        uint32_t kernel_hz;
    };
    RCC->CCIPR1 = (RCC_USARTSEL_HSI16 << RCC_CCIPR1_USART3SEL_Pos) |
                  (RCC_USARTSEL_LSE << RCC_CCIPR1_UART4SEL_Pos);
    RCC->CCIPR2 = RCC_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos;
    const std::vector<ClockCase> cases = {
        {1, RCC_USARTSEL_PCLK, kCoreHz}, // APB2 undivided
        {3, RCC_USARTSEL_HSI16, 16'000'000},
        {4, RCC_USARTSEL_LSE, 32'768},
        {5, RCC_USARTSEL_PCLK, kCoreHz},
        {6, RCC_USARTSEL_SYSCLK, kCoreHz},
    };
    const uint32_t bases[] = {
        KOVI_USART1_BASE,
        KOVI_USART2_BASE,
        KOVI_USART3_BASE,
        KOVI_UART4_BASE,
        KOVI_UART5_BASE,
        KOVI_USART6_BASE};
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(board.serial_port(c.port).name());
        auto* port = static_cast<KoviUsartRegisters*>(kovi_register_block(bases[c.port - 1]));
        serial_test::enable_bus_clock(c.port);
        port->BRR = 16;
        EXPECT_EQ(board.serial_port(c.port).baud(), c.kernel_hz / 16);
    }
    EXPECT_THROW(board.serial_port(7), std::out_of_range);
}

} // namespace
