#pragma once
// General-purpose timer TIM5 (32-bit) and advanced-control timer TIM8 (16-bit, with repetition
// counter, complementary outputs and break/dead-time register), in the common register layout
// of the chip's timers. The front display's scanner runs on them: TIM5 paces the scan lines and
// drives the scan latch, TIM8 makes each line's burst of grey-scale clocks.

#include "basic_timer.h" // CR1, DIER, SR and EGR bits shared with the basic timers
#include "register.h"

#define KOVI_TIM5_BASE 0x40000C00u
#define KOVI_TIM8_BASE 0x40013400u
#define KOVI_TIM5_IRQ_LINE 48u
/// The GPDMA1 trigger input of TIM5's trigger output.
#define KOVI_GPDMA1_TRIGGER_TIM5_TRGO 46u

typedef struct {
    KoviReg32 CR1;   // 0x00
    KoviReg32 CR2;   // 0x04
    KoviReg32 SMCR;  // 0x08
    KoviReg32 DIER;  // 0x0C
    KoviReg32 SR;    // 0x10
    KoviReg32 EGR;   // 0x14
    KoviReg32 CCMR1; // 0x18
    KoviReg32 CCMR2; // 0x1C
    KoviReg32 CCER;  // 0x20
    KoviReg32 CNT;   // 0x24
    KoviReg32 PSC;   // 0x28
    KoviReg32 ARR;   // 0x2C
    KoviReg32 RCR;   // 0x30
    KoviReg32 CCR1;  // 0x34
    KoviReg32 CCR2;  // 0x38
    KoviReg32 CCR3;  // 0x3C
    KoviReg32 CCR4;  // 0x40
    KoviReg32 BDTR;  // 0x44
} KoviTimerRegisters;

// CR1 as the basic timers (TIM_CR1_CEN, TIM_CR1_OPM, TIM_CR1_ARPE ...), plus:
#define TIM_CR1_DIR (1u << 4)
#define TIM_CR1_CMS_Msk (0x3u << 5)
// CR2: the trigger output.
#define TIM_CR2_MMS_Pos 4u
#define TIM_CR2_MMS_Msk ((0x7u << TIM_CR2_MMS_Pos) | (1u << 25))
#define TIM_CR2_MMS_UPDATE (0x2u << TIM_CR2_MMS_Pos)
// SMCR: slave mode and trigger selection (TS[2:0] at bits 6:4, TS[4:3] at bits 21:20).
#define TIM_SMCR_SMS_Msk (0x7u | (1u << 16))
#define TIM_SMCR_SMS_TRIGGER 0x6u
#define TIM_SMCR_TS_Msk ((0x7u << 4) | (0x3u << 20))
#define TIM_SMCR_TS_ITR4 (0x1u << 20) // TS 01000: internal trigger 4, TIM5's TRGO on TIM8
// DIER and SR: update and the four capture/compare channels.
#define TIM_DIER_CC1IE (1u << 1)
#define TIM_SR_CC1IF (1u << 1)
#define TIM_DIER_CCIE(channel) (1u << (channel))
#define TIM_SR_CCIF(channel) (1u << (channel))
// CCMR1/CCMR2: output compare mode of channel 1/3 at bits 6:4 (+16), 2/4 at 14:12 (+24).
#define TIM_CCMR_OC_LOW_Pos 4u
#define TIM_CCMR_OC_HIGH_Pos 12u
#define TIM_CCMR_OCM_Msk 0x7u
#define TIM_OCM_PWM1 0x6u
// CCER: four bits a channel: enable, polarity, complementary enable, complementary polarity.
#define TIM_CCER_CCE(channel) (1u << (4 * ((channel)-1)))
#define TIM_CCER_CCP(channel) (1u << (4 * ((channel)-1) + 1))
#define TIM_CCER_CCNE(channel) (1u << (4 * ((channel)-1) + 2))
#define TIM_CCER_CCNP(channel) (1u << (4 * ((channel)-1) + 3))
// BDTR: main output enable of an advanced timer's outputs.
#define TIM_BDTR_MOE (1u << 15)

#define TIM5 ((KoviTimerRegisters*)kovi_register_block(KOVI_TIM5_BASE))
#define TIM8 ((KoviTimerRegisters*)kovi_register_block(KOVI_TIM8_BASE))
