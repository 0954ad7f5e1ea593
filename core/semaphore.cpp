/*
 * Builds each KoviSemaphore around a kernel semaphore constructed in its own storage, so the
 * object's address is also the kernel handle. A max_count of 1 gives a binary semaphore, and a
 * larger one a counting semaphore. Inside an interrupt handler, acquire and release switch to the
 * interrupt-safe kernel calls. After each success they notify the event loop link: a take reports
 * Out (room to give back), a give reports In (a unit to take).
 */
#include "semaphore.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <stdlib.h>

struct KoviSemaphore {
    StaticSemaphore_t container; ///< the kernel semaphore lives in place here
    KoviEventLoopLink event_loop_link;
    uint32_t max_count;
};

namespace {

// Valid because the kernel builds the semaphore in container, the first member; alloc checks that
// the returned handle equals this address.
SemaphoreHandle_t handle_of(KoviSemaphore* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(instance);
}

KoviEventLoopLink* semaphore_get_link(KoviEventLoopObject* object) {
    return &static_cast<KoviSemaphore*>(object)->event_loop_link;
}

// Readiness for the event loop: In holds while a unit can be taken, Out while one can be given
// back. With max_count 3 and count 3, In is true and Out false; any other event after masking
// crashes.
bool semaphore_get_level(KoviEventLoopObject* object, KoviEventLoopEvent event) {
    auto* instance = static_cast<KoviSemaphore*>(object);
    switch (event & KoviEventLoopEventMask) {
    case KoviEventLoopEventIn:
        return kovi_semaphore_get_count(instance) > 0;
    case KoviEventLoopEventOut:
        return kovi_semaphore_get_count(instance) < instance->max_count;
    default:
        kovi_crash(nullptr);
    }
}

} // namespace

const KoviEventLoopContract kovi_semaphore_event_loop_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};

KoviSemaphore* kovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(max_count > 0);
    kovi_check(initial_count <= max_count);

    auto* instance = static_cast<KoviSemaphore*>(malloc(sizeof(KoviSemaphore)));
    SemaphoreHandle_t handle = nullptr;
    // A binary semaphore is created empty, so an initial count of 1 takes one give.
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        if (initial_count == 1) {
            xSemaphoreGive(handle);
        }
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
    }
    kovi_check(handle == handle_of(instance));
    instance->max_count = max_count;
    return instance;
}

void kovi_semaphore_free(KoviSemaphore* instance) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(instance != nullptr);
    kovi_check(instance->event_loop_link.item_in == nullptr);
    kovi_check(instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle_of(instance));
    free(instance);
}

KoviStatus kovi_semaphore_acquire(KoviSemaphore* instance, uint32_t timeout) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        // An interrupt handler cannot block, so only a zero timeout is accepted there.
        if (timeout != 0) {
            return KoviStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle_of(instance), &woken) != pdPASS) {
            return KoviStatusErrorResource;
        }
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
        // Switches task on leaving the handler if the take woke a higher-priority task.
        portYIELD_FROM_ISR(woken);
        return KoviStatusOk;
    }
    if (xSemaphoreTake(handle_of(instance), timeout) != pdPASS) {
        // A zero timeout is a plain try, so its failure means no unit was free rather than a
        // timeout.
        return timeout != 0 ? KoviStatusErrorTimeout : KoviStatusErrorResource;
    }
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
    return KoviStatusOk;
}

KoviStatus kovi_semaphore_release(KoviSemaphore* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle_of(instance), &woken) != pdPASS) {
            return KoviStatusErrorResource;
        }
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return KoviStatusOk;
    }
    if (xSemaphoreGive(handle_of(instance)) != pdPASS) {
        return KoviStatusErrorResource;
    }
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
    return KoviStatusOk;
}

uint32_t kovi_semaphore_get_count(KoviSemaphore* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        return static_cast<uint32_t>(uxSemaphoreGetCountFromISR(handle_of(instance)));
    }
    return static_cast<uint32_t>(uxSemaphoreGetCount(handle_of(instance)));
}

uint32_t kovi_semaphore_get_space(KoviSemaphore* instance) {
    kovi_check(instance != nullptr);
    // With interrupts active or masked, the count is read through the interrupt-safe call inside a
    // critical section. Space is max_count minus count: max 4 and count 1 leave 3.
    if (kovi_kernel_is_irq_or_masked()) {
        const kovi::CriticalSection critical;
        return instance->max_count -
               static_cast<uint32_t>(uxSemaphoreGetCountFromISR(handle_of(instance)));
    }
    return instance->max_count - static_cast<uint32_t>(uxSemaphoreGetCount(handle_of(instance)));
}
