#pragma once
// General-purpose pins: the board's named pins, their configuration, their edge interrupts
// (one callback a pin number: the sixteen external-interrupt lines are shared by the ports),
// the pin clocks and interrupt lines set up at start, and the front display's power line.

#include <stdbool.h>
#include <stdint.h>

#include <hal/registers/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A pin: its port (the port's register block address, KOVI_GPIO_PORT_BASE) and its number as a
/// one-bit mask (1 << number). The port is kept as an address so that the named pins are
/// constants; kovi_hal_gpio_port gives its registers.
typedef struct {
    uint32_t port;
    uint16_t pin;
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/// The alternate-function number 0-15; the aliases name the functions this board uses.
typedef enum {
    GpioAltFn0 = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,
    GpioAltFn1TIM2 = 1,
    GpioAltFn2TIM5 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10USB = 10,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn14UCPD1 = 14,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

/// The callback of each pin number 0-15.
extern volatile GpioInterrupt gpio_interrupt[16];

// The board's named pins.
extern const GpioPin gpio_front_display_dclk_ospi_clk; // PB10
extern const GpioPin gpio_front_display_sdi_ospi_d0;   // PB1
extern const GpioPin gpio_front_display_le_ospi_d1;    // PB0
extern const GpioPin gpio_front_display_gclk;          // PB2
extern const GpioPin gpio_front_display_scan_latch;    // PA1
extern const GpioPin gpio_front_display_scan_clk;      // PB13
extern const GpioPin gpio_front_display_scan_sdi;      // PC1
extern const GpioPin gpio_front_display_power_en;      // PB12
extern const GpioPin gpio_back_display_spi_sclk;       // PA5
extern const GpioPin gpio_back_display_spi_sdin;       // PA7
extern const GpioPin gpio_back_display_cs;             // PA6
extern const GpioPin gpio_back_display_dc;             // PC4
extern const GpioPin gpio_back_display_vcc_en;         // PC0
extern const GpioPin gpio_back_display_fr;             // PC5
extern const GpioPin gpio_i2c_scl;                     // PB8
extern const GpioPin gpio_i2c_sda;                     // PB9
extern const GpioPin gpio_i2s_sck;                     // PA8
extern const GpioPin gpio_i2s_fs;                      // PA9
extern const GpioPin gpio_i2s_sd;                      // PA10
extern const GpioPin gpio_audio_en;                    // PH3
extern const GpioPin gpio_bq25798_irq;                 // PC6
extern const GpioPin gpio_ucpd_cc1;                    // PA15
extern const GpioPin gpio_ucpd_cc2;                    // PB15
extern const GpioPin gpio_usb_dm;                      // PA11
extern const GpioPin gpio_usb_dp;                      // PA12
extern const GpioPin gpio_sd_card_ck;                  // PC12
extern const GpioPin gpio_sd_card_cmd;                 // PD2
extern const GpioPin gpio_sd_card_d0;                  // PC8
extern const GpioPin gpio_sd_card_d1;                  // PC9
extern const GpioPin gpio_sd_card_d2;                  // PC10
extern const GpioPin gpio_sd_card_d3;                  // PC11
extern const GpioPin gpio_917_rst;                     // PA4
extern const GpioPin gpio_917_swo;                     // PC7
extern const GpioPin gpio_usart1_tx;                   // PB6
extern const GpioPin gpio_usart1_rx;                   // PB7
extern const GpioPin gpio_usart1_rts;                  // PB3
extern const GpioPin gpio_usart1_cts;                  // PB4
extern const GpioPin gpio_usart2_tx;                   // PA2
extern const GpioPin gpio_usart2_rx;                   // PA3
extern const GpioPin gpio_log_usart_tx;                // PC3
extern const GpioPin gpio_log_usart_rx;                // PC2

/// Switches on the clocks of ports A to J and enables the sixteen pin-interrupt lines
/// (controller lines 11 to 26) at controller priority 10.
void kovi_hal_resources_init_early(void);
/// Switches the port clocks off and disables the pin-interrupt lines.
void kovi_hal_resources_deinit_early(void);

/// Configures `gpio` (a port A-J pin with a single-bit mask, "Invalid argument" otherwise).
/// Interrupt and event modes make the pin an input, route its line to this port and enable the
/// chosen triggers; the other modes first detach the line from this pin if this port owns it.
void kovi_hal_gpio_init_ex(
    const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn
);
/// The same without an alternate function; alternate-function modes stop the system.
void kovi_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/// No pull, low speed.
void kovi_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/// Stores the callback of the pin's number (the slot must be empty) and unmasks its line.
void kovi_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
/// Masks the line and empties the pin number's slot.
void kovi_hal_gpio_remove_int_callback(const GpioPin* gpio);
void kovi_hal_gpio_enable_int_callback(const GpioPin* gpio);
void kovi_hal_gpio_disable_int_callback(const GpioPin* gpio);

/// The pin number 0-15.
uint8_t kovi_hal_gpio_get_pin_num(const GpioPin* gpio);

/// The registers of the pin's port.
static inline KoviGpioRegisters* kovi_hal_gpio_port(const GpioPin* gpio) {
    return (KoviGpioRegisters*)kovi_register_block(gpio->port);
}
/// Drives the output level (atomically, through the set/reset register).
static inline void kovi_hal_gpio_write(const GpioPin* gpio, bool high) {
    kovi_hal_gpio_port(gpio)->BSRR = high ? gpio->pin : (uint32_t)gpio->pin << GPIO_BSRR_BR_Pos;
}
/// The level the pin reads.
static inline bool kovi_hal_gpio_read(const GpioPin* gpio) {
    return (kovi_hal_gpio_port(gpio)->IDR & gpio->pin) != 0;
}

// The front display's power line (PB12): open-drain, so the microcontroller can drive it low,
// the power circuit can pull it low, and both read it back.
void kovi_hal_display_power_pin_init(void);
/// Releases the line (high: power on).
void kovi_hal_display_power_enable(void);
/// Drives the line low (power off).
void kovi_hal_display_power_disable(void);
bool kovi_hal_display_power_pin_read(void);
void kovi_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx);
void kovi_hal_display_power_pin_interrupt_enable(void);
void kovi_hal_display_power_pin_interrupt_disable(void);

void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);

#ifdef __cplusplus
}
#endif
