// hal/serial on the simulated board: the baud-rate rule (prescaler, 16 or 8 samples, rounded
// divider) and the effective rate computed back from the registers.

#include <core/kernel.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/registers/system_core_clock.h>
#include <hal/registers/usart.h>
#include <hal/serial/serial.h>
#include <hal/serial/serial_control.h>

#include <gtest/gtest.h>

#include <vector>

#include "cortex_nvic.h"
#include "hal_board.h"
#include "uart_script.h"

namespace {

constexpr uint32_t kCoreHz = 160'000'000;

class Serial : public ::testing::Test {
  protected:
    void SetUp() override {
        taskENTER_CRITICAL();
        hal_.board().clock_tree().set_core_hz(kCoreHz);
        kovi_systick_set_reload(kCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
        saved_core_clock_ = SystemCoreClock;
        SystemCoreClock = kCoreHz;
        kovi_hal_bus_init_early();
        kovi_hal_resources_init_early();
        kovi_hal_dma_init_early();
    }
    void TearDown() override {
        SystemCoreClock = saved_core_clock_;
        taskENTER_CRITICAL();
        hal_.board().clock_tree().set_core_hz(sim::ClockTree::kResetCoreHz);
        kovi_systick_set_reload(sim::ClockTree::kResetCoreHz / 1000 - 1);
        kovi_systick_clear_value();
        taskEXIT_CRITICAL();
    }

    hal_test::HalBoard hal_;
    uint32_t saved_core_clock_ = 0;
};

struct RateCase {
    uint32_t baud;
    uint32_t brr; // round(160 MHz / baud), 16 samples a bit, no prescaler
};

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
        EXPECT_EQ(kovi_hal_serial_get_baud_rate(&handle), kCoreHz / c.brr);
        EXPECT_EQ(hal_.board().serial_port(2).baud(), (kCoreHz + c.brr / 2) / c.brr);
        kovi_hal_serial_deinit(&handle);
    }
}

TEST_F(Serial, TransmitReturnsTheFullCountOrWhatFitBeforeTheTimeOut) {
    KoviHalSerialHandle handle = {KoviHalSerialIdUsart2, true};
    kovi_hal_serial_init(&handle, 921600);
    sim::UartScript device(hal_.board().serial_rx(2), hal_.board().serial_tx(2), {919540});
    const std::string text(100, 'x');
    device.expect(text);
    device.start();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(kovi_hal_serial_tx(&handle, bytes, text.size(), KoviWaitForever), text.size());
    while ((USART2->ISR & USART_ISR_TC) == 0) {
    }
    EXPECT_TRUE(device.finished()) << device.error();
    // A stalled port: the transmitter stops, the FIFO fills and nothing leaves it.
    USART2->CR1 &= ~USART_CR1_TE;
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
    EXPECT_EQ(kovi_hal_serial_get_baud_rate(&handle), kCoreHz / 16667) << "no rate detected";
    kovi_hal_serial_deinit(&handle);
}

struct EventCase {
    const char* name;
    bool noise;
    uint32_t device_baud;
    uint32_t events;
};

std::vector<uint32_t> received_events;

void record_events(KoviHalSerialHandle* handle, KoviHalSerialRxEvent event, void*) {
    received_events.push_back(event);
    while (kovi_hal_serial_rx_available(handle)) {
        (void)kovi_hal_serial_rx(handle);
    }
}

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
        vTaskDelay(3);
        // One character: its data and its error arrive together, in one call.
        EXPECT_EQ(received_events, std::vector<uint32_t>{c.events});
        kovi_hal_serial_async_rx_stop(&handle);
        kovi_hal_serial_deinit(&handle);
    }
}

TEST_F(Serial, APortIsHandedOutOnceUntilReleased) {
    static bool control_started = false;
    if (!control_started) {
        kovi_hal_serial_control_init();
        control_started = true;
    }
    KoviHalSerialHandle* first = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, KoviHalSerialIdUsart2);
    EXPECT_TRUE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
    EXPECT_EQ(kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2), nullptr);
    kovi_hal_serial_init(first, 115200);
    kovi_hal_serial_control_release(first);
    EXPECT_FALSE(kovi_hal_serial_control_is_busy(KoviHalSerialIdUsart2));
    KoviHalSerialHandle* again = kovi_hal_serial_control_acquire(KoviHalSerialIdUsart2);
    EXPECT_EQ(again, first);
    kovi_hal_serial_init(again, 115200);
    kovi_hal_serial_control_release(again);
}

} // namespace
