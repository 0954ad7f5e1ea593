#pragma once
// Driving SPI1 and the back display's chip select (PA6) through their registers, for the tests
// of the SPI model.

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

/// PA6 as a push-pull output, high (nothing selected).
inline void make_chip_select_pin() {
    RCC->AHB2ENR1 |= 1u; // port A
    chip_select(true);
    GPIOA->MODER = (GPIOA->MODER & ~(3u << (2 * kCsPin))) | (GPIO_MODER_OUTPUT << (2 * kCsPin));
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
