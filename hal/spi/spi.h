#pragma once
// SPI buses and the device handles on them. A bus is owned by one handle at a time, between
// acquire and release, under the bus's mutex (not recursive: acquiring twice from one thread
// deadlocks). The handle's preset is applied at each acquire, so devices with different
// settings can share a bus.
//
// One bus, kovi_hal_spi_bus_1 (SPI1), with one handle: the back display's OLED controller,
// transmit only, mode 3, 8-bit frames, most significant bit first, software chip select on PA6,
// the kernel clock (APB2, 160 MHz) divided by 2: 80 MHz.

#include <hal/gpio/gpio.h>

#include <core/mutex.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A preset, each field in its register encoding (CFG1 or CFG2 bits; crc_poly the CRCPOLY word).
typedef struct {
    uint32_t mode;            // CFG2 MASTER or 0
    uint32_t transfer_dir;    // CFG2 COMM
    uint32_t data_width;      // CFG1 DSIZE
    uint32_t clk_polarity;    // CFG2 CPOL or 0
    uint32_t clk_phase;       // CFG2 CPHA or 0
    uint32_t nss_mode;        // CFG2 SSM (software) or SSOE (hardware output)
    uint32_t baud_prescaller; // CFG1 MBR
    uint32_t bit_order;       // CFG2 LSBFRST or 0
    uint32_t crc_mode;        // CFG1 CRCEN or 0
    uint32_t crc_poly;        // CRCPOLY
} KoviHalSpiBusCfg;

typedef struct KoviHalSpiBus KoviHalSpiBus;
typedef struct KoviHalSpiBusHandle KoviHalSpiBusHandle;

typedef enum {
    KoviHalSpiBusEventInit,       // the bus is set up
    KoviHalSpiBusEventLock,       // a handle takes the bus
    KoviHalSpiBusEventUnlock,     // the handle gave it back
    KoviHalSpiBusEventActivate,   // the controller's clock goes on
    KoviHalSpiBusEventDeactivate, // the controller's clock goes off
} KoviHalSpiBusEvent;

typedef enum {
    KoviHalSpiBusHandleEventInit,       // pins to their idle state
    KoviHalSpiBusHandleEventActivate,   // preset applied, controller started, device selected
    KoviHalSpiBusHandleEventDeactivate, // device deselected, controller stopped
} KoviHalSpiBusHandleEvent;

typedef void (*KoviHalSpiBusEventCallback)(KoviHalSpiBus* bus, KoviHalSpiBusEvent event);
typedef void (*KoviHalSpiBusHandleEventCallback
)(KoviHalSpiBusHandle* handle, KoviHalSpiBusHandleEvent event);

struct KoviHalSpiBus {
    uint32_t spi; // the controller's register block address
    KoviHalSpiBusEventCallback callback;
    KoviHalSpiBusHandle* current_handle;
    KoviMutex* mutex;
};

struct KoviHalSpiBusHandle {
    KoviHalSpiBus* bus;
    KoviHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; // null: the device sends nothing back
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern KoviHalSpiBus kovi_hal_spi_bus_1;
extern KoviHalSpiBusHandle kovi_hal_spi_bus_handle_back_display;
extern const KoviHalSpiBusCfg kovi_hal_spi_preset_back_display;

/// Sets up bus 1 (its lock, no current handle) and the back display handle's pins: chip select
/// high, push-pull output with pull-up; clock and data alternate function 5; medium speed.
void kovi_hal_spi_config_init_early(void);
/// Frees bus 1's lock: the state before kovi_hal_spi_config_init_early.
void kovi_hal_spi_config_deinit_early(void);
/// Logs "Init OK".
void kovi_hal_spi_config_init(void);

/// Takes the bus for `handle` (waiting for ever), switches the controller's clock on, applies
/// the handle's preset, starts the controller and selects the device.
void kovi_hal_spi_acquire(KoviHalSpiBusHandle* handle);
/// Deselects the device, stops the controller, switches its clock off and gives the bus back.
/// `handle` must be the current one.
void kovi_hal_spi_release(KoviHalSpiBusHandle* handle);

/// Sends `size` bytes and waits until the last one is out. `handle` must be current, `buffer`
/// non-null and `size` non-zero. The transfer always runs to its end: `timeout` is not used
/// and the answer is true.
bool kovi_hal_spi_bus_tx(
    KoviHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout
);

#ifdef __cplusplus
}
#endif
