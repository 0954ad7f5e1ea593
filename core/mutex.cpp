/*
 * Wraps kernel mutexes in one malloc block that holds the kernel's static semaphore, an event loop
 * link and the type. The type fixed at allocation decides whether acquire and release use the
 * recursive or the plain kernel calls. Acquire notifies the link with Out, and release with In. In
 * interrupt context, acquire and release return KoviStatusErrorISR, and the owner query switches
 * to the ISR variant.
 */
#include "mutex.h"

#include "check.h"
#include "event_loop_link.h"

#include <FreeRTOS.h>
#include <semphr.h>

#include <stdlib.h>

// `container` must stay first so that handle_of can cast the object address to the kernel handle.
struct KoviMutex {
    StaticSemaphore_t container; ///< the kernel mutex lives in place here
    KoviEventLoopLink event_loop_link;
    KoviMutexType type;
};

namespace {

SemaphoreHandle_t handle_of(KoviMutex* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(instance);
}

} // namespace

// An unknown type crashes before the mutex is used.
KoviMutex* kovi_mutex_alloc(KoviMutexType type) {
    kovi_check(!kovi_kernel_is_isr());
    auto* instance = static_cast<KoviMutex*>(malloc(sizeof(KoviMutex)));
    SemaphoreHandle_t handle = nullptr;
    switch (type) {
    case KoviMutexTypeNormal:
        handle = xSemaphoreCreateMutexStatic(&instance->container);
        break;
    case KoviMutexTypeRecursive:
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
        break;
    default:
        kovi_crash(nullptr);
    }
    // Confirms the kernel built the semaphore at `container`.
    kovi_check(handle == handle_of(instance));
    instance->type = type;
    return instance;
}

void kovi_mutex_free(KoviMutex* instance) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(instance != nullptr);
    kovi_check(instance->event_loop_link.item_in == nullptr);
    kovi_check(instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle_of(instance));
    free(instance);
}

KoviStatus kovi_mutex_acquire(KoviMutex* instance, uint32_t timeout) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        return KoviStatusErrorISR;
    }
    // A recursive mutex may be taken again by its holder, which must release it as many times as
    // it took it.
    const BaseType_t taken = instance->type == KoviMutexTypeRecursive
                                 ? xSemaphoreTakeRecursive(handle_of(instance), timeout)
                                 : xSemaphoreTake(handle_of(instance), timeout);
    if (taken != pdPASS) {
        // A timeout of 0 is a plain try, so failing to take the mutex is a resource error. A
        // non-zero timeout that ran out is a timeout.
        return timeout != 0 ? KoviStatusErrorTimeout : KoviStatusErrorResource;
    }
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
    return KoviStatusOk;
}

KoviStatus kovi_mutex_release(KoviMutex* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        return KoviStatusErrorISR;
    }
    BaseType_t given = pdFAIL;
    if (instance->type == KoviMutexTypeRecursive) {
        given = xSemaphoreGiveRecursive(handle_of(instance));
    } else if (uxSemaphoreGetCount(handle_of(instance)) == 0) {
        // Taken: by a task, or by start-up code before any task existed (then without a holder).
        given = xSemaphoreGive(handle_of(instance));
    }
    if (given != pdPASS) {
        return KoviStatusErrorResource;
    }
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
    return KoviStatusOk;
}

// The kernel reports no holder (null) while the mutex is free.
KoviThreadId kovi_mutex_get_owner(KoviMutex* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        return xSemaphoreGetMutexHolderFromISR(handle_of(instance));
    }
    return xSemaphoreGetMutexHolder(handle_of(instance));
}
