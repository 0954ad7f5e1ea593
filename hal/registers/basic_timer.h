#pragma once
// Basic timers TIM6 and TIM7: a 16-bit up-counter with prescaler that raises an update event
// (and, with UIE, its interrupt) each time it wraps at the auto-reload value.
//
// PSC is preloaded: a write takes effect at the next update event, an overflow or a UG write to
// EGR. Firmware that sets a new prescaler on a stopped timer writes UG afterwards (with URS set
// when the update flag must stay clear).

#include "register.h"

#define KOVI_TIM6_BASE 0x40001000u
#define KOVI_TIM7_BASE 0x40001400u
#define KOVI_TIM6_IRQ_LINE 49u
#define KOVI_TIM7_IRQ_LINE 50u

typedef struct {
    KoviReg32 CR1; // 0x00
    KoviReg32 CR2; // 0x04
    KoviReg32 RESERVED0;
    KoviReg32 DIER; // 0x0C
    KoviReg32 SR;   // 0x10
    KoviReg32 EGR;  // 0x14
    KoviReg32 RESERVED1[3];
    KoviReg32 CNT; // 0x24
    KoviReg32 PSC; // 0x28
    KoviReg32 ARR; // 0x2C
} KoviBasicTimerRegisters;

#define TIM_CR1_CEN (1u << 0)
#define TIM_CR1_UDIS (1u << 1) // no update events: no flag, PSC and ARR not reloaded
#define TIM_CR1_URS (1u << 2)  // only an overflow sets UIF (UG updates silently)
#define TIM_CR1_OPM (1u << 3)
#define TIM_CR1_ARPE (1u << 7) // ARR preloaded: a write takes effect at the next update event
#define TIM_DIER_UIE (1u << 0)
#define TIM_SR_UIF (1u << 0)
#define TIM_EGR_UG (1u << 0)

#define TIM6 ((KoviBasicTimerRegisters*)kovi_register_block(KOVI_TIM6_BASE))
#define TIM7 ((KoviBasicTimerRegisters*)kovi_register_block(KOVI_TIM7_BASE))
