/*
 * Implements fixed-size message queues, each held in one malloc block. The block holds the
 * kernel's static queue, an event loop link and the message count, with the message storage right
 * behind them. Because the kernel queue is built in place at the start of the object, the object
 * pointer is also the kernel handle. Put and get choose the ISR or task kernel call by
 * kovi_kernel_is_irq_or_masked. After each success they notify the link: In after a put, Out after
 * a get. The event loop reaches the link and the readiness levels through the contract, and a
 * queue must be detached from any loop before it is freed.
 */
#include "message_queue.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link.h"

#include <FreeRTOS.h>
#include <queue.h>

#include <stdlib.h>

// `container` must stay the first member: handle_of casts the object address to the kernel handle.
struct KoviMessageQueue {
    StaticQueue_t container; ///< the kernel queue lives in place here
    KoviEventLoopLink event_loop_link;
    uint32_t msg_count;
    // msg_count × msg_size bytes of message storage follow the object.
};

namespace {

// The first byte after the struct, where the msg_count × msg_size bytes of message storage begin.
uint8_t* storage_of(KoviMessageQueue* instance) {
    return reinterpret_cast<uint8_t*>(instance + 1);
}

QueueHandle_t handle_of(KoviMessageQueue* instance) {
    return reinterpret_cast<QueueHandle_t>(instance);
}

KoviEventLoopLink* message_queue_get_link(KoviEventLoopObject* object) {
    return &static_cast<KoviMessageQueue*>(object)->event_loop_link;
}

// In is ready while a message waits and Out while a slot is free. Bits outside the mask are
// ignored, and any other event crashes.
bool message_queue_get_level(KoviEventLoopObject* object, KoviEventLoopEvent event) {
    auto* instance = static_cast<KoviMessageQueue*>(object);
    switch (event & KoviEventLoopEventMask) {
    case KoviEventLoopEventIn:
        return kovi_message_queue_get_count(instance) > 0;
    case KoviEventLoopEventOut:
        return kovi_message_queue_get_space(instance) > 0;
    default:
        kovi_crash(nullptr);
    }
}

/// Outcome of a blocking queue call that failed, by its timeout.
KoviStatus failure_for(uint32_t timeout) {
    // A timeout of 0 is a plain try, so a full or empty queue is a resource error. A non-zero
    // timeout that ran out is a timeout.
    return timeout != 0 ? KoviStatusErrorTimeout : KoviStatusErrorResource;
}

} // namespace

const KoviEventLoopContract kovi_message_queue_event_loop_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};

KoviMessageQueue* kovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(msg_count > 0);
    kovi_check(msg_size > 0);
    // Widened to size_t before the multiply. For example, 4 messages of 16 bytes take 64 bytes
    // after the header.
    const size_t storage = static_cast<size_t>(msg_count) * msg_size;
    auto* instance = static_cast<KoviMessageQueue*>(malloc(sizeof(KoviMessageQueue) + storage));
    QueueHandle_t handle =
        xQueueCreateStatic(msg_count, msg_size, storage_of(instance), &instance->container);
    // Confirms the kernel placed the queue at `container`, so every cast in handle_of refers to
    // the same object.
    kovi_check(handle == handle_of(instance));
    instance->msg_count = msg_count;
    return instance;
}

void kovi_message_queue_free(KoviMessageQueue* instance) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(instance != nullptr);
    // Both items must be null, meaning the queue is no longer attached to any event loop.
    kovi_check(instance->event_loop_link.item_in == nullptr);
    kovi_check(instance->event_loop_link.item_out == nullptr);
    vQueueDelete(handle_of(instance));
    free(instance);
}

KoviStatus
kovi_message_queue_put(KoviMessageQueue* instance, const void* msg_ptr, uint32_t timeout) {
    kovi_check(instance != nullptr);
    // Interrupt context cannot block, so a non-zero timeout is a parameter error rather than being
    // treated as a try.
    if (kovi_kernel_is_irq_or_masked()) {
        if (msg_ptr == nullptr || timeout != 0) {
            return KoviStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle_of(instance), msg_ptr, &woken) != pdPASS) {
            return KoviStatusErrorResource;
        }
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
        // If the send woke a task of higher priority, switches to it as the interrupt returns.
        portYIELD_FROM_ISR(woken);
        return KoviStatusOk;
    }
    if (msg_ptr == nullptr) {
        return KoviStatusErrorParameter;
    }
    if (xQueueSendToBack(handle_of(instance), msg_ptr, timeout) != pdPASS) {
        return failure_for(timeout);
    }
    // The notification comes after the kernel call, so a loop woken on In finds the message
    // already queued.
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
    return KoviStatusOk;
}

KoviStatus kovi_message_queue_get(KoviMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_irq_or_masked()) {
        if (msg_ptr == nullptr || timeout != 0) {
            return KoviStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle_of(instance), msg_ptr, &woken) != pdPASS) {
            return KoviStatusErrorResource;
        }
        // Taking a message frees a slot, so listeners for Out are told.
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return KoviStatusOk;
    }
    if (msg_ptr == nullptr) {
        return KoviStatusErrorParameter;
    }
    if (xQueueReceive(handle_of(instance), msg_ptr, timeout) != pdPASS) {
        return failure_for(timeout);
    }
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
    return KoviStatusOk;
}

uint32_t kovi_message_queue_get_count(KoviMessageQueue* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_irq_or_masked()) {
        return static_cast<uint32_t>(uxQueueMessagesWaitingFromISR(handle_of(instance)));
    }
    return static_cast<uint32_t>(uxQueueMessagesWaiting(handle_of(instance)));
}

uint32_t kovi_message_queue_get_space(KoviMessageQueue* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_irq_or_masked()) {
        // Free space is computed as msg_count minus the waiting count. For example, 8 slots with 3
        // waiting give 5. The critical section keeps the count stable while it is read.
        const kovi::CriticalSection critical;
        return static_cast<uint32_t>(
            instance->msg_count - uxQueueMessagesWaitingFromISR(handle_of(instance))
        );
    }
    return static_cast<uint32_t>(uxQueueSpacesAvailable(handle_of(instance)));
}
