/*
 * Declares the stream buffer API over storage the caller supplies: a creator, byte send and
 * receive calls for tasks and interrupts, and state queries. The handle is opaque, and its storage
 * is a StaticStreamBuffer_t. The create macro makes a plain byte stream by passing pdFALSE as the
 * message-buffer flag. Send and receive return byte counts. The FromISR forms take no wait time
 * and report through pxHigherPriorityTaskWoken whether a woken task should run next.
 */
#pragma once
// Stream buffers: a byte stream from one writer to one reader; a blocked reader wakes once the
// trigger level is reached.

#ifndef INC_FREERTOS_H
#include "FreeRTOS.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/// The buffer holds up to xBufferSizeBytes bytes; pucStreamBufferStorageArea must be at least
/// xBufferSizeBytes + 1 bytes long.
StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer
);
// Example: a stream of 100 bytes with a trigger level of 10 needs a storage array of 101 bytes.
#define xStreamBufferCreateStatic(                                                                 \
    xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, pxStaticStreamBuffer         \
)                                                                                                  \
    xStreamBufferGenericCreateStatic(                                                              \
        (xBufferSizeBytes),                                                                        \
        (xTriggerLevelBytes),                                                                      \
        pdFALSE,                                                                                   \
        (pucStreamBufferStorageArea),                                                              \
        (pxStaticStreamBuffer)                                                                     \
    )
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

// Returns the number of bytes written. This can be fewer than xDataLengthBytes when space runs out
// before the wait ends.
size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    TickType_t xTicksToWait
);
size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken
);
// Returns the number of bytes copied out, at most xBufferLengthBytes; 0 means nothing arrived
// within the wait.
size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    TickType_t xTicksToWait
);
size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken
);

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);

#ifdef __cplusplus
}
#endif
