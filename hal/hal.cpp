/*
 * Runs the start-up and shutdown steps of every HAL unit in a fixed order. The early phase goes
 * from the core, clocks, bus clocks and DMA through resources and the OS layer to the early state
 * of SPI, I2C, RTC and NVM. The full phase sets up memory protection first, then each unit; the
 * audio unit comes last.
 */
#include "hal.h"

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/dma/dma.h>
#include <hal/flash/flash.h>
#include <hal/gpio/gpio.h>
#include <hal/i2c/i2c.h>
#include <hal/interrupt/interrupt.h>
#include <hal/mpu/mpu.h>
#include <hal/nvm/nvm.h>
#include <hal/os/os.h>
#include <hal/random/random.h>
#include <hal/rtc/rtc.h>
#include <hal/sai/sai.h>
#include <hal/sdmmc/sdmmc.h>
#include <hal/serial/serial_control.h>
#include <hal/spi/spi.h>
#include <hal/usb/usb.h>

void kovi_hal_init_early(void) {
    kovi_hal_cortex_init_early();
    kovi_hal_clock_init_early();
    kovi_hal_bus_init_early();
    kovi_hal_dma_init_early();
    kovi_hal_resources_init_early();
    kovi_hal_os_init();
    kovi_hal_spi_config_init_early();
    kovi_hal_i2c_init_early();
    kovi_hal_rtc_init_early();
    kovi_hal_nvm_init_early();
}

void kovi_hal_init(void) {
    kovi_hal_mpu_init();
    kovi_hal_clock_init();
    kovi_hal_nvm_init();
    kovi_hal_sdmmc_init(false);
    kovi_hal_random_init();
    kovi_hal_serial_control_init();
    kovi_hal_rtc_init();
    kovi_hal_interrupt_init();
    kovi_hal_flash_init();
    kovi_hal_spi_config_init();
    kovi_hal_i2c_init();
    kovi_hal_usb_init();
    // The audio interface logs its own failure; the image runs without sound.
    kovi_hal_sai_init();
}

// Undoes only five of the early steps, in the reverse of their early order: RTC first, clock last.
void kovi_hal_deinit_early(void) {
    kovi_hal_rtc_deinit_early();
    kovi_hal_resources_deinit_early();
    kovi_hal_dma_deinit_early();
    kovi_hal_bus_deinit_early();
    kovi_hal_clock_deinit_early();
}
