#pragma once
// The thin layer over the scheduler: status codes, timeouts, tick, delays and context tests.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Results of blocking calls.
typedef enum {
    KoviStatusOk = 0,
    KoviStatusError = -1,
    KoviStatusErrorTimeout = -2,
    KoviStatusErrorResource = -3,
    KoviStatusErrorParameter = -4,
    KoviStatusErrorNoMemory = -5,
    KoviStatusErrorISR = -6,
    KoviStatusReserved = 0x7FFFFFFF,
} KoviStatus;

/// Timeouts are in ticks of 1 ms.
typedef enum {
    KoviWaitForever = 0xFFFFFFFFu,
} KoviWait;

/// Flag options and flag results; a result with bit 31 set is an error.
typedef enum {
    KoviFlagWaitAny = 0x00000000u,
    KoviFlagWaitAll = 0x00000001u,
    KoviFlagNoClear = 0x00000002u,
    KoviFlagError = 0x80000000u,
    KoviFlagErrorUnknown = 0xFFFFFFFFu,
    KoviFlagErrorTimeout = 0xFFFFFFFEu,
    KoviFlagErrorResource = 0xFFFFFFFDu,
    KoviFlagErrorParameter = 0xFFFFFFFCu,
    KoviFlagErrorISR = 0xFFFFFFFAu,
} KoviFlag;

/// True in interrupt context (an exception is active).
bool kovi_kernel_is_isr(void);
/// True in interrupt context; before the scheduler starts false otherwise; after it, true while
/// interrupts are masked.
bool kovi_kernel_is_irq_or_masked(void);
bool kovi_kernel_is_running(void);

/// Milliseconds since the scheduler started.
uint32_t kovi_get_tick(void);
uint32_t kovi_ms_to_ticks(uint32_t milliseconds);

void kovi_delay_tick(uint32_t ticks);
void kovi_delay_ms(uint32_t milliseconds);
void kovi_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
