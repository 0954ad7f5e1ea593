#pragma once
// The interrupt controller and the system exceptions as firmware sees them. Interrupt line n is
// exception 16 + n. Priorities are the 4-bit controller values: 0 is the most urgent, 15 the
// least; an exception pre-empts the running code only when its value is strictly lower than the
// current execution priority (the most urgent active exception, BASEPRI, PRIMASK).
//
// The firmware's exception handlers are reached through a vector table indexed by exception
// number, as on the device: entry 0 (initial stack pointer) and 1 (reset) are not called by the
// core; entries 2..15 are the system exceptions; entry 16 + n is interrupt line n. A null entry
// is a handler that was never installed: taking it stops the simulated run with a fault.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVI_NVIC_LINE_COUNT 128u
#define KOVI_CORE_EXCEPTION_COUNT (16u + KOVI_NVIC_LINE_COUNT)

/// System exception numbers.
enum {
    KoviCoreExceptionNmi = 2,
    KoviCoreExceptionHardFault = 3,
    KoviCoreExceptionMemManage = 4,
    KoviCoreExceptionBusFault = 5,
    KoviCoreExceptionUsageFault = 6,
    KoviCoreExceptionSecureFault = 7,
    KoviCoreExceptionSvCall = 11,
    KoviCoreExceptionDebugMonitor = 12,
    KoviCoreExceptionPendSv = 14,
    KoviCoreExceptionSysTick = 15,
    KoviCoreExceptionIrq0 = 16,
};

typedef void (*KoviCoreVector)(void);

/// Points the core at a vector table of KOVI_CORE_EXCEPTION_COUNT entries (VTOR). The table must
/// stay valid while the core runs.
void kovi_core_set_vector_table(const KoviCoreVector* table);
const KoviCoreVector* kovi_core_get_vector_table(void);

/// Interrupt lines 0..127 (ISER/ICER, ISPR/ICPR, IABR, IPR). Line numbers out of range are
/// ignored by the setters and read as false / 0.
void kovi_nvic_enable_irq(uint32_t line);
void kovi_nvic_disable_irq(uint32_t line);
bool kovi_nvic_is_enabled(uint32_t line);
void kovi_nvic_set_pending(uint32_t line);
void kovi_nvic_clear_pending(uint32_t line);
bool kovi_nvic_is_pending(uint32_t line);
bool kovi_nvic_is_active(uint32_t line);
void kovi_nvic_set_priority(uint32_t line, uint32_t priority);
uint32_t kovi_nvic_get_priority(uint32_t line);

/// Priorities of the configurable system exceptions 4..15 (SHPR1..3); 0..15.
void kovi_core_set_exception_priority(uint32_t exception, uint32_t priority);
uint32_t kovi_core_get_exception_priority(uint32_t exception);

/// Pends the pend-supervisor exception (ICSR.PENDSVSET) / clears it (ICSR.PENDSVCLR).
void kovi_core_pend_sv(void);
void kovi_core_clear_pend_sv(void);
/// Executes a supervisor call: the SVC exception is taken at once.
void kovi_core_supervisor_call(void);

/// The core's tick timer (SysTick): a 24-bit down-counter on the core clock (CLKSOURCE set) or
/// on the external reference the chip feeds it (CLKSOURCE clear: the core clock divided by 8 with
/// the clock controller's SysTick selection at its reset value). When it reaches 0 it reloads
/// from LOAD, sets COUNTFLAG and, with TICKINT, pends the SysTick exception.
#define KOVI_SYSTICK_CTRL_ENABLE (1u << 0)
#define KOVI_SYSTICK_CTRL_TICKINT (1u << 1)
#define KOVI_SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define KOVI_SYSTICK_CTRL_COUNTFLAG (1u << 16)
#define KOVI_SYSTICK_LOAD_MAX 0x00ffffffu

void kovi_systick_set_control(uint32_t ctrl);
/// Reading clears COUNTFLAG, as on the device.
uint32_t kovi_systick_get_control(void);
void kovi_systick_set_reload(uint32_t reload);
uint32_t kovi_systick_get_reload(void);
/// Any write clears the counter (and COUNTFLAG).
void kovi_systick_clear_value(void);
uint32_t kovi_systick_get_value(void);
/// The SysTick exception's pending state (ICSR.PENDSTSET) / clearing it (ICSR.PENDSTCLR).
bool kovi_systick_is_pending(void);
void kovi_systick_clear_pending(void);

#ifdef __cplusplus
}
#endif
