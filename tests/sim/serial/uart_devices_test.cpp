// Board devices on the serial lines, driven by the USART models through their registers: the
// console prints what USART6 sends byte for byte, each byte when its frame has been on the line;
// the scripted device answers in virtual time and names the first unexpected byte; the
// pseudo-terminal bridge carries bytes between a host program and USART2 both ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "host_terminal.h"
#include "kernel_test.h"
#include "rcc.h"
#include "uart_script.h"
#include "usart.h"
#include "usart_set_up.h"

namespace {

using sim::UartFormat;
using sim::UartParity;

constexpr uint32_t kCoreHz = 160'000'000;

void run_core_at(sim::Board& board, uint32_t hz) {
    taskENTER_CRITICAL();
    board.clock_tree().set_core_hz(hz);
    kovi_systick_set_reload(hz / 1000 - 1);
    kovi_systick_clear_value();
    taskEXIT_CRITICAL();
}

/// Enables a port at `brr` on the 160 MHz system clock, 8N1 with its FIFOs.
void enable(KoviUsartRegisters* port, uint32_t brr) {
    port->CR1 = 0;
    port->BRR = brr;
    port->CR1 = USART_CR1_FIFOEN | USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;
    while ((port->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) != (USART_ISR_TEACK | USART_ISR_REACK)
    ) {
    }
}

void transmit(KoviUsartRegisters* port, const std::string& text) {
    for (unsigned char c : text) {
        while ((port->ISR & USART_ISR_TXFNF) == 0) {
        }
        port->TDR = c;
    }
    while ((port->ISR & USART_ISR_TC) == 0) {
    }
}

struct Printed {
    char c;
    uint64_t at_ps;
};

/// A board whose console output is collected with the time each byte was printed.
class ConsoleTest : public ::testing::Test {
  protected:
    ConsoleTest() : board(options()) {}
    void SetUp() override {
        run_core_at(board, kCoreHz);
        serial_test::set_up_usart(6);
    }
    void TearDown() override { run_core_at(board, sim::ClockTree::kResetCoreHz); }
    sim::BoardOptions options() {
        sim::BoardOptions board_options;
        board_options.console_output = [this](char c) { printed.push_back({c, sim::now_ps()}); };
        return board_options;
    }
    std::string text() const {
        std::string out;
        for (const Printed& p : printed) {
            out.push_back(p.c);
        }
        return out;
    }

    std::vector<Printed> printed;
    sim::Board board;
};

TEST_F(ConsoleTest, PrintsWhatUsart6SendsByteForByteAtTheLineRate) {
    // 160 MHz / 694 = 230547 baud (0.06 % above 230400): a character is 43.375 us.
    enable(USART6, 694);
    const std::string line = "[      12][I][Init] Version 0.3\r\n\x01\xFF";
    const uint64_t start_ps = sim::now_ps();
    transmit(USART6, line);
    EXPECT_EQ(text(), line);
    EXPECT_EQ(board.console()->errors(), 0u);
    const uint64_t bits_ps = 1'000'000'000'000 / 230547;
    for (size_t n = 0; n < printed.size(); ++n) {
        // Printed when the character's first stop bit has been sampled: (n + 1) x 10 bits.
        const double expected = static_cast<double>((n + 1) * 10 * bits_ps);
        EXPECT_NEAR(static_cast<double>(printed[n].at_ps - start_ps), expected, 30'000.0)
            << "byte " << n;
    }
}

TEST_F(ConsoleTest, ALineAtAnotherRatePrintsWhatTheTerminalSamples) {
    enable(USART6, 1389); // 115200 baud into a terminal at 230400
    transmit(USART6, "hello");
    EXPECT_FALSE(printed.empty());
    EXPECT_NE(text().substr(0, 5), "hello");
    EXPECT_GT(board.console()->errors(), 0u);
}

/// USART2 at 115200 on the system clock with a scripted device on its lines.
class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        run_core_at(board, kCoreHz);
        serial_test::set_up_usart(2);
        enable(USART2, 1389);
    }
    void TearDown() override { run_core_at(board, sim::ClockTree::kResetCoreHz); }
    /// Reads what the device sends until `count` bytes are there (or a second passes).
    std::string receive(size_t count) {
        std::string got;
        const uint64_t until = sim::now() + 1'000'000'000;
        while (got.size() < count && sim::now() < until) {
            if ((USART2->ISR & USART_ISR_RXFNE) != 0) {
                got.push_back(static_cast<char>(USART2->RDR));
                arrivals.push_back(sim::now());
            }
        }
        return got;
    }

    sim::Board board;
    std::vector<uint64_t> arrivals;
};

TEST_F(ScriptTest, AnswersAfterItsDelayInVirtualTime) {
    sim::UartScript device(board.serial_rx(2), board.serial_tx(2), {115200});
    device.send("ready>").expect("AT\r").wait(2'000'000).send("OK\r\n");
    device.start();
    EXPECT_EQ(receive(6), "ready>");
    transmit(USART2, "AT\r");
    const uint64_t sent = sim::now();
    EXPECT_EQ(receive(4), "OK\r\n");
    EXPECT_TRUE(device.finished()) << device.error();
    EXPECT_EQ(device.received(), "AT\r");
    // 2 ms after the last stop bit, then one character of 86.8 us.
    EXPECT_GE(arrivals[6] - sent, 2'000'000u + 86'805u - 30u);
    EXPECT_LT(arrivals[6] - sent, 2'000'000u + 86'805u + 1'000u);
}

struct MismatchCase {
    const char* name;
    std::string expected;
    std::string sent;
    std::string error;
};

TEST_F(ScriptTest, TheFirstUnexpectedByteStopsTheScript) {
    const std::vector<MismatchCase> cases = {
        {"other letter", "1\r", "2\r", "expected \"1\\r\": byte 0 was '2' instead of '1'"},
        {"control byte", "ab", "a\n", "expected \"ab\": byte 1 was 0x0A instead of 'b'"},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UartScript device(board.serial_rx(2), board.serial_tx(2), {115200});
        device.expect(c.expected).send("never");
        device.start();
        transmit(USART2, c.sent);
        EXPECT_EQ(device.error(), c.error);
        EXPECT_FALSE(device.finished());
        EXPECT_EQ(USART2->ISR & USART_ISR_RXFNE, 0u) << "nothing sent after the error";
    }
}

TEST_F(ScriptTest, NoiseAndAnotherRateReachTheChipAsErrors) {
    sim::UartScript device(board.serial_rx(2), board.serial_tx(2), {115200});
    device.send_noisy("n").wait(1'000'000).send(std::string(1, '\0'), {9600});
    device.start();
    EXPECT_EQ(receive(1), "n");
    EXPECT_NE(USART2->ISR & USART_ISR_NE, 0u);
    USART2->ICR = USART_ICR_NECF;
    receive(1);
    EXPECT_NE(USART2->ISR & USART_ISR_FE, 0u);
    EXPECT_TRUE(device.finished());
}

TEST(UartPtyBridge, CarriesBytesBetweenAHostProgramAndTheChip) {
    sim::BoardOptions options;
    options.uart_ptys = {"usart2"};
    sim::Board board(options);
    run_core_at(board, kCoreHz);
    serial_test::set_up_usart(2);
    enable(USART2, 1389);
    sim::UartPtyBridge* bridge = board.uart_pty(2);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(board.uart_pty(1), nullptr);

    const int terminal = serial_test::open_raw_terminal(bridge->path());
    ASSERT_GE(terminal, 0) << bridge->path();
    ASSERT_TRUE(serial_test::write_text(terminal, "ping"));
    std::string got;
    // Idle waits are paced to the wall clock while the bridge is attached: give the host
    // program up to two seconds.
    for (int ms = 0; ms < 2000 && got.size() < 4; ++ms) {
        while ((USART2->ISR & USART_ISR_RXFNE) != 0) {
            got.push_back(static_cast<char>(USART2->RDR));
        }
        vTaskDelay(1);
    }
    EXPECT_EQ(got, "ping");
    transmit(USART2, "pong");
    EXPECT_EQ(serial_test::read_text(terminal, 4), "pong");
    serial_test::close_terminal(terminal);
    run_core_at(board, sim::ClockTree::kResetCoreHz);
}

TEST(UartPtyOption, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int taken;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--uart-pty", "usart2"}, 2, ""},
        {{"--uart-pty", "uart4"}, 2, ""},
        {{"--wave", "x.vcd"}, 0, ""},
        {{"--uart-pty"},
         -1,
         "--uart-pty needs a serial port (usart1, usart2, usart3, uart4, uart5, usart6)"},
        {{"--uart-pty", "usart7"},
         -1,
         "--uart-pty: no serial port is called \"usart7\" (usart1, usart2, usart3, uart4, uart5, "
         "usart6)"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& arg : c.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        std::vector<std::string> ports;
        std::string error;
        EXPECT_EQ(
            sim::parse_uart_pty_option(
                static_cast<int>(argv.size()), argv.data(), 0, &ports, &error
            ),
            c.taken
        ) << c.args[0];
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ports.size(), c.taken > 0 ? 1u : 0u);
    }
}

} // namespace
