#pragma once
#define INC_FREERTOS_H
// Entry header of the kernel: configuration, port types, constants and the storage types of
// statically created objects. Include it before any other kernel header.

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "portable.h"

#ifndef configASSERT
#define configASSERT(x)
#endif

#if configSUPPORT_STATIC_ALLOCATION != 1 || configSUPPORT_DYNAMIC_ALLOCATION != 0
#error "this kernel creates every object in memory supplied by the caller"
#endif

#define tskKERNEL_VERSION_NUMBER "V10.6-subset"

#ifdef __cplusplus
extern "C" {
#endif

/// Storage of a statically created object. The layouts are private to the kernel; these types
/// only fix size and alignment, so that an object can live inside a larger structure. The objects
/// hold pointers and 64-bit tick counts, so each type is sized in pointers for a 64-bit target
/// and in 64-bit words for a 32-bit one, and is aligned for a 64-bit word on both.
typedef union xSTATIC_TCB {
    void* pxDummy[48];
    uint64_t ullDummy[24];
} StaticTask_t;

typedef union xSTATIC_QUEUE {
    void* pvDummy[24];
    uint64_t ullDummy[13];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef union xSTATIC_EVENT_GROUP {
    void* pvDummy[12];
    uint64_t ullDummy[6];
} StaticEventGroup_t;

typedef union xSTATIC_STREAM_BUFFER {
    void* pvDummy[20];
    uint64_t ullDummy[11];
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[16];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
