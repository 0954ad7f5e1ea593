/*
 * Describes SPI bus 1 and the back display's handle on it as static tables whose callbacks do the
 * hardware work, and implements the generic acquire, release and transmit calls over those tables.
 * Acquire runs the bus's Lock and Activate events before the handle's Activate event, and release
 * runs them in reverse, so the clock is on while the preset is written and the device is selected
 * only between the two. Transmission polls the controller's status flags byte by byte, with the
 * controller in an endless session started at activation.
 */
#include "spi.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/bus/bus_clock.h>
#include <hal/registers/spi_controller.h>

namespace {

constexpr const char* tag = "KoviHalSpiConfig";

KoviSpiRegisters* registers(const KoviHalSpiBus* bus) {
    return static_cast<KoviSpiRegisters*>(kovi_register_block(bus->spi));
}

// Init must run before any Lock, since Lock waits on the mutex created here.
void bus_1_event(KoviHalSpiBus* bus, KoviHalSpiBusEvent event) {
    switch (event) {
    case KoviHalSpiBusEventInit:
        bus->current_handle = nullptr;
        bus->mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
        break;
    case KoviHalSpiBusEventLock:
        kovi_check(kovi_mutex_acquire(bus->mutex, KoviWaitForever) == KoviStatusOk);
        break;
    case KoviHalSpiBusEventUnlock:
        kovi_check(kovi_mutex_release(bus->mutex) == KoviStatusOk);
        break;
    case KoviHalSpiBusEventActivate:
        kovi_hal_bus_enable(KoviHalBusSPI1);
        break;
    case KoviHalSpiBusEventDeactivate:
        kovi_hal_bus_disable(KoviHalBusSPI1);
        break;
    }
}

/// The controller set up as `preset` says, its internal select held high so that a master with
/// software chip select does not see another master (mode fault).
void apply_preset(KoviSpiRegisters* spi, const KoviHalSpiBusCfg& preset) {
    spi->CFG1 = preset.data_width | preset.baud_prescaller | preset.crc_mode;
    spi->CFG2 = preset.mode | preset.transfer_dir | preset.clk_polarity | preset.clk_phase |
                preset.nss_mode | preset.bit_order;
    spi->CRCPOLY = preset.crc_poly;
    spi->CR2 = 0; // endless session: it ends when the controller is disabled
    spi->CR1 = SPI_CR1_SSI;
}

/// The device deselected (chip select driven high before it becomes an output) and the bus
/// lines on the controller.
void init_pins(const KoviHalSpiBusHandle* handle) {
    kovi_hal_gpio_write(handle->cs, true);
    kovi_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    const GpioPin* const bus_pins[] = {handle->sck, handle->mosi, handle->miso};
    for (const GpioPin* pin : bus_pins) {
        if (pin != nullptr) {
            kovi_hal_gpio_init_ex(
                pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1
            );
        }
    }
}

/// What every handle does on its events, with its own preset.
void handle_event(
    KoviHalSpiBusHandle* handle, KoviHalSpiBusHandleEvent event, const KoviHalSpiBusCfg& preset
) {
    KoviSpiRegisters* spi = registers(handle->bus);
    switch (event) {
    case KoviHalSpiBusHandleEventInit:
        init_pins(handle);
        break;
    case KoviHalSpiBusHandleEventActivate:
        apply_preset(spi, preset);
        // The controller is enabled in one write and started with CSTART in the next, and only
        // then is the device selected.
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
        kovi_hal_gpio_write(handle->cs, false);
        break;
    case KoviHalSpiBusHandleEventDeactivate:
        // Deselect comes first; clearing SPE then ends the endless session that CR2 = 0 set up.
        kovi_hal_gpio_write(handle->cs, true);
        spi->CR1 = SPI_CR1_SSI;
        break;
    }
}

void back_display_event(KoviHalSpiBusHandle* handle, KoviHalSpiBusHandleEvent event) {
    handle_event(handle, event, kovi_hal_spi_preset_back_display);
}

} // namespace

// DSIZE holds the frame width minus one, so 7 gives 8-bit frames; MBR 0 is the divide-by-2
// setting; crc_mode 0 keeps CRC off, so crc_poly is written but has no effect.
const KoviHalSpiBusCfg kovi_hal_spi_preset_back_display = {
    .mode = SPI_CFG2_MASTER,
    .transfer_dir = SPI_CFG2_COMM_TRANSMIT,
    .data_width = 7u << SPI_CFG1_DSIZE_Pos,
    .clk_polarity = SPI_CFG2_CPOL,
    .clk_phase = SPI_CFG2_CPHA,
    .nss_mode = SPI_CFG2_SSM,
    .baud_prescaller = 0u << SPI_CFG1_MBR_Pos,
    .bit_order = 0,
    .crc_mode = 0,
    .crc_poly = 7,
};

KoviHalSpiBus kovi_hal_spi_bus_1 = {
    .spi = KOVI_SPI1_BASE,
    .callback = bus_1_event,
    .current_handle = nullptr,
    .mutex = nullptr,
};

KoviHalSpiBusHandle kovi_hal_spi_bus_handle_back_display = {
    .bus = &kovi_hal_spi_bus_1,
    .callback = back_display_event,
    .miso = nullptr,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};

// Runs the Init events directly, the bus's first, so its mutex exists before any acquire.
void kovi_hal_spi_config_init_early(void) {
    kovi_hal_spi_bus_1.callback(&kovi_hal_spi_bus_1, KoviHalSpiBusEventInit);
    kovi_hal_spi_bus_handle_back_display.callback(
        &kovi_hal_spi_bus_handle_back_display, KoviHalSpiBusHandleEventInit
    );
}

void kovi_hal_spi_config_deinit_early(void) {
    // Freeing the lock while a handle still holds the bus fails this check.
    kovi_check(kovi_hal_spi_bus_1.current_handle == nullptr);
    kovi_mutex_free(kovi_hal_spi_bus_1.mutex);
    kovi_hal_spi_bus_1.mutex = nullptr;
}

void kovi_hal_spi_config_init(void) {
    KOVI_LOG_I(tag, "Init OK");
}

void kovi_hal_spi_acquire(KoviHalSpiBusHandle* handle) {
    kovi_check(handle);
    KoviHalSpiBus* bus = handle->bus;
    // The lock comes first, so a second acquirer waits here before touching the clock or the
    // registers.
    bus->callback(bus, KoviHalSpiBusEventLock);
    bus->callback(bus, KoviHalSpiBusEventActivate);
    // With the lock held no handle may be current; a leftover one stops the system.
    kovi_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, KoviHalSpiBusHandleEventActivate);
}

void kovi_hal_spi_release(KoviHalSpiBusHandle* handle) {
    kovi_check(handle);
    KoviHalSpiBus* bus = handle->bus;
    kovi_check(bus->current_handle == handle);
    // Reverse order of acquire: the device is deselected and the controller stopped while its
    // clock is still on, then the clock goes off and the lock is given back last.
    handle->callback(handle, KoviHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, KoviHalSpiBusEventDeactivate);
    bus->callback(bus, KoviHalSpiBusEventUnlock);
}

bool kovi_hal_spi_bus_tx(
    KoviHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout
) {
    (void)timeout;
    kovi_check(handle);
    kovi_check(handle->bus->current_handle == handle);
    kovi_check(buffer);
    kovi_check(size > 0);
    KoviSpiRegisters* spi = registers(handle->bus);
    for (size_t i = 0; i < size; ++i) {
        // TXP says the FIFO has room for another frame; the 8-bit write puts exactly one frame in
        // it.
        while ((spi->SR & SPI_SR_TXP) == 0) {
        }
        kovi_register_write8(&spi->TXDR, buffer[i]);
    }
    // TXC means every frame has left the controller, so a release right after this call cannot
    // deselect the device mid-byte.
    while ((spi->SR & SPI_SR_TXC) == 0) {
    }
    // Clears the EOT and TXTF flags, written at their status-register positions, for the next
    // call.
    spi->IFCR = SPI_SR_EOT | SPI_SR_TXTF;
    return true;
}
