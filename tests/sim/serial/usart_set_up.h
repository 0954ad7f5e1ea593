#pragma once
// A serial port set up the way the firmware does before it touches one: the bus clock on and,
// for the ports with pins on this board, the pins in their serial function. Model tests that
// drive the registers directly start from here.

#include <cstdint>

#include "gpio.h"
#include "rcc.h"

namespace serial_test {

/// Switches the bus clock of serial port `number` (1-6) on.
inline void enable_bus_clock(int number) {
    switch (number) {
    case 1:
        RCC->APB2ENR |= 1u << 14;
        break;
    case 6:
        RCC->APB1ENR1 |= 1u << 25;
        break;
    default: // USART2, USART3, UART4, UART5: bits 17-20
        RCC->APB1ENR1 |= 1u << (15 + number);
        break;
    }
}

/// Puts `pin` of `port` (clock on) into alternate function `function`.
inline void set_alternate_function(KoviGpioRegisters* port, uint32_t pin, uint32_t function) {
    port->MODER = (port->MODER & ~(3u << (2 * pin))) | (GPIO_MODER_ALTERNATE << (2 * pin));
    const uint32_t shift = 4 * (pin % 8);
    port->AFR[pin / 8] = (port->AFR[pin / 8] & ~(0xFu << shift)) | (function << shift);
}

/// USART2 (PA2 transmit, PA3 receive) or USART6 (PC3, PC2) on the system clock, its bus clock
/// on, its pins in alternate function 7.
inline void set_up_usart(int number) {
    const bool usart2 = number == 2;
    if (usart2) {
        RCC->CCIPR1 = (RCC->CCIPR1 & ~(RCC_USARTSEL_Msk << RCC_CCIPR1_USART2SEL_Pos)) |
                      (RCC_USARTSEL_SYSCLK << RCC_CCIPR1_USART2SEL_Pos);
    } else {
        RCC->CCIPR2 = (RCC->CCIPR2 & ~(RCC_USARTSEL_Msk << RCC_CCIPR2_USART6SEL_Pos)) |
                      (RCC_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos);
    }
    enable_bus_clock(number);
    const uint32_t port_index = usart2 ? 0 : 2;
    RCC->AHB2ENR1 |= 1u << port_index;
    KoviGpioRegisters* port = usart2 ? GPIOA : GPIOC;
    set_alternate_function(port, usart2 ? 2 : 3, 7);
    set_alternate_function(port, usart2 ? 3 : 2, 7);
}

} // namespace serial_test
