#pragma once
// Port layer of the kernel for a Cortex-M33 core. The core registers (PRIMASK, BASEPRI, IPSR) are
// reached through hal/registers/cortex_core.h, so the same definitions serve the simulated core
// and the device; only port.cpp (how a context switch happens) differs between the two.

#include <stddef.h>
#include <stdint.h>

#include "cortex_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portNOP()

/// Requests a context switch: the pend-supervisor exception runs once nothing more urgent is
/// active and the kernel's mask allows it.
void vPortYield(void);
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(xSwitchRequired)                                                     \
    do {                                                                                           \
        if ((xSwitchRequired) != 0) {                                                              \
            vPortYield();                                                                          \
        }                                                                                          \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/// Kernel critical sections raise BASEPRI to the highest priority that may call the kernel and
/// nest; they are for task context only.
void vPortEnterCritical(void);
void vPortExitCritical(void);
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

/// Interrupt-context masking: returns the previous BASEPRI so that it nests.
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)

/// The C library's errno: one for the whole program. The kernel saves it with the task that
/// stops and restores the next task's on every switch, so that each task has its own errno.
int* piPortErrnoLocation(void);

/// True in an exception handler (IPSR non-zero).
BaseType_t xPortIsInsideInterrupt(void);

/// Asserts that an interrupt calling a FromISR function runs at a priority the kernel masks.
void vPortValidateInterruptPriority(void);
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()

/// The idle task's sleep: supplied by the application (configUSE_TICKLESS_IDLE).
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime)                                            \
    vPortSuppressTicksAndSleep(xExpectedIdleTime)

/// Exception entries of the port; the firmware's vector table points at them (pend-supervisor 14;
/// the tick 15 goes through the application's SysTick handler, which calls xPortSysTickHandler).
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);

#ifdef __cplusplus
}
#endif
