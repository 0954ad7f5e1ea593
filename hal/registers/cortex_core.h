#pragma once
// The processor core as firmware sees it: interrupt masking, the active exception, the cycle
// counter, sleep, reset and halt. On the device each of these is an instruction or a core
// register; in the simulation the core model answers them. Everything above the kernel port and
// the HAL reaches the core only through this header and the register blocks of hal/registers/.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define KOVI_CORE_NORETURN [[noreturn]]
extern "C" {
#else
#define KOVI_CORE_NORETURN _Noreturn
#endif

/// PRIMASK: 1 masks every configurable interrupt.
void kovi_core_irq_disable(void);
void kovi_core_irq_enable(void);
uint32_t kovi_core_get_primask(void);
void kovi_core_set_primask(uint32_t primask);

/// BASEPRI in its register form: the 4-bit priority sits in bits 7..4; 0 masks nothing.
/// A non-zero value masks every interrupt whose priority value is equal or larger.
uint32_t kovi_core_get_basepri(void);
void kovi_core_set_basepri(uint32_t basepri);

/// IPSR: the active exception number, 0 in thread mode; interrupt line n is exception 16 + n.
uint32_t kovi_core_get_ipsr(void);

/// The debug unit's free-running 32-bit cycle counter at the core clock.
uint32_t kovi_core_get_cycle_count(void);

/// The core clock (SYSCLK) in hertz as the clock controller's configuration produces it.
uint32_t kovi_core_get_clock_frequency(void);

/// Bit 0 (C_DEBUGEN) of the debug halting control and status register.
bool kovi_core_debugger_attached(void);

void kovi_core_wait_for_interrupt(void);
void kovi_core_breakpoint(void);

/// System reset request; the simulated run ends with the outcome "reset".
KOVI_CORE_NORETURN void kovi_core_system_reset(void);

/// Starts the image at `address`: clears BASEPRI and CONTROL, loads the main stack pointer from
/// the image's first word and branches to its second (the reset entry). The simulated run ends
/// with the outcome "jumped", naming the address. Returns only if the branch did not happen.
void kovi_core_start_image(uintptr_t address);

/// Stops the core for good (interrupts masked, wait-for-interrupt for ever on the device); the
/// simulated run ends with the outcome "halted".
KOVI_CORE_NORETURN void kovi_core_halt(void);

#ifdef __cplusplus
}
#endif
