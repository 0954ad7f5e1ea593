#include "cortex.h"

#include <core/check.h>
#include <hal/registers/debug_unit.h>
#include <hal/registers/flash_controller.h>
#include <hal/registers/cortex_nvic.h>
#include <hal/registers/icache.h>
#include <hal/registers/pwr.h>
#include <hal/registers/scb.h>

namespace {

uint32_t cycles_for(uint32_t microseconds) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000;
    // A product that does not fit the 32-bit counter would wait for a wrong, shorter time.
    kovi_check(cycles_per_us == 0 || microseconds <= UINT32_MAX / cycles_per_us);
    return microseconds * cycles_per_us;
}

} // namespace

void kovi_hal_cortex_init_early(void) {
    DCB->DEMCR |= DCB_DEMCR_TRCENA | DCB_DEMCR_MON_EN;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    // The way selection can only change while the cache is off, which it is out of reset.
    ICACHE->CR &= ~ICACHE_CR_WAYSEL;
    ICACHE->CR |= ICACHE_CR_EN;
}

KoviHalCortexTimer kovi_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    return {DWT->CYCCNT, value};
}

bool kovi_hal_cortex_timer_is_expired(KoviHalCortexTimer timer) {
    // Unsigned difference: correct across one wrap of the counter.
    return DWT->CYCCNT - timer.start >= timer.value;
}

void kovi_hal_cortex_delay_us(uint32_t microseconds) {
    const KoviHalCortexTimer timer = kovi_hal_cortex_timer_get(microseconds);
    while (!kovi_hal_cortex_timer_is_expired(timer)) {
    }
}

void kovi_hal_cortex_system_reset(void) {
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ;
    // The reset takes a few cycles to reach the core.
    for (;;) {
        kovi_core_wait_for_interrupt();
    }
}

uint32_t kovi_hal_cortex_resolve_jump_address(KoviHalCortexJumpType jump_type) {
    switch (jump_type) {
    case KoviHalCortexJumpDFU:
        return 0x0BF90000u;
    case KoviHalCortexJumpSRAM:
        return 0x20000000u;
    case KoviHalCortexJumpFlash:
        return 0x08000000u;
    }
    kovi_crash("Invalid parameter");
}

void kovi_hal_cortex_switch(void* address) {
    kovi_core_start_image(reinterpret_cast<uintptr_t>(address));
}

void kovi_hal_cortex_jump(KoviHalCortexJumpType jump_type) {
    // The interrupt controller's five register banks of 32 lines each.
    constexpr uint32_t interrupt_lines = 5 * 32;

    kovi_core_irq_disable();
    kovi_systick_set_control(0);
    for (uint32_t line = 0; line < interrupt_lines; ++line) {
        kovi_nvic_disable_irq(line);
        kovi_nvic_clear_pending(line);
    }
    // The next image decides about the USB Type-C dead-battery pull-downs itself.
    PWR->UCPDR &= ~PWR_UCPDR_UCPD_DBDIS;
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    ICACHE->CR &= ~ICACHE_CR_EN;
    const uint32_t address = kovi_hal_cortex_resolve_jump_address(jump_type);
    SCB->VTOR = address;
    kovi_hal_cortex_switch(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    kovi_crash("Jump failed");
}
