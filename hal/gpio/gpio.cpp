/*
 * Configures the board's pins through their port registers and routes pin edges to callbacks
 * through the sixteen external-interrupt lines, which pins of different ports share by number. A
 * pin set to an interrupt or event mode claims its line by writing its port index into EXTICR and
 * sets the edge triggers. kovi_hal_gpio_add_int_callback then stores a callback in gpio_interrupt
 * at the pin's number and unmasks the line, and the EXTIn handlers dispatch through handle_line. A
 * pin moved to any other mode releases the line only if its port holds the line and the line is
 * unmasked. Pin set-up and the callback table are changed inside critical sections.
 */
#include "gpio.h"

#include <core/check.h>
#include <core/critical.h>
#include <hal/bus/bus_clock.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/exti.h>
#include <hal/registers/pwr.h>

// Indexed by pin number, not by pin: PA3 and PC3 share slot 3, and kovi_hal_gpio_add_int_callback
// refuses a second callback there.
volatile GpioInterrupt gpio_interrupt[16] = {};

namespace {

// Port addresses by index, A = 0 to H = 7; port_index gives the same index back for EXTICR and the
// standby pull registers.
constexpr uint32_t port_a = KOVI_GPIO_PORT_BASE(0);
constexpr uint32_t port_b = KOVI_GPIO_PORT_BASE(1);
constexpr uint32_t port_c = KOVI_GPIO_PORT_BASE(2);
constexpr uint32_t port_d = KOVI_GPIO_PORT_BASE(3);
constexpr uint32_t port_h = KOVI_GPIO_PORT_BASE(7);

// The one-bit mask of a pin number, for example pin(12) = 0x1000.
constexpr uint16_t pin(uint32_t number) {
    return static_cast<uint16_t>(1u << number);
}

constexpr uint32_t pin_interrupt_priority = 10;

/// The port index (0 = A) of a pin whose port is checked.
uint32_t port_index(const GpioPin* gpio) {
    return (gpio->port - KOVI_GPIOA_BASE) / KOVI_GPIO_PORT_STRIDE;
}

bool valid_pin(const GpioPin* gpio) {
    // The subtraction is unsigned, so a port below GPIOA would wrap to a large offset, and the
    // port >= base test rejects that case. pin & (pin - 1) is zero only for a single set bit:
    // 0x0010 passes, while 0x0030 and 0 fail.
    const uint32_t offset = gpio->port - KOVI_GPIOA_BASE;
    return gpio->port >= KOVI_GPIOA_BASE && offset % KOVI_GPIO_PORT_STRIDE == 0 &&
           offset / KOVI_GPIO_PORT_STRIDE < KOVI_GPIO_PORT_COUNT && gpio->pin != 0 &&
           (gpio->pin & (gpio->pin - 1)) == 0;
}

void check_pin(const GpioPin* gpio) {
    kovi_check(gpio != nullptr);
    if (!valid_pin(gpio)) {
        kovi_crash("Invalid argument");
    }
}

/// Writes `value` into the `width`-bit field of pin `number` in `reg`.
void set_field(KoviReg32& reg, uint32_t number, uint32_t width, uint32_t value) {
    // Pin 5 with 2-bit fields gives shift 10 and mask 0xC00; bits of `value` wider than the field
    // are dropped by the mask.
    const uint32_t shift = number * width;
    const uint32_t mask = ((1u << width) - 1) << shift;
    reg = (reg & ~mask) | ((value << shift) & mask);
}

void set_bit(KoviReg32& reg, uint32_t bit, bool on) {
    reg = on ? (reg | bit) : (reg & ~bit);
}

/// The pull in the port and, for standby, in the power controller.
void set_pull(const GpioPin* gpio, uint32_t number, GpioPull pull) {
    // GpioPullNo keeps the none code; a value outside the enum crashes.
    uint32_t code = GPIO_PUPDR_NONE;
    switch (pull) {
    case GpioPullNo:
        break;
    case GpioPullUp:
        code = GPIO_PUPDR_UP;
        break;
    case GpioPullDown:
        code = GPIO_PUPDR_DOWN;
        break;
    default:
        kovi_crash("Incorrect GpioPull");
    }
    set_field(kovi_hal_gpio_port(gpio)->PUPDR, number, 2, code);
    // The power controller holds one pull-up and one pull-down bit per pin for each port; both are
    // written, so GpioPullNo clears both and a pull-up clears the pull-down.
    auto& standby = PWR->STANDBY_PULL[port_index(gpio)];
    set_bit(standby.PUCR, gpio->pin, pull == GpioPullUp);
    set_bit(standby.PDCR, gpio->pin, pull == GpioPullDown);
}

bool is_exti_mode(GpioMode mode) {
    // Relies on the six interrupt and event modes being numbered 6 to 11 in GpioMode.
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

bool is_alt_function_mode(GpioMode mode) {
    return mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain;
}

bool owns_line(uint32_t port, uint32_t number) {
    const uint32_t shift = EXTI_EXTICR_FIELD_BITS * (number % EXTI_EXTICR_LINES_PER_REGISTER);
    const uint32_t routed =
        (EXTI->EXTICR[number / EXTI_EXTICR_LINES_PER_REGISTER] >> shift) & EXTI_EXTICR_FIELD_Msk;
    // The field holds the index of the port whose pin drives this line.
    return routed == port;
}

void route_line(uint32_t port, uint32_t number) {
    KoviReg32& reg = EXTI->EXTICR[number / EXTI_EXTICR_LINES_PER_REGISTER];
    const uint32_t shift = EXTI_EXTICR_FIELD_BITS * (number % EXTI_EXTICR_LINES_PER_REGISTER);
    // Only this line's field changes; the other lines in the same register keep their ports.
    reg = (reg & ~(EXTI_EXTICR_FIELD_Msk << shift)) | (port << shift);
}

void init_exti_mode(const GpioPin* gpio, uint32_t number, GpioMode mode) {
    KoviGpioRegisters* port = kovi_hal_gpio_port(gpio);
    // The pin becomes an input in every interrupt and event mode, and the line is then taken from
    // whichever port held it.
    set_field(port->MODER, number, 2, GPIO_MODER_INPUT);
    route_line(port_index(gpio), number);
    const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
    const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
    // Both triggers are written each time, so switching from RiseFall to Rise clears the falling
    // trigger.
    set_bit(EXTI->RTSR1, gpio->pin, rise);
    set_bit(EXTI->FTSR1, gpio->pin, fall);
    // Event modes (9 to 11) also unmask the event, and interrupt modes leave EMR1 as it was; the
    // interrupt mask is left to kovi_hal_gpio_add_int_callback.
    if (mode >= GpioModeEventRise) {
        EXTI->EMR1 |= gpio->pin;
    }
}

/// Forgets the edges the line latched (its pending flags are cleared by writing one).
void clear_pending_edges(const GpioPin* gpio) {
    EXTI->RPR1 = gpio->pin;
    EXTI->FPR1 = gpio->pin;
}

/// A pin leaving the interrupt modes takes its line with it, if the line is its own and live.
void detach_line(const GpioPin* gpio, uint32_t number) {
    // A line held by another port is left alone, so a same-numbered pin there keeps its interrupt;
    // a masked line keeps its routing and triggers, which kovi_hal_display_power_pin_init depends
    // on.
    if (owns_line(port_index(gpio), number) && (EXTI->IMR1 & gpio->pin) != 0) {
        EXTI->IMR1 &= ~static_cast<uint32_t>(gpio->pin);
        clear_pending_edges(gpio);
        EXTI->RTSR1 &= ~static_cast<uint32_t>(gpio->pin);
        EXTI->FTSR1 &= ~static_cast<uint32_t>(gpio->pin);
    }
}

void init_plain_mode(const GpioPin* gpio, uint32_t number, GpioMode mode, GpioAltFn alt_fn) {
    KoviGpioRegisters* port = kovi_hal_gpio_port(gpio);
    detach_line(gpio, number);
    if (is_alt_function_mode(mode)) {
        // Only function numbers 0 to 15 pass; GpioAltFnUnused (16) crashes here.
        kovi_check(alt_fn < GpioAltFnUnused);
        // Eight 4-bit fields per AFR register: pin 10 goes to AFR[1], field 2, bits 8 to 11.
        set_field(port->AFR[number / 8], number % 8, 4, alt_fn);
    }
    const bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
    // OTYPER is written in every plain mode, so push-pull, input and analog modes clear the
    // open-drain bit.
    set_bit(port->OTYPER, gpio->pin, open_drain);
    uint32_t moder = GPIO_MODER_INPUT;
    switch (mode) {
    case GpioModeInput:
        break;
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain:
        moder = GPIO_MODER_OUTPUT;
        break;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain:
        moder = GPIO_MODER_ALTERNATE;
        break;
    case GpioModeAnalog:
        moder = GPIO_MODER_ANALOG;
        break;
    // Interrupt and event modes never reach this switch; any other value outside the enum crashes.
    // MODER is written last, after the alternate function and output type are in place.
    default:
        kovi_crash("Incorrect GpioMode");
    }
    set_field(port->MODER, number, 2, moder);
}

/// The pin-line interrupt: each pending edge calls the pin number's callback once. The flag
/// is cleared before the call so that an edge during the callback is not lost.
void handle_line(uint32_t number) {
    const uint32_t bit = 1u << number;
    const volatile GpioInterrupt& slot = gpio_interrupt[number];
    // When both the rising and the falling flag are latched, the callback runs twice, rising
    // first; with no callback stored, the flags are still cleared.
    if ((EXTI->RPR1 & bit) != 0) {
        EXTI->RPR1 = bit;
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
    }
    if ((EXTI->FPR1 & bit) != 0) {
        EXTI->FPR1 = bit;
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
    }
}

} // namespace

const GpioPin gpio_front_display_dclk_ospi_clk = {port_b, pin(10)};
const GpioPin gpio_front_display_sdi_ospi_d0 = {port_b, pin(1)};
const GpioPin gpio_front_display_le_ospi_d1 = {port_b, pin(0)};
const GpioPin gpio_front_display_gclk = {port_b, pin(2)};
const GpioPin gpio_front_display_scan_latch = {port_a, pin(1)};
const GpioPin gpio_front_display_scan_clk = {port_b, pin(13)};
const GpioPin gpio_front_display_scan_sdi = {port_c, pin(1)};
const GpioPin gpio_front_display_power_en = {port_b, pin(12)};
const GpioPin gpio_back_display_spi_sclk = {port_a, pin(5)};
const GpioPin gpio_back_display_spi_sdin = {port_a, pin(7)};
const GpioPin gpio_back_display_cs = {port_a, pin(6)};
const GpioPin gpio_back_display_dc = {port_c, pin(4)};
const GpioPin gpio_back_display_vcc_en = {port_c, pin(0)};
const GpioPin gpio_back_display_fr = {port_c, pin(5)};
const GpioPin gpio_i2c_scl = {port_b, pin(8)};
const GpioPin gpio_i2c_sda = {port_b, pin(9)};
const GpioPin gpio_i2s_sck = {port_a, pin(8)};
const GpioPin gpio_i2s_fs = {port_a, pin(9)};
const GpioPin gpio_i2s_sd = {port_a, pin(10)};
const GpioPin gpio_audio_en = {port_h, pin(3)};
const GpioPin gpio_bq25798_irq = {port_c, pin(6)};
const GpioPin gpio_ucpd_cc1 = {port_a, pin(15)};
const GpioPin gpio_ucpd_cc2 = {port_b, pin(15)};
const GpioPin gpio_usb_dm = {port_a, pin(11)};
const GpioPin gpio_usb_dp = {port_a, pin(12)};
const GpioPin gpio_sd_card_ck = {port_c, pin(12)};
const GpioPin gpio_sd_card_cmd = {port_d, pin(2)};
const GpioPin gpio_sd_card_d0 = {port_c, pin(8)};
const GpioPin gpio_sd_card_d1 = {port_c, pin(9)};
const GpioPin gpio_sd_card_d2 = {port_c, pin(10)};
const GpioPin gpio_sd_card_d3 = {port_c, pin(11)};
const GpioPin gpio_917_rst = {port_a, pin(4)};
const GpioPin gpio_917_swo = {port_c, pin(7)};
const GpioPin gpio_usart1_tx = {port_b, pin(6)};
const GpioPin gpio_usart1_rx = {port_b, pin(7)};
const GpioPin gpio_usart1_rts = {port_b, pin(3)};
const GpioPin gpio_usart1_cts = {port_b, pin(4)};
const GpioPin gpio_usart2_tx = {port_a, pin(2)};
const GpioPin gpio_usart2_rx = {port_a, pin(3)};
const GpioPin gpio_log_usart_tx = {port_c, pin(3)};
const GpioPin gpio_log_usart_rx = {port_c, pin(2)};

void kovi_hal_resources_init_early(void) {
    // Relies on the port buses following KoviHalBusGPIOA consecutively in KoviHalBus, one for each
    // index below KOVI_GPIO_PORT_COUNT.
    for (uint32_t port = 0; port < KOVI_GPIO_PORT_COUNT; ++port) {
        kovi_hal_bus_enable(static_cast<KoviHalBus>(KoviHalBusGPIOA + port));
    }
    for (uint32_t line = 0; line < KOVI_EXTI_LINE_COUNT; ++line) {
        // The line interrupts are taken as consecutive numbers from KOVI_EXTI0_IRQ_LINE; each one
        // gets its priority before it is enabled.
        kovi_nvic_set_priority(KOVI_EXTI0_IRQ_LINE + line, pin_interrupt_priority);
        kovi_nvic_enable_irq(KOVI_EXTI0_IRQ_LINE + line);
    }
}

void kovi_hal_resources_deinit_early(void) {
    // The reverse order of init: the interrupt lines are disabled before the port clocks stop.
    for (uint32_t line = 0; line < KOVI_EXTI_LINE_COUNT; ++line) {
        kovi_nvic_disable_irq(KOVI_EXTI0_IRQ_LINE + line);
    }
    for (uint32_t port = 0; port < KOVI_GPIO_PORT_COUNT; ++port) {
        kovi_hal_bus_disable(static_cast<KoviHalBus>(KoviHalBusGPIOA + port));
    }
}

void kovi_hal_gpio_init_ex(
    const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn
) {
    // check_pin runs before the critical section, so a bad pin crashes before any register
    // changes.
    check_pin(gpio);
    const uint32_t number = kovi_hal_gpio_get_pin_num(gpio);
    kovi::CriticalSection critical;
    set_field(kovi_hal_gpio_port(gpio)->OSPEEDR, number, 2, speed);
    set_pull(gpio, number, pull);
    if (is_exti_mode(mode)) {
        init_exti_mode(gpio, number, mode);
    } else {
        init_plain_mode(gpio, number, mode, alt_fn);
    }
}

void kovi_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate-function modes need a function number, and only kovi_hal_gpio_init_ex takes one.
    kovi_check(!is_alt_function_mode(mode));
    kovi_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kovi_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kovi_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void kovi_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    kovi_check(gpio != nullptr);
    kovi_check(cb != nullptr);
    // kovi_hal_gpio_get_pin_num also checks the pin and crashes on a bad port or mask.
    const uint8_t number = kovi_hal_gpio_get_pin_num(gpio);
    kovi::CriticalSection critical;
    volatile GpioInterrupt& slot = gpio_interrupt[number];
    // An occupied slot stops the system; kovi_hal_gpio_remove_int_callback must empty it first.
    kovi_check(slot.callback == nullptr);
    // The context goes in before the callback, and the line is unmasked only after both are
    // stored.
    slot.context = ctx;
    slot.callback = cb;
    EXTI->IMR1 |= gpio->pin;
}

void kovi_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    kovi_check(gpio != nullptr);
    const uint8_t number = kovi_hal_gpio_get_pin_num(gpio);
    kovi::CriticalSection critical;
    // The line is masked before the slot is emptied; edges it has already latched are not cleared
    // here.
    EXTI->IMR1 &= ~static_cast<uint32_t>(gpio->pin);
    gpio_interrupt[number].callback = nullptr;
    gpio_interrupt[number].context = nullptr;
}

void kovi_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    kovi_check(gpio != nullptr);
    kovi::CriticalSection critical;
    // Only the mask changes; the slot and the triggers stay as they are, and the pin is checked
    // only for null.
    EXTI->IMR1 |= gpio->pin;
}

void kovi_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    kovi_check(gpio != nullptr);
    kovi::CriticalSection critical;
    EXTI->IMR1 &= ~static_cast<uint32_t>(gpio->pin);
}

uint8_t kovi_hal_gpio_get_pin_num(const GpioPin* gpio) {
    check_pin(gpio);
    // The index of the single set bit: mask 0x1000 gives 12.
    return static_cast<uint8_t>(__builtin_ctz(gpio->pin));
}

void kovi_hal_display_power_pin_init(void) {
    kovi_hal_gpio_init(
        &gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow
    );
    kovi_hal_gpio_init(
        &gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow
    );
}

void kovi_hal_display_power_enable(void) {
    kovi_hal_gpio_write(&gpio_front_display_power_en, true);
}

void kovi_hal_display_power_disable(void) {
    kovi_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool kovi_hal_display_power_pin_read(void) {
    return kovi_hal_gpio_read(&gpio_front_display_power_en);
}

// The edges the line latched before its callback is attached are the microcontroller's own (the
// pin's switch to an open-drain output low and its release): they are not the power circuit's
// and must not reach the callback as On or Off. Edges latched later while the interrupt is
// masked are kept: the callback reads the line when it runs, so they report its level then.
void kovi_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx) {
    clear_pending_edges(&gpio_front_display_power_en);
    kovi_hal_gpio_add_int_callback(&gpio_front_display_power_en, cb, ctx);
}

void kovi_hal_display_power_pin_interrupt_enable(void) {
    kovi_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void kovi_hal_display_power_pin_interrupt_disable(void) {
    kovi_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

// Defines EXTI0_IRQHandler to EXTI15_IRQHandler, each passing its own line number to handle_line;
// gpio.h declares them inside extern "C", so they keep their C names.
#define KOVI_HAL_GPIO_LINE_ENTRY(number)                                                           \
    void EXTI##number##_IRQHandler(void) {                                                         \
        handle_line(number);                                                                       \
    }
KOVI_HAL_GPIO_LINE_ENTRY(0)
KOVI_HAL_GPIO_LINE_ENTRY(1)
KOVI_HAL_GPIO_LINE_ENTRY(2)
KOVI_HAL_GPIO_LINE_ENTRY(3)
KOVI_HAL_GPIO_LINE_ENTRY(4)
KOVI_HAL_GPIO_LINE_ENTRY(5)
KOVI_HAL_GPIO_LINE_ENTRY(6)
KOVI_HAL_GPIO_LINE_ENTRY(7)
KOVI_HAL_GPIO_LINE_ENTRY(8)
KOVI_HAL_GPIO_LINE_ENTRY(9)
KOVI_HAL_GPIO_LINE_ENTRY(10)
KOVI_HAL_GPIO_LINE_ENTRY(11)
KOVI_HAL_GPIO_LINE_ENTRY(12)
KOVI_HAL_GPIO_LINE_ENTRY(13)
KOVI_HAL_GPIO_LINE_ENTRY(14)
KOVI_HAL_GPIO_LINE_ENTRY(15)
#undef KOVI_HAL_GPIO_LINE_ENTRY
