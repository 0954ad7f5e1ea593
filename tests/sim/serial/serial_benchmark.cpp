// Throughput of a serial port on the simulated board (a benchmark, not a test): 1 MiB written
// to USART2 at 921600 baud 8N1 whenever its transmit FIFO has room, as a driver's blocking
// transmit does, with a receiver on the line. Prints the virtual time the transfer took against
// 1 MiB x 10 bits / 921600 baud, and the wall time it cost.
//
// Usage: serial_benchmark (run by the kernel test harness: --gtest_filter applies)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "board.h"
#include "cortex_nvic.h"
#include "kernel_test.h"
#include "rcc.h"
#include "uart_console.h"
#include "usart_set_up.h"
#include "usart.h"

namespace {

constexpr uint32_t kCoreHz = 160'000'000;
constexpr uint32_t kBaud = 921600;
constexpr uint64_t kBytes = 1u << 20;

TEST(SerialBenchmark, OneMebibyteAt921600Baud) {
    sim::Board board;
    taskENTER_CRITICAL();
    board.clock_tree().set_core_hz(kCoreHz);
    kovi_systick_set_reload(kCoreHz / 1000 - 1);
    kovi_systick_clear_value();
    taskEXIT_CRITICAL();
    serial_test::set_up_usart(2);
    uint64_t received = 0;
    sim::UartConsole receiver(
        board.serial_tx(2), [&](char) { ++received; }, {kBaud, 8, sim::UartParity::none, 1}
    );
    // The rounded divider: 160 MHz / 921600 = 173.6 -> 174, 919540 baud on the line.
    USART2->BRR = (kCoreHz + kBaud / 2) / kBaud;
    USART2->CR1 = USART_CR1_FIFOEN | USART_CR1_UE | USART_CR1_TE;
    while ((USART2->ISR & USART_ISR_TEACK) == 0) {
    }
    const uint32_t line_baud = board.serial_port(2).baud();

    const auto wall_start = std::chrono::steady_clock::now();
    const uint64_t start_ps = sim::now_ps();
    for (uint64_t sent = 0; sent < kBytes;) {
        if ((USART2->ISR & USART_ISR_TXFNF) != 0) {
            USART2->TDR = static_cast<uint8_t>(sent++);
        }
    }
    while ((USART2->ISR & USART_ISR_TC) == 0) {
    }
    const uint64_t virtual_ps = board.serial_tx(2).idle_at() - start_ps;
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    const double ideal_s = static_cast<double>(kBytes) * 10 / kBaud;
    const double line_s = static_cast<double>(kBytes) * 10 / line_baud;
    const double virtual_s = static_cast<double>(virtual_ps) / 1e12;
    std::printf(
        "1 MiB at %u baud (line %u baud): %.6f s virtual, ideal %.6f s (%+.3f %%), at the line's "
        "own rate %.6f s (%+.4f %%); %.2f s wall\n",
        kBaud,
        line_baud,
        virtual_s,
        ideal_s,
        (virtual_s / ideal_s - 1) * 100,
        line_s,
        (virtual_s / line_s - 1) * 100,
        wall_s
    );
    EXPECT_EQ(received, kBytes);
    EXPECT_NEAR(virtual_s, ideal_s, ideal_s * 0.01);
    taskENTER_CRITICAL();
    board.clock_tree().set_core_hz(sim::ClockTree::kResetCoreHz);
    kovi_systick_set_reload(sim::ClockTree::kResetCoreHz / 1000 - 1);
    kovi_systick_clear_value();
    taskEXIT_CRITICAL();
}

} // namespace
