/*
 * Wraps a kernel stream buffer whose control block, event-loop link and byte storage share one
 * heap allocation, so the object pointer is also the kernel handle. Send and receive pick the
 * interrupt or thread variant of the kernel call and then notify the event-loop link: input once
 * the stored bytes reach the trigger level, output after any receive. The exported contract lets
 * the event loop find the link and poll readiness.
 */
#include "kovi_stream_buffer.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <stdlib.h>

// container must stay the first member: handle_of casts the object pointer to the handle, and
// alloc checks that the kernel returned that same address.
struct KoviStreamBuffer {
    StaticStreamBuffer_t container; ///< the kernel stream buffer lives in place here
    KoviEventLoopLink event_loop_link;
    size_t trigger_level;
    // size + 1 bytes of storage follow the object.
};

namespace {

uint8_t* storage_of(KoviStreamBuffer* instance) {
    return reinterpret_cast<uint8_t*>(instance + 1);
}

StreamBufferHandle_t handle_of(KoviStreamBuffer* instance) {
    return reinterpret_cast<StreamBufferHandle_t>(instance);
}

KoviEventLoopLink* stream_buffer_get_link(KoviEventLoopObject* object) {
    return &static_cast<KoviStreamBuffer*>(object)->event_loop_link;
}

// Only the event bits are compared. Input is ready while any byte is stored, output while any
// space is left, and any other event crashes.
bool stream_buffer_get_level(KoviEventLoopObject* object, KoviEventLoopEvent event) {
    auto* instance = static_cast<KoviStreamBuffer*>(object);
    switch (event & KoviEventLoopEventMask) {
    case KoviEventLoopEventIn:
        return kovi_stream_buffer_bytes_available(instance) > 0;
    case KoviEventLoopEventOut:
        return kovi_stream_buffer_spaces_available(instance) > 0;
    default:
        kovi_crash(nullptr);
    }
}

} // namespace

const KoviEventLoopContract kovi_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};

KoviStreamBuffer* kovi_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kovi_check(size > 0);
    // One block holds the struct followed by size + 1 bytes, and storage_of hands that tail to the
    // kernel as the buffer area.
    auto* instance = static_cast<KoviStreamBuffer*>(malloc(sizeof(KoviStreamBuffer) + size + 1));
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size, trigger_level, storage_of(instance), &instance->container);
    kovi_check(handle == handle_of(instance));
    instance->trigger_level = trigger_level;
    return instance;
}

void kovi_stream_buffer_free(KoviStreamBuffer* stream_buffer) {
    kovi_check(stream_buffer != nullptr);
    // The buffer must be detached from both event-loop items before it is freed.
    kovi_check(stream_buffer->event_loop_link.item_in == nullptr);
    kovi_check(stream_buffer->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(handle_of(stream_buffer));
    free(stream_buffer);
}

size_t kovi_stream_buffer_send(
    KoviStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout
) {
    kovi_check(stream_buffer != nullptr);
    size_t sent = 0;
    // In an exception the non-blocking variant runs and the timeout is ignored; the yield switches
    // tasks on exit if the send woke a task of higher priority.
    if (kovi_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle_of(stream_buffer), data, length, timeout);
    }
    // Example: with trigger level 4 and 3 bytes stored, sending 2 makes 5 and notifies input. A
    // zero-byte send never notifies.
    if (sent > 0 &&
        kovi_stream_buffer_bytes_available(stream_buffer) >= stream_buffer->trigger_level) {
        kovi_event_loop_link_notify(&stream_buffer->event_loop_link, KoviEventLoopEventIn);
    }
    return sent;
}

size_t kovi_stream_buffer_receive(
    KoviStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout
) {
    kovi_check(stream_buffer != nullptr);
    size_t received = 0;
    if (kovi_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle_of(stream_buffer), data, length, timeout);
    }
    // Any received byte frees space, so output is notified with no threshold.
    if (received > 0) {
        kovi_event_loop_link_notify(&stream_buffer->event_loop_link, KoviEventLoopEventOut);
    }
    return received;
}

size_t kovi_stream_buffer_bytes_available(KoviStreamBuffer* stream_buffer) {
    kovi_check(stream_buffer != nullptr);
    return xStreamBufferBytesAvailable(handle_of(stream_buffer));
}

size_t kovi_stream_buffer_spaces_available(KoviStreamBuffer* stream_buffer) {
    kovi_check(stream_buffer != nullptr);
    return xStreamBufferSpacesAvailable(handle_of(stream_buffer));
}
