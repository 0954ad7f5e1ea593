/*
 * Kernel-wide constants and conversions between ticks and milliseconds; TickType_t and
 * configTICK_RATE_HZ must already be defined by the header that includes this one.
 */
#pragma once
// Kernel-wide constants.

typedef void (*TaskFunction_t)(void*);

// The macro multiplies before it divides, so the result rounds down: at 100 Hz, 15 ms gives 1500 /
// 1000 = 1 tick.
#define pdMS_TO_TICKS(xTimeInMs)                                                                   \
    ((TickType_t)(((TickType_t)(xTimeInMs) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#define pdTICKS_TO_MS(xTimeInTicks)                                                                \
    ((TickType_t                                                                                   \
    )(((TickType_t)(xTimeInTicks) * (TickType_t)1000U) / (TickType_t)configTICK_RATE_HZ))

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)
