#pragma once
// Driving SPI1, its pins and the back display's chip select (PA6) through their registers, for
// the tests of the SPI model.

#include <cstdint>
#include <vector>

#include "gpio.h"
#include "rcc.h"
#include "spi_controller.h"

namespace spi_test {

constexpr uint32_t kCsPin = 6; // PA6
/// Master, transmit only, 8-bit frames, software chip select held inactive.
constexpr uint32_t kTransmitMaster = SPI_CFG2_MASTER | SPI_CFG2_COMM_TRANSMIT | SPI_CFG2_SSM;

inline void chip_select(bool high) {
    GPIOA->BSRR = high ? 1u << kCsPin : 1u << (kCsPin + GPIO_BSRR_BR_Pos);
}

inline void set_mode(KoviGpioRegisters* port, uint32_t pin, uint32_t mode) {
    port->MODER = (port->MODER & ~(3u << (2 * pin))) | (mode << (2 * pin));
}

/// `pin` of `port` in alternate function `function`.
inline void alternate(KoviGpioRegisters* port, uint32_t pin, uint32_t function) {
    port->AFR[pin / 8] =
        (port->AFR[pin / 8] & ~(0xFu << (4 * (pin % 8)))) | (function << (4 * (pin % 8)));
    set_mode(port, pin, GPIO_MODER_ALTERNATE);
}

/// PA6 as a push-pull output, high (nothing selected); SPI1's clock (PA5) and data (PA7) pins
/// in its function.
inline void make_pins() {
    RCC->AHB2ENR1 |= 1u; // port A
    chip_select(true);
    set_mode(GPIOA, kCsPin, GPIO_MODER_OUTPUT);
    alternate(GPIOA, 5, 5);
    alternate(GPIOA, 7, 5);
}

inline void configure(uint32_t cfg1, uint32_t cfg2) {
    SPI1->CFG1 = cfg1;
    SPI1->CFG2 = cfg2;
    SPI1->CR1 = SPI_CR1_SSI;
    SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
}

inline void start() {
    SPI1->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
}

inline void send(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
        while ((SPI1->SR & SPI_SR_TXP) == 0) {
        }
        kovi_register_write8(&SPI1->TXDR, byte);
    }
}

inline void wait_until_sent() {
    while ((SPI1->SR & SPI_SR_TXC) == 0) {
    }
}

} // namespace spi_test
