#pragma once
// General-purpose I/O ports A to J: per pin a mode, an output type, a speed, a pull, an
// alternate function, the input level and the output level with its atomic set/reset.

#include "register.h"

#define KOVI_GPIOA_BASE 0x42020000u
/// Ports follow each other every 1 KiB: A, B, ... J.
#define KOVI_GPIO_PORT_STRIDE 0x400u
#define KOVI_GPIO_PORT_COUNT 10u
#define KOVI_GPIO_PORT_BASE(index) (KOVI_GPIOA_BASE + (index)*KOVI_GPIO_PORT_STRIDE)

typedef struct {
    KoviReg32 MODER;   // 0x00
    KoviReg32 OTYPER;  // 0x04
    KoviReg32 OSPEEDR; // 0x08
    KoviReg32 PUPDR;   // 0x0C
    KoviReg32 IDR;     // 0x10
    KoviReg32 ODR;     // 0x14
    KoviReg32 BSRR;    // 0x18
    KoviReg32 LCKR;    // 0x1C
    KoviReg32 AFR[2];  // 0x20, 0x24: four bits a pin, pins 0-7 then 8-15
    KoviReg32 BRR;     // 0x28
    KoviReg32 HSLVR;   // 0x2C
    KoviReg32 SECCFGR; // 0x30
} KoviGpioRegisters;

// MODER: two bits a pin.
#define GPIO_MODER_INPUT 0x0u
#define GPIO_MODER_OUTPUT 0x1u
#define GPIO_MODER_ALTERNATE 0x2u
#define GPIO_MODER_ANALOG 0x3u
// OTYPER: one bit a pin.
#define GPIO_OTYPER_PUSH_PULL 0x0u
#define GPIO_OTYPER_OPEN_DRAIN 0x1u
// PUPDR: two bits a pin (11 is reserved).
#define GPIO_PUPDR_NONE 0x0u
#define GPIO_PUPDR_UP 0x1u
#define GPIO_PUPDR_DOWN 0x2u
// BSRR: the low half sets output bits, the high half resets them; set wins when both are written.
#define GPIO_BSRR_BR_Pos 16u

#define GPIOA ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(0)))
#define GPIOB ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(1)))
#define GPIOC ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(2)))
#define GPIOD ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(3)))
#define GPIOE ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(4)))
#define GPIOF ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(5)))
#define GPIOG ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(6)))
#define GPIOH ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(7)))
#define GPIOI ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(8)))
#define GPIOJ ((KoviGpioRegisters*)kovi_register_block(KOVI_GPIO_PORT_BASE(9)))
