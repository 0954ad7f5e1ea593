#pragma once
// Interrupts and exceptions: the dispatch table through which drivers install their handlers,
// the interrupt controller set-up, the fault handlers that print what went wrong before the crash
// report, the clock-security handlers, and short exception names for the crash report.

#include <stdint.h>

#include <hal/registers/cortex_nvic.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KoviHalInterruptIdSdMmc1 = 0,
    KoviHalInterruptIdGPDMA1Channel0,
    KoviHalInterruptIdGPDMA1Channel1,
    KoviHalInterruptIdGPDMA1Channel2,
    KoviHalInterruptIdGPDMA1Channel3,
    KoviHalInterruptIdGPDMA1Channel4,
    KoviHalInterruptIdGPDMA1Channel5,
    KoviHalInterruptIdGPDMA1Channel6,
    KoviHalInterruptIdGPDMA1Channel7,
    KoviHalInterruptIdGPDMA1Channel8,
    KoviHalInterruptIdGPDMA1Channel9,
    KoviHalInterruptIdGPDMA1Channel10,
    KoviHalInterruptIdGPDMA1Channel11,
    KoviHalInterruptIdGPDMA1Channel12,
    KoviHalInterruptIdGPDMA1Channel13,
    KoviHalInterruptIdGPDMA1Channel14,
    KoviHalInterruptIdGPDMA1Channel15,
    KoviHalInterruptIdLPDMA1Channel0,
    KoviHalInterruptIdLPDMA1Channel1,
    KoviHalInterruptIdLPDMA1Channel2,
    KoviHalInterruptIdLPDMA1Channel3,
    KoviHalInterruptIdDMA2D,
    KoviHalInterruptIdGPU2D,
    KoviHalInterruptIdGPU2DError,
    KoviHalInterruptIdUsart1,
    KoviHalInterruptIdUsart2,
    KoviHalInterruptIdUsart3,
    KoviHalInterruptIdUsart6,
    KoviHalInterruptIdUart4,
    KoviHalInterruptIdUart5,
    KoviHalInterruptIdRcc,
    KoviHalInterruptIdLPUART1,
    KoviHalInterruptIdLPTIM1,
    KoviHalInterruptIdLPTIM2,
    KoviHalInterruptIdLPTIM3,
    KoviHalInterruptIdLPTIM4,
    KoviHalInterruptIdUCPD1,
    KoviHalInterruptIdUSBHS,
    KoviHalInterruptIdMax,
} KoviHalInterruptId;

/// Handler urgency; the interrupt controller priority is 10 - value. The kernel masks priorities
/// 5 and below in urgency, so KamiSama handlers are never masked and must not call it.
typedef enum {
    KoviHalInterruptPriorityLowest = -3,
    KoviHalInterruptPriorityLower = -2,
    KoviHalInterruptPriorityLow = -1,
    KoviHalInterruptPriorityNormal = 0,
    KoviHalInterruptPriorityHigh = 1,
    KoviHalInterruptPriorityHigher = 2,
    KoviHalInterruptPriorityHighest = 3,
    KoviHalInterruptPriorityKamiSama = 6,
} KoviHalInterruptPriority;

typedef void (*KoviHalInterruptISR)(void* context);

typedef struct {
    KoviHalInterruptISR isr;
    void* context;
} KoviHalInterruptISRPair;

extern KoviHalInterruptISRPair kovi_hal_interrupt_isr[KoviHalInterruptIdMax];

/// The exception entries of this system by exception number: the reset entry points the core's
/// vector table at it. Entries without a handler of their own loop for ever.
extern const KoviCoreVector* const kovi_hal_interrupt_vector_table;

/// Tamper (LSE clock security), pend-supervisor and floating-point priorities; the fault
/// exceptions enabled. Logs "Init OK".
void kovi_hal_interrupt_init(void);

/// Installs (`isr` non-null) or removes (`isr` null) the handler of `index`. Installing over an
/// installed handler, an id or priority out of range stop the system.
void kovi_hal_interrupt_set_isr_ex(
    KoviHalInterruptId index,
    KoviHalInterruptPriority priority,
    KoviHalInterruptISR isr,
    void* context
);
/// The same at Normal priority once the scheduler runs, KamiSama before.
void kovi_hal_interrupt_set_isr(KoviHalInterruptId index, KoviHalInterruptISR isr, void* context);

/// The name of an exception number, or null when it has none.
const char* kovi_hal_interrupt_get_name(uint8_t exception_number);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void FPU_IRQHandler(void);
void TAMP_IRQHandler(void);
/// The front display scanner's line timer (TIM5, line 48); images without it loop for ever here.
void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif
