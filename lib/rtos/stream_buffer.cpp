// Stream buffers: a byte ring from one writer to one reader. A reader that finds the buffer
// empty blocks until the trigger level is reached (or its time runs out) and then takes what is
// there; a writer that finds too little room blocks until all its bytes fit (or its time runs
// out) and then writes what fits.

#include <algorithm>
#include <cstring>
#include <new>

#include "FreeRTOS.h"
#include "kernel_internal.h"
#include "stream_buffer.h"

namespace rtos {
namespace {

// Count bytes are held in a ring of capacity bytes starting at head; the write position is head
// plus count, wrapped. Reader and writer each hold at most one blocked task, as asserted before
// blocking.
struct StreamBuffer {
    uint8_t* storage;
    size_t capacity;
    size_t trigger_level;
    size_t head; // next byte to read
    size_t count;
    List reader;
    List writer;
};

static_assert(
    sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t),
    "StaticStreamBuffer_t must hold a stream buffer"
);

StreamBuffer* buffer_of(StreamBufferHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<StreamBuffer*>(handle);
}

size_t space(const StreamBuffer* buffer) {
    return buffer->capacity - buffer->count;
}

// Writes at most the free space, in up to two copies: up to the end of storage, then from its
// start. For example, capacity 8, head 6, count 1 and 3 bytes give tail 7: 1 byte goes at 7 and 2
// at 0. When nothing wraps, the second copy has length 0.
size_t write_bytes(StreamBuffer* buffer, const uint8_t* data, size_t length) {
    length = std::min(length, space(buffer));
    const size_t tail = (buffer->head + buffer->count) % buffer->capacity;
    const size_t first = std::min(length, buffer->capacity - tail);
    std::memcpy(buffer->storage + tail, data, first);
    std::memcpy(buffer->storage, data + first, length - first);
    buffer->count += length;
    return length;
}

// Mirrors write_bytes. For example, capacity 8, head 7, count 3 and a 3-byte read take 1 byte from
// 7 and 2 from 0, leaving head at 2.
size_t read_bytes(StreamBuffer* buffer, uint8_t* data, size_t length) {
    length = std::min(length, buffer->count);
    const size_t first = std::min(length, buffer->capacity - buffer->head);
    std::memcpy(data, buffer->storage + buffer->head, first);
    std::memcpy(data + first, buffer->storage, length - first);
    buffer->head = (buffer->head + length) % buffer->capacity;
    buffer->count -= length;
    return length;
}

/// After a write: the reader wakes once the trigger level is held.
bool wake_reader(StreamBuffer* buffer) {
    // The reader list is only consulted once the count reaches the trigger level.
    return buffer->count >= buffer->trigger_level && wake_first(buffer->reader);
}

} // namespace
} // namespace rtos

using namespace rtos;

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer
) {
    // Only stream buffers are made here; message buffers are rejected.
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 0 && xTriggerLevelBytes <= xBufferSizeBytes);
    auto* buffer = new (pxStaticStreamBuffer) StreamBuffer{};
    buffer->storage = pucStreamBufferStorageArea;
    buffer->capacity = xBufferSizeBytes;
    // A trigger level of 0 is stored as 1, so a waiting reader is never counted as ready on an
    // empty buffer.
    buffer->trigger_level = std::max<size_t>(xTriggerLevelBytes, 1);
    list_init(buffer->reader);
    list_init(buffer->writer);
    return reinterpret_cast<StreamBufferHandle_t>(buffer);
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(list_empty(buffer->reader) && list_empty(buffer->writer));
    // Storage belongs to the caller, so deleting only clears the capacity; no task may be waiting.
    buffer->capacity = 0;
}

size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    TickType_t xTicksToWait
) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    // Clamping to capacity lets an oversized send wait only for an empty buffer. For example,
    // capacity 16 and a 20-byte send wait for 16 free bytes and write 16.
    const size_t wanted = std::min(xDataLengthBytes, buffer->capacity);
    const Deadline deadline = deadline_after(xTicksToWait);
    for (;;) {
        CriticalSection lock;
        // Waits until the whole clamped length fits. With no wait time, or once time runs out, it
        // writes what fits, which can be 0 bytes.
        if (space(buffer) >= wanted || xTicksToWait == 0 || deadline_passed(deadline)) {
            const size_t written =
                write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
            if (written > 0) {
                yield_or_flag(wake_reader(buffer), nullptr);
            }
            return written;
        }
        // One writer at a time: a second task blocking here trips the assert.
        configASSERT(list_empty(buffer->writer));
        block_current(&buffer->writer, deadline);
    }
}

size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken
) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    InterruptMask mask;
    // Never waits; it writes what fits and returns how much that was.
    const size_t written =
        write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if (written > 0) {
        yield_or_flag(wake_reader(buffer), pxHigherPriorityTaskWoken);
    }
    return written;
}

size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    TickType_t xTicksToWait
) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    const Deadline deadline = deadline_after(xTicksToWait);
    bool waited = false;
    for (;;) {
        CriticalSection lock;
        // A reader that had to wait is released by the trigger level, one that finds bytes takes
        // them at once.
        const bool ready = waited ? buffer->count >= buffer->trigger_level : buffer->count > 0;
        // On a zero wait or a time-out, it reads whatever is there, which may be fewer bytes than
        // the trigger level, or none.
        if (ready || xTicksToWait == 0 || deadline_passed(deadline)) {
            const size_t read =
                read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
            if (read > 0) {
                // Reading frees room, so a blocked writer is woken to check again whether its
                // bytes now fit.
                yield_or_flag(wake_first(buffer->writer), nullptr);
            }
            return read;
        }
        configASSERT(list_empty(buffer->reader));
        block_current(&buffer->reader, deadline);
        // Set after the first block, so later passes wait for the trigger level instead of any
        // byte.
        waited = true;
    }
}

size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken
) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
    InterruptMask mask;
    const size_t read = read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if (read > 0) {
        yield_or_flag(wake_first(buffer->writer), pxHigherPriorityTaskWoken);
    }
    return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    InterruptMask mask;
    return buffer_of(xStreamBuffer)->count;
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    InterruptMask mask;
    return space(buffer_of(xStreamBuffer));
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    CriticalSection lock;
    // A reset is refused while a task waits on either side.
    if (!list_empty(buffer->reader) || !list_empty(buffer->writer)) {
        return pdFAIL;
    }
    buffer->head = 0;
    buffer->count = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    CriticalSection lock;
    // A level above the capacity could never be reached.
    if (xTriggerLevel > buffer->capacity) {
        return pdFAIL;
    }
    // As at creation, 0 is stored as 1.
    buffer->trigger_level = std::max<size_t>(xTriggerLevel, 1);
    return pdPASS;
}

} // extern "C"
