#include "startup.h"

#include <hal/interrupt/interrupt.h>
#include <hal/registers/rcc.h>
#include <hal/registers/scb.h>
#include <hal/registers/system_core_clock.h>

void SystemInit(void) {
    // The FPU at full access before any code that may use its registers.
    SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
    // Back on the multi-speed oscillator with the other clocks off, as out of a power-on reset:
    // the boot code that started this image may have left its own clock tree running.
    RCC->CR |= RCC_CR_MSISON;
    while ((RCC->CR & RCC_CR_MSISRDY) == 0) {
    }
    RCC->CFGR1 &= ~RCC_CFGR1_SW_Msk;
    while ((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) != 0) {
    }
    // PLL1 first: an oscillator it runs on cannot be switched off while it runs.
    RCC->CR &= ~RCC_CR_PLL1ON;
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSION);
    SystemCoreClockUpdate();
    SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
}
