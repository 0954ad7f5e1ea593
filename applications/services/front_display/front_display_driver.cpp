/*
 * Encodes frames for the LED driver chips and streams them out through OCTOSPI1 on one GPDMA
 * channel, with all state in the single `led_driver`. Register writes are sent at once and polled.
 * A frame is prepared with its completion interrupt armed, and the scanner's data sync is enabled.
 * The scan channel's end of cycle arms the line timer, whose interrupt sends a Vsync byte (first
 * ten streams only) and enables the stream. The stream's completion interrupt then counts the
 * start's black frames, switches the scan output on after the last of them, and afterwards calls
 * the service's callback.
 */
#include "front_display_driver.h"

#include "front_display_dma.h"
#include "front_display_scan.h"

#include <core/check.h>
#include <core/kernel.h>
#include <hal/bus/bus_clock.h>
#include <hal/dma/dma.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/octospi.h>

#include <string.h>

namespace {

/// The kernel clock over 8: 20 MHz from 160 MHz, a frame in 2.8 ms.
constexpr uint32_t kOctospiPrescaler = 7;
constexpr uint32_t kOctospiDeviceSize = 31;
/// CCR PRIO: high priority.
constexpr uint32_t kDmaPriorityHigh = 3u << GPDMA_CCR_PRIO_Pos;
constexpr uint32_t kStartFrameWaitMs = 5;
/// Streams sent at a start with the scan output off; the next completion turns it on.
constexpr uint32_t kBlackFramesBeforeOutput = FRONT_DISPLAY_DRIVER_START_FRAMES - 1;
constexpr uint32_t kVsyncFrames = 10;

// The only instance. The interrupt handlers reach it directly, which is why they are registered
// with a null context.
FrontDisplayDriver led_driver;

const GpioPin* const signal_pins[] = {
    &gpio_front_display_dclk_ospi_clk,
    &gpio_front_display_sdi_ospi_d0,
    &gpio_front_display_le_ospi_d1,
};

KoviGpdmaChannelRegisters* stream_dma() {
    return front_display_dma_regs(led_driver.dma_channel);
}

void octospi_send_buf_prepare(FrontDisplayDriver* driver, uint8_t* buf, size_t len) {
    // The channel is stopped before its source, destination and count are rewritten, so no running
    // transfer sees half-changed settings; the stop keeps the other settings, such as an armed
    // TCIE.
    front_display_dma_stop(driver->dma_channel);
    KoviGpdmaChannelRegisters* dma = front_display_dma_regs(driver->dma_channel);
    dma->CSAR = reinterpret_cast<uintptr_t>(buf);
    dma->CDAR = reinterpret_cast<uintptr_t>(&OCTOSPI1->DR);
    dma->CBR1 = static_cast<uint32_t>(len) << GPDMA_CBR1_BNDT_Pos;
}

void octospi_wait_end(FrontDisplayDriver* driver) {
    front_display_dma_wait_end(driver->dma_channel);
}

/// Sent by polling: the stream's completion interrupt is not enabled for register writes.
void led_driver_write_reg(FrontDisplayDriver* driver, LedDriverCommand cmd, const uint16_t* data) {
    led_driver_encode_reg_write(driver->spi_buf, cmd, data);
    octospi_send_buf_prepare(driver, driver->spi_buf, LED_DRIVER_REG_WRITE_SIZE);
    // Started at once rather than at a scan boundary, then polled until the channel is idle.
    front_display_driver_send_buf_start();
    octospi_wait_end(driver);
}

void front_display_driver_send_init(FrontDisplayDriver* driver) {
    for (const LedDriverRegWrite& write : led_driver_init_sequence) {
        led_driver_write_reg(driver, write.cmd, write.data);
    }
}

/// Queues `spi_buf` for the next scan-cycle boundary with its completion interrupt armed.
void front_display_driver_send_buffer(FrontDisplayDriver* driver) {
    KoviGpdmaChannelRegisters* dma = front_display_dma_regs(driver->dma_channel);
    // A stale completion flag is cleared before the interrupt is armed, so the interrupt reports
    // only this stream.
    dma->CFCR = GPDMA_FLAG_TCF;
    dma->CCR = dma->CCR | GPDMA_CCR_TCIE;
    octospi_send_buf_prepare(driver, driver->spi_buf, sizeof driver->spi_buf);
    // Sending begins from here: the scan channel's next end of cycle arms the line timer, and the
    // timer's compare interrupt starts this stream.
    front_display_scan_data_sync_enable();
}

void octospi_dma_tc_irq(void* context) {
    (void)context;
    KoviGpdmaChannelRegisters* dma = stream_dma();
    // Returns unless a stream was armed and has completed. Clearing TCIE below makes each queued
    // stream report once.
    if ((dma->CCR & GPDMA_CCR_TCIE) == 0 || (dma->CSR & GPDMA_FLAG_TCF) == 0) {
        return;
    }
    dma->CCR = dma->CCR & ~GPDMA_CCR_TCIE;
    const uint32_t completed = led_driver.refresh_count;
    // With 10 black frames before output, completions 1 to 10 only count. The completion that
    // finds the count at 10 turns the scan output on and sets it to 11. Every later completion
    // calls the service's callback.
    if (completed < kBlackFramesBeforeOutput) {
        led_driver.refresh_count = completed + 1;
    } else if (completed == kBlackFramesBeforeOutput) {
        front_display_scan_output_enable(true);
        led_driver.refresh_count = completed + 1;
    } else if (led_driver.load_done_callback != nullptr) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

void octospi_init() {
    kovi_hal_bus_enable(KoviHalBusOCTOSPI1);
    kovi_hal_bus_enable(KoviHalBusOCTOSPIM);
    OCTOSPI1->DCR1 = kOctospiDeviceSize << OCTOSPI_DCR1_DEVSIZE_Pos;
    OCTOSPI1->DCR2 = kOctospiPrescaler << OCTOSPI_DCR2_PRESCALER_Pos;
    OCTOSPI1->CCR = OCTOSPI_CCR_DMODE_DUAL; // a data phase alone, on two lines
    OCTOSPI1->DLR = OCTOSPI_DLR_UNDEFINED;
    OCTOSPI1->CR = OCTOSPI_CR_FMODE_INDIRECT_WRITE | OCTOSPI_CR_DMAEN | OCTOSPI_CR_EN;
    OCTOSPIM->PCR1 = OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN;
    for (const GpioPin* pin : signal_pins) {
        kovi_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10OCTOSPI1
        );
    }
}

void octospi_deinit() {
    kovi_hal_bus_reset(KoviHalBusOCTOSPI1);
    kovi_hal_bus_reset(KoviHalBusOCTOSPIM);
    kovi_hal_bus_disable(KoviHalBusOCTOSPI1);
    kovi_hal_bus_disable(KoviHalBusOCTOSPIM);
    for (const GpioPin* pin : signal_pins) {
        kovi_hal_gpio_init_simple(pin, GpioModeInput);
    }
}

void octospi_dma_init(FrontDisplayDriver* driver) {
    // The check halts if no channel is free. CCR is written without EN; the line-timer interrupt
    // enables the channel for each stream.
    kovi_check(kovi_hal_dma_allocate_gpdma_channel(&driver->dma_channel));
    KoviGpdmaChannelRegisters* dma = front_display_dma_regs(driver->dma_channel);
    dma->CTR1 = GPDMA_CTR1_SINC; // bytes on both sides
    dma->CTR2 = (KOVI_OCTOSPI1_DMA_REQUEST << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    dma->CDAR = reinterpret_cast<uintptr_t>(&OCTOSPI1->DR);
    dma->CCR = kDmaPriorityHigh;
    kovi_hal_interrupt_set_isr_ex(
        kovi_hal_dma_get_gpdma_interrupt_id(driver->dma_channel),
        KoviHalInterruptPriorityHighest,
        octospi_dma_tc_irq,
        nullptr
    );
}

void octospi_dma_deinit(FrontDisplayDriver* driver) {
    // The stream channel is stopped before the OCTOSPI it feeds is reset.
    front_display_dma_stop(driver->dma_channel);
    kovi_hal_dma_free_gpdma_channel(driver->dma_channel);
}

} // namespace

void front_display_driver_init(uint8_t initial_brightness) {
    // Clearing the whole instance resets `refresh_count` and `vsync_count`, so every start replays
    // the black frames and Vsync commands.
    memset(&led_driver, 0, sizeof led_driver);
    front_display_index_lut_generate(led_driver.index_lut);
    front_display_gamma_lut_generate(led_driver.gamma_lut, LED_DRIVER_GAMMA, initial_brightness);
    octospi_init();
    octospi_dma_init(&led_driver);
    front_display_driver_send_init(&led_driver);
}

void front_display_driver_deinit(void) {
    octospi_dma_deinit(&led_driver);
    octospi_deinit();
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_start(void) {
    // Trace: each pass waits, during which the previous frame completes, and then queues another.
    // After the tenth black frame is queued, the next wait brings the count to 10. An eleventh
    // frame is queued before the loop ends, and its completion turns the output on.
    led_driver_encode_empty_buffer(led_driver.spi_buf);
    // Each wait outlasts a scan cycle and a stream, so every black frame is sent whole.
    while (led_driver.refresh_count < kBlackFramesBeforeOutput) {
        kovi_delay_ms(kStartFrameWaitMs);
        front_display_driver_send_buffer(&led_driver);
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    kovi_check(frame_buf);
    led_driver_encode_buffer(
        led_driver.spi_buf, frame_buf, led_driver.gamma_lut, led_driver.index_lut
    );
    front_display_driver_send_buffer(&led_driver);
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(led_driver.gamma_lut, LED_DRIVER_GAMMA, brightness);
}

void front_display_driver_vsync_trig(void) {
    if (led_driver.vsync_count < kVsyncFrames) {
        // Written straight into the data register before the stream is enabled, so the command
        // precedes the frame; only streams 1 to 10 get one.
        kovi_register_write8(&OCTOSPI1->DR, LED_DRIVER_VSYNC_BYTE);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

void front_display_driver_send_buf_start(void) {
    KoviGpdmaChannelRegisters* dma = stream_dma();
    // Only EN is set; the addresses and count were prepared when the stream was queued.
    dma->CCR = dma->CCR | GPDMA_CCR_EN;
}

const FrontDisplayDriver* front_display_driver_get(void) {
    return &led_driver;
}
