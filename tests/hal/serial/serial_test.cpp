// hal/serial and the serial control on the simulated board: the baud-rate rule (prescaler, 16 or
// 8 samples, rounded divider) and the effective rate computed back from the registers, blocking
// transmit, reception events, handing ports out, the log on its port as the debug console
// prints it, and the checks that stop the system.

#include <core/kernel.h>
#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/usart.h>
#include <hal/serial/serial.h>
#include <hal/serial/serial_control.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cortex_nvic.h"
#include "hal_board.h"
#include "serial_board_test.h"
#include "uart_script.h"

namespace {

using Serial = serial_test::SerialBoardTest;

/// The control is a service for the whole run: started once, kept by every test.
void ensure_serial_control() {
    // A second kovi_hal_serial_control_init stops the system (see the death cases), so the flag
    // keeps it to one call per process.
    static bool started = false;
    if (!started) {
        kovi_hal_serial_control_init();
        started = true;
    }
}

struct RateCase {
    uint32_t baud;
    // For example, 160 MHz / 9600 = 16666.67 gives 16667, and / 115200 = 1388.9 gives 1389.
    uint32_t brr; // round(160 MHz / baud), 16 samples a bit, no prescaler
};

// The driver truncates and the board's port rounds. At 115200, BRR 1389 gives 160 MHz / 1389 =
// 115190.78, so the driver reads back 115190 and the port runs at 115191.
TEST_F(Serial, TheEffectiveRateIsReadBackFromTheDivider) {
    const std::vector<RateCase> cases = {
        {9600, 16667},
        {115200, 1389},
        {230400, 694},
        {460800, 347},
        {921600, 174},
    };
    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.baud);
        kovi_hal_serial_init(&handle, c.baud);
        EXPECT_EQ(static_cast<uint32_t>(USART2->BRR), c.brr);
        EXPECT_EQ(static_cast<uint32_t>(USART2->PRESC), 0u);
        EXPECT_EQ(kovi_hal_serial_get_baud_rate(&handle), serial_test::kCoreHz / c.brr);
        EXPECT_EQ(hal_.board().serial_port(2).baud(), (serial_test::kCoreHz + c.brr / 2) / c.brr);
        // Deinit before the next rate: initialising a handle twice stops the system.
        kovi_hal_serial_deinit(&handle);
    }
}

TEST_F(Serial, TransmitReturnsTheFullCountOrWhatFitBeforeTheTimeOut) {
    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    kovi_hal_serial_init(&handle, 921600);
    // The device runs at 919540 baud, the port's effective rate: 160 MHz / 174 = 919540.2.
    sim::UartScript device(hal_.board().serial_rx(2), hal_.board().serial_tx(2), {919540});
    const std::string text(100, 'x');
    device.expect(text);
    device.start();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(kovi_hal_serial_tx(&handle, bytes, text.size(), KoviWaitForever), text.size());
    // Waits for transmission complete, so the last byte has left the port before the device is
    // checked.
    while ((USART2->ISR & USART_ISR_TC) == 0) {
    }
    EXPECT_TRUE(device.finished()) << device.error();
    // A stalled port: the transmitter stops, the FIFO fills and nothing leaves it.
    USART2->CR1 &= ~USART_CR1_TE;
    // With a 1-tick limit, the call returns what the FIFO accepted before the limit ran out.
    EXPECT_EQ(kovi_hal_serial_tx(&handle, bytes, text.size(), 1), KOVI_USART_FIFO_DEPTH);
    kovi_hal_serial_deinit(&handle);
}

TEST_F(Serial, AnAutoBaudRequestThatTimesOutStillSucceeds) {
    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    kovi_hal_serial_init(&handle, 9600);
    const uint32_t start = kovi_get_tick();
    EXPECT_TRUE(
        kovi_hal_serial_set_auto_baud_rate(&handle, KoviHalSerialAutoBaudRateMode0x55Frame, 5)
    );
    EXPECT_GE(kovi_get_tick() - start, 5u);
    // 160 MHz / 16667 = 9599, the rate set at init: the timed-out request leaves the divider as it
    // was.
    EXPECT_EQ(kovi_hal_serial_get_baud_rate(&handle), serial_test::kCoreHz / 16667)
        << "no rate detected";
    kovi_hal_serial_deinit(&handle);
}

struct EventCase {
    const char* name;
    bool noise;
    uint32_t device_baud;
    uint32_t events;
};

// Global, since the callback is a plain function. Each case clears it.
std::vector<uint32_t> received_events;

// Drains everything that has arrived at each event.
void record_events(KoviHalSerialHandle* handle, KoviHalSerialRxEvent event, void*) {
    received_events.push_back(event);
    while (kovi_hal_serial_rx_available(handle)) {
        (void)kovi_hal_serial_rx(handle);
    }
}

// A zero byte sent at 9600 holds the line low for 9 bits of 104 us, about 937 us. The port at
// 115200 samples its stop bit after about 78 us, sees it low, and reports a framing error.
TEST_F(Serial, ReceptionErrorsAreReportedAsTheirEvents) {
    const std::vector<EventCase> cases = {
        {"clean", false, 115200, KoviHalSerialRxEventData},
        {"noise", true, 115200, KoviHalSerialRxEventData | KoviHalSerialRxEventNoiseError},
        {"framing", false, 9600, KoviHalSerialRxEventData | KoviHalSerialRxEventFrameError},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
        kovi_hal_serial_init(&handle, 115200);
        kovi_hal_serial_set_callback(&handle, nullptr, record_events, nullptr);
        kovi_hal_serial_async_rx_start(&handle, true);
        received_events.clear();
        sim::UartScript device(hal_.board().serial_rx(2), hal_.board().serial_tx(2), {115200});
        if (c.noise) {
            device.send_noisy("a");
        } else {
            device.send(std::string(1, '\0'), {c.device_baud});
        }
        device.start();
        // Three ticks, enough for one character even at 9600 (about 1 ms) and for its callback.
        vTaskDelay(3);
        // One character: its data and its error arrive together, in one call.
        EXPECT_EQ(received_events, std::vector<uint32_t>{c.events});
        kovi_hal_serial_async_rx_stop(&handle);
        kovi_hal_serial_deinit(&handle);
    }
}

TEST_F(Serial, APortIsHandedOutOnceUntilReleased) {
    ensure_serial_control();
    KoviHalSerialHandle* first = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, KoviHalSerialIdUsart2);
    EXPECT_TRUE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
    EXPECT_EQ(kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2), nullptr);
    // The handle is initialised before its release, as the death case that releases twice also
    // does.
    kovi_hal_serial_init(first, 115200);
    kovi_hal_serial_control_release(first);
    EXPECT_FALSE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
    KoviHalSerialHandle* again = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2);
    // The control hands out the same handle for a port each time.
    EXPECT_EQ(again, first);
    kovi_hal_serial_init(again, 115200);
    kovi_hal_serial_control_release(again);
}

/// Collects what the log core hands to its output handlers.
void collect_log(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// What the log hands to its handlers reaches the console unchanged, no two bytes closer than one
// frame at the line rate. 230400 from 160 MHz gives BRR 694 (160e6 / 230400 = 694.4).
TEST_F(Serial, TheLogReachesTheConsoleByteForByteAtTheLineRate) {
    ensure_serial_control();
    std::string logged;
    const KoviLogHandler collector = {collect_log, &logged};
    kovi_log_add_handler(collector);
    kovi_hal_serial_control_set_logging_config(KoviHalSerialIdUsart6, 230400);
    const uint64_t start_ps = sim::now_ps();
    KOVI_LOG_I("Console", "Line %d of the log", 1);
    KOVI_LOG_W("Console", "and a warning");
    vTaskDelay(20);
    EXPECT_EQ(static_cast<uint32_t>(USART6->BRR), 694u) << "230400 baud from 160 MHz";
    // Set back to KoviHalSerialIdMax, as each logging test does before it returns.
    kovi_hal_serial_control_set_logging_config(KoviHalSerialIdMax, 230400);
    kovi_log_remove_handler(collector);

    EXPECT_NE(logged.find("[Console] \x1b[0mLine 1 of the log\r\n"), std::string::npos);
    EXPECT_EQ(console_text(), logged);
    // 160 MHz / 694: a bit is 694 core cycles of 6.25 ns, a character ten bits. The console
    // prints a character when it has sampled its stop bit at its own 230400 baud, so printing
    // times carry a few nanoseconds of sampling offset (tolerance below: 0.1 us).
    const uint64_t frame_ps = 10 * 694 * 6'250;
    const uint64_t sampling_ps = 100'000;
    ASSERT_FALSE(printed_.empty());
    EXPECT_GE(printed_.front().at_ps - start_ps, frame_ps - sampling_ps);
    for (size_t n = 1; n < printed_.size(); ++n) {
        ASSERT_GE(printed_[n].at_ps - printed_[n - 1].at_ps, frame_ps - sampling_ps)
            << "byte " << n;
    }
    // The last byte can come no sooner than one frame per byte printed.
    EXPECT_GE(printed_.back().at_ps - start_ps, printed_.size() * frame_ps - sampling_ps);
    EXPECT_EQ(hal_.board().console()->errors(), 0u);
}

// While another user holds the log's port, log lines printed then never reach the console. After
// release the port returns to the log's 230400 and later lines appear.
TEST_F(Serial, HoldingTheLogPortSilencesTheLogUntilRelease) {
    ensure_serial_control();
    kovi_hal_serial_control_set_logging_config(KoviHalSerialIdUsart6, 230400);
    KOVI_LOG_I("Console", "before");
    vTaskDelay(5);
    KoviHalSerialHandle* held = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart6);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->id, KoviHalSerialIdUsart6);
    KOVI_LOG_I("Console", "while held");
    vTaskDelay(5);
    const std::string while_held = console_text();
    // The holder runs the port at its own rate; the release brings the log's rate back.
    kovi_hal_serial_init(held, 9600);
    kovi_hal_serial_control_release(held);
    EXPECT_EQ(static_cast<uint32_t>(USART6->BRR), 694u);
    KOVI_LOG_I("Console", "after");
    vTaskDelay(5);
    kovi_hal_serial_control_set_logging_config(KoviHalSerialIdMax, 230400);

    EXPECT_NE(while_held.find("before\r\n"), std::string::npos);
    EXPECT_EQ(console_text().find("while held"), std::string::npos);
    // Nothing is slipped in ahead of what had already been printed before the hold.
    EXPECT_EQ(console_text().substr(0, while_held.size()), while_held);
    EXPECT_NE(console_text().find("after\r\n", while_held.size()), std::string::npos);
    EXPECT_EQ(hal_.board().console()->errors(), 0u);
}

// Each body runs in EXPECT_EXIT's child process on a fresh board, with the log sent to stderr. The
// halt must exit with the board's halt code, and its text is matched against stderr.
TEST(SerialDeath, MisuseStopsTheSystemWithItsText) {
    struct Case {
        const char* name;
        void (*body)();
        const char* text;
    };
    // Static so the captureless lambdas can use them. Each child starts from the parent's copy, so
    // no case sees another's init.
    static KoviHalSerialHandle usart2 = {KoviHalSerialIdUsart2, true};
    static KoviHalSerialHandle beyond = {KoviHalSerialIdMax, true};
    const Case cases[] = {
        {"null handle", [] { kovi_hal_serial_init(nullptr, 115200); }, "Serial: handle is NULL"},
        {"port not initialised",
         [] { kovi_hal_serial_suspend(&usart2); },
         "Serial: handle is not initialized"},
        {"id beyond the ports", [] { kovi_hal_serial_init(&beyond, 115200); }, "Invalid serial id"},
        {"data bits",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             // The setters are handed cast values they reject.
             kovi_hal_serial_set_config(
                 &usart2,
                 static_cast<KoviHalSerialConfigDataBits>(3),
                 KoviHalSerialConfigParityNone,
                 KoviHalSerialConfigStopBits_1
             );
         },
         "Serial: Invalid data bits"},
        {"parity",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             kovi_hal_serial_set_config(
                 &usart2,
                 KoviHalSerialConfigDataBits8,
                 static_cast<KoviHalSerialConfigParity>(3),
                 KoviHalSerialConfigStopBits_1
             );
         },
         "Serial: Invalid parity"},
        {"stop bits",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             kovi_hal_serial_set_config(
                 &usart2,
                 KoviHalSerialConfigDataBits8,
                 KoviHalSerialConfigParityNone,
                 static_cast<KoviHalSerialConfigStopBits>(4)
             );
         },
         "Serial: Invalid stop bits"},
        {"direction",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             kovi_hal_serial_set_transfer_direction(
                 &usart2, static_cast<KoviHalSerialDirection>(4)
             );
         },
         "Serial: Invalid transfer direction"},
        {"initialised twice",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             kovi_hal_serial_init(&usart2, 115200);
         },
         "kovi_check failed"},
        {"rate below 10 baud",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             // 9 baud and 20000001 baud fall just outside the accepted range, 10 baud to 20 Mbaud.
             kovi_hal_serial_set_baud_rate(&usart2, 9);
         },
         "kovi_check failed"},
        {"rate above 20 Mbaud",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             kovi_hal_serial_set_baud_rate(&usart2, 20'000'001);
         },
         "kovi_check failed"},
        {"transmit of nothing",
         [] {
             kovi_hal_serial_init(&usart2, 115200);
             const uint8_t byte = 0;
             // A zero count is refused even with a valid buffer.
             kovi_hal_serial_tx(&usart2, &byte, 0, 1);
         },
         "kovi_check failed"},
        {"control started twice",
         [] {
             kovi_hal_serial_control_init();
             kovi_hal_serial_control_init();
         },
         "kovi_check failed"},
        {"releasing a free port",
         [] {
             kovi_hal_serial_control_init();
             // A different port from USART2, released twice: the second release finds it already
             // free.
             KoviHalSerialHandle* handle = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart3);
             kovi_hal_serial_init(handle, 115200);
             kovi_hal_serial_control_release(handle);
             kovi_hal_serial_control_release(handle);
         },
         "kovi_check failed"},
        {"log rate out of range",
         [] { kovi_hal_serial_control_set_logging_config(KoviHalSerialIdUsart6, 9599); },
         "kovi_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                hal_test::HalBoard hal;
                core_test::log_to_stderr();
                kovi_hal_bus_init_early();
                kovi_hal_resources_init_early();
                kovi_hal_dma_init_early();
                c.body();
            },
            testing::ExitedWithCode(hal_test::halt_exit_code),
            c.text
        );
    }
}

} // namespace
