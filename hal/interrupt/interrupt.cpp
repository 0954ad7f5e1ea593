#include "interrupt.h"

#include <FreeRTOS.h>
#include <task.h>

#include <array>
#include <utility>

#include <core/check.h>
#include <core/log.h>
#include <hal/gpio/gpio.h>
#include <hal/os/os.h>
#include <hal/registers/cortex_core.h>
#include <hal/registers/exti.h>
#include <hal/registers/scb.h>
#include <hal/registers/syscfg.h>

KoviHalInterruptISRPair kovi_hal_interrupt_isr[KoviHalInterruptIdMax] = {};

// The image's first two words, which the boot code reads to start it: the top of the main stack
// (an address the image's linker script places, not code) and the reset entry (startup/). Weak, so
// that a program linking the HAL without being an image, such as a test, has both null.
extern "C" {
__attribute__((weak)) void __main_stack_top(void);
__attribute__((weak)) void Reset_Handler(void);
}

namespace {

constexpr const char* tag = "KoviHalInterrupt";

/// The interrupt line of each dispatch table entry. The two graphics-accelerator entries have no
/// line of their own and name line 0; no driver installs them.
constexpr std::array<uint8_t, KoviHalInterruptIdMax> lines = {
    78,                                 // SD/MMC 1
    29,  30,  31,  32,  33, 34, 35, 36, // GPDMA1 channels 0..7
    80,  81,  82,  83,  84, 85, 86, 87, // GPDMA1 channels 8..15
    114, 115, 116, 117,                 // LPDMA1 channels 0..3
    118,                                // DMA2D
    0,   0,                             // GPU2D, GPU2D error
    61,  62,  63,  126, 64, 65,         // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                  // RCC
    66,                                 // LPUART1
    67,  68,  98,  110,                 // LPTIM1..4
    106,                                // UCPD1
    73,                                 // USB HS
};

constexpr uint32_t tamper_line = 4;
constexpr uint32_t fpu_line = 95;
constexpr uint32_t tim5_line = 48;
constexpr uint32_t lowest_priority = 15;
constexpr int32_t priority_base = 10;

bool priority_valid(KoviHalInterruptPriority priority) {
    return (priority >= KoviHalInterruptPriorityLowest &&
            priority <= KoviHalInterruptPriorityHighest) ||
           priority == KoviHalInterruptPriorityKamiSama;
}

void barrier() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void dispatch(KoviHalInterruptId id) {
    const KoviHalInterruptISRPair& slot = kovi_hal_interrupt_isr[id];
    kovi_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

void default_handler() {
    for (;;) {
        kovi_core_wait_for_interrupt();
    }
}

} // namespace

/// An image without the front display's scanner keeps the default entry's endless loop.
extern "C" __attribute__((weak)) void TIM5_IRQHandler(void) {
    default_handler();
}

#define KOVI_HAL_DISPATCH_ENTRY(entry, id)                                                         \
    extern "C" void entry(void) {                                                                  \
        dispatch(id);                                                                              \
    }

KOVI_HAL_DISPATCH_ENTRY(SDMMC1_IRQHandler, KoviHalInterruptIdSdMmc1)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel0_IRQHandler, KoviHalInterruptIdGPDMA1Channel0)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel1_IRQHandler, KoviHalInterruptIdGPDMA1Channel1)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel2_IRQHandler, KoviHalInterruptIdGPDMA1Channel2)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel3_IRQHandler, KoviHalInterruptIdGPDMA1Channel3)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel4_IRQHandler, KoviHalInterruptIdGPDMA1Channel4)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel5_IRQHandler, KoviHalInterruptIdGPDMA1Channel5)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel6_IRQHandler, KoviHalInterruptIdGPDMA1Channel6)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel7_IRQHandler, KoviHalInterruptIdGPDMA1Channel7)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel8_IRQHandler, KoviHalInterruptIdGPDMA1Channel8)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel9_IRQHandler, KoviHalInterruptIdGPDMA1Channel9)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel10_IRQHandler, KoviHalInterruptIdGPDMA1Channel10)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel11_IRQHandler, KoviHalInterruptIdGPDMA1Channel11)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel12_IRQHandler, KoviHalInterruptIdGPDMA1Channel12)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel13_IRQHandler, KoviHalInterruptIdGPDMA1Channel13)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel14_IRQHandler, KoviHalInterruptIdGPDMA1Channel14)
KOVI_HAL_DISPATCH_ENTRY(GPDMA1_Channel15_IRQHandler, KoviHalInterruptIdGPDMA1Channel15)
KOVI_HAL_DISPATCH_ENTRY(LPDMA1_Channel0_IRQHandler, KoviHalInterruptIdLPDMA1Channel0)
KOVI_HAL_DISPATCH_ENTRY(LPDMA1_Channel1_IRQHandler, KoviHalInterruptIdLPDMA1Channel1)
KOVI_HAL_DISPATCH_ENTRY(LPDMA1_Channel2_IRQHandler, KoviHalInterruptIdLPDMA1Channel2)
KOVI_HAL_DISPATCH_ENTRY(LPDMA1_Channel3_IRQHandler, KoviHalInterruptIdLPDMA1Channel3)
KOVI_HAL_DISPATCH_ENTRY(DMA2D_IRQHandler, KoviHalInterruptIdDMA2D)
KOVI_HAL_DISPATCH_ENTRY(USART1_IRQHandler, KoviHalInterruptIdUsart1)
KOVI_HAL_DISPATCH_ENTRY(USART2_IRQHandler, KoviHalInterruptIdUsart2)
KOVI_HAL_DISPATCH_ENTRY(USART3_IRQHandler, KoviHalInterruptIdUsart3)
KOVI_HAL_DISPATCH_ENTRY(USART6_IRQHandler, KoviHalInterruptIdUsart6)
KOVI_HAL_DISPATCH_ENTRY(UART4_IRQHandler, KoviHalInterruptIdUart4)
KOVI_HAL_DISPATCH_ENTRY(UART5_IRQHandler, KoviHalInterruptIdUart5)
KOVI_HAL_DISPATCH_ENTRY(RCC_IRQHandler, KoviHalInterruptIdRcc)
KOVI_HAL_DISPATCH_ENTRY(LPUART1_IRQHandler, KoviHalInterruptIdLPUART1)
KOVI_HAL_DISPATCH_ENTRY(LPTIM1_IRQHandler, KoviHalInterruptIdLPTIM1)
KOVI_HAL_DISPATCH_ENTRY(LPTIM2_IRQHandler, KoviHalInterruptIdLPTIM2)
KOVI_HAL_DISPATCH_ENTRY(LPTIM3_IRQHandler, KoviHalInterruptIdLPTIM3)
KOVI_HAL_DISPATCH_ENTRY(LPTIM4_IRQHandler, KoviHalInterruptIdLPTIM4)
KOVI_HAL_DISPATCH_ENTRY(UCPD1_IRQHandler, KoviHalInterruptIdUCPD1)
KOVI_HAL_DISPATCH_ENTRY(OTG_HS_IRQHandler, KoviHalInterruptIdUSBHS)

#undef KOVI_HAL_DISPATCH_ENTRY

namespace {

constexpr std::array<std::pair<KoviHalInterruptId, KoviCoreVector>, 36> dispatch_entries = {{
    {KoviHalInterruptIdSdMmc1, SDMMC1_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel0, GPDMA1_Channel0_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel1, GPDMA1_Channel1_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel2, GPDMA1_Channel2_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel3, GPDMA1_Channel3_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel4, GPDMA1_Channel4_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel5, GPDMA1_Channel5_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel6, GPDMA1_Channel6_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel7, GPDMA1_Channel7_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel8, GPDMA1_Channel8_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel9, GPDMA1_Channel9_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel10, GPDMA1_Channel10_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel11, GPDMA1_Channel11_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel12, GPDMA1_Channel12_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel13, GPDMA1_Channel13_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel14, GPDMA1_Channel14_IRQHandler},
    {KoviHalInterruptIdGPDMA1Channel15, GPDMA1_Channel15_IRQHandler},
    {KoviHalInterruptIdLPDMA1Channel0, LPDMA1_Channel0_IRQHandler},
    {KoviHalInterruptIdLPDMA1Channel1, LPDMA1_Channel1_IRQHandler},
    {KoviHalInterruptIdLPDMA1Channel2, LPDMA1_Channel2_IRQHandler},
    {KoviHalInterruptIdLPDMA1Channel3, LPDMA1_Channel3_IRQHandler},
    {KoviHalInterruptIdDMA2D, DMA2D_IRQHandler},
    {KoviHalInterruptIdUsart1, USART1_IRQHandler},
    {KoviHalInterruptIdUsart2, USART2_IRQHandler},
    {KoviHalInterruptIdUsart3, USART3_IRQHandler},
    {KoviHalInterruptIdUsart6, USART6_IRQHandler},
    {KoviHalInterruptIdUart4, UART4_IRQHandler},
    {KoviHalInterruptIdUart5, UART5_IRQHandler},
    {KoviHalInterruptIdRcc, RCC_IRQHandler},
    {KoviHalInterruptIdLPUART1, LPUART1_IRQHandler},
    {KoviHalInterruptIdLPTIM1, LPTIM1_IRQHandler},
    {KoviHalInterruptIdLPTIM2, LPTIM2_IRQHandler},
    {KoviHalInterruptIdLPTIM3, LPTIM3_IRQHandler},
    {KoviHalInterruptIdLPTIM4, LPTIM4_IRQHandler},
    {KoviHalInterruptIdUCPD1, UCPD1_IRQHandler},
    {KoviHalInterruptIdUSBHS, OTG_HS_IRQHandler},
}};

constexpr std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> make_vector_table() {
    std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> table{};
    for (KoviCoreVector& entry : table) {
        entry = default_handler;
    }
    table[0] = __main_stack_top;
    table[1] = Reset_Handler;
    table[KoviCoreExceptionNmi] = NMI_Handler;
    table[KoviCoreExceptionHardFault] = HardFault_Handler;
    table[KoviCoreExceptionMemManage] = MemManage_Handler;
    table[KoviCoreExceptionBusFault] = BusFault_Handler;
    table[KoviCoreExceptionUsageFault] = UsageFault_Handler;
    table[KoviCoreExceptionDebugMonitor] = DebugMon_Handler;
    // The kernel switches tasks on the pend-supervisor exception; it starts its first task
    // without a supervisor call, which keeps the default entry.
    table[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    table[KoviCoreExceptionSysTick] = KoviSysTick_Handler;
    table[KoviCoreExceptionIrq0 + tamper_line] = TAMP_IRQHandler;
    table[KoviCoreExceptionIrq0 + fpu_line] = FPU_IRQHandler;
    // The front display's line timer: its handler is called directly, at the highest priority.
    table[KoviCoreExceptionIrq0 + tim5_line] = TIM5_IRQHandler;
    // The pin lines call the pin callbacks directly (hal/gpio), not through the dispatch table.
    constexpr std::array<KoviCoreVector, KOVI_EXTI_LINE_COUNT> pin_lines = {
        EXTI0_IRQHandler,
        EXTI1_IRQHandler,
        EXTI2_IRQHandler,
        EXTI3_IRQHandler,
        EXTI4_IRQHandler,
        EXTI5_IRQHandler,
        EXTI6_IRQHandler,
        EXTI7_IRQHandler,
        EXTI8_IRQHandler,
        EXTI9_IRQHandler,
        EXTI10_IRQHandler,
        EXTI11_IRQHandler,
        EXTI12_IRQHandler,
        EXTI13_IRQHandler,
        EXTI14_IRQHandler,
        EXTI15_IRQHandler,
    };
    for (uint32_t line = 0; line < pin_lines.size(); ++line) {
        table[KoviCoreExceptionIrq0 + KOVI_EXTI0_IRQ_LINE + line] = pin_lines[line];
    }
    for (const auto& [id, entry] : dispatch_entries) {
        table[KoviCoreExceptionIrq0 + lines[id]] = entry;
    }
    return table;
}

// First in the image (section .vectors, cmake/kovi_image_sections.ld), aligned as the vector table
// offset register requires for a table of this size.
alignas(1024) __attribute__((section(".vectors"), used)
) constexpr std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vector_table =
    make_vector_table();

} // namespace

const KoviCoreVector* const kovi_hal_interrupt_vector_table = vector_table.data();

void kovi_hal_interrupt_init(void) {
    // The tamper line carries the LSE clock-security event: most urgent.
    kovi_nvic_set_priority(tamper_line, 0);
    kovi_nvic_enable_irq(tamper_line);
    // Pend-supervisor (exception 14) in byte 2 of the third system handler priority register.
    SCB->SHPR[2] = (SCB->SHPR[2] & ~(0xFFu << 16)) | ((lowest_priority << 4) << 16);
    // Floating-point exceptions are not reported through the interrupt: every source masked.
    SYSCFG->FPUIMR &= ~SYSCFG_FPUIMR_FPU_IE_Msk;
    kovi_nvic_set_priority(fpu_line, lowest_priority);
    kovi_nvic_enable_irq(fpu_line);
    // Without their enables these faults would escalate to hard faults and lose their report.
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
    KOVI_LOG_I(tag, "Init OK");
}

void kovi_hal_interrupt_set_isr_ex(
    KoviHalInterruptId index,
    KoviHalInterruptPriority priority,
    KoviHalInterruptISR isr,
    void* context
) {
    kovi_check(index < KoviHalInterruptIdMax);
    kovi_check(priority_valid(priority));
    KoviHalInterruptISRPair& slot = kovi_hal_interrupt_isr[index];
    const uint32_t line = lines[index];
    if (isr != nullptr) {
        // A handler is never replaced without removing the old one first.
        kovi_check(slot.isr == nullptr);
        slot.isr = isr;
        slot.context = context;
        barrier();
        kovi_nvic_clear_pending(line);
        kovi_nvic_set_priority(line, static_cast<uint32_t>(priority_base - priority));
        kovi_nvic_enable_irq(line);
    } else {
        kovi_nvic_disable_irq(line);
        kovi_nvic_clear_pending(line);
        barrier();
        slot.isr = nullptr;
        slot.context = nullptr;
    }
}

void kovi_hal_interrupt_set_isr(KoviHalInterruptId index, KoviHalInterruptISR isr, void* context) {
    const KoviHalInterruptPriority priority = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED
                                                  ? KoviHalInterruptPriorityKamiSama
                                                  : KoviHalInterruptPriorityNormal;
    kovi_hal_interrupt_set_isr_ex(index, priority, isr, context);
}
