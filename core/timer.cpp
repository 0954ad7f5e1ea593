/*
 * Wraps kernel software timers in heap-allocated KoviTimer records whose first member holds the
 * kernel timer, so a record's address is also its timer handle. Allocation creates the timer with
 * the record as its ID. When the timer fires in the timer task, kovi_timer_callback gets the
 * record back from that ID and calls the stored function with its context. Start, stop and delete
 * are sent to the timer task as queued commands. Freeing waits until that task has handled the
 * delete before it releases the memory.
 */
#include "timer.h"

#include "check.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <timers.h>

#include <stdlib.h>

struct KoviTimer {
    StaticTimer_t container; ///< the kernel timer lives in place here
    KoviTimerCallback cb_func;
    void* cb_context;
};

namespace {

// This works only because container is the first member: the handle xTimerCreateStatic returns is
// the address of its buffer, which is the address of the record.
TimerHandle_t handle_of(KoviTimer* instance) {
    return reinterpret_cast<TimerHandle_t>(instance);
}

void kovi_timer_callback(TimerHandle_t timer) {
    auto* instance = static_cast<KoviTimer*>(pvTimerGetTimerID(timer));
    kovi_check(instance != nullptr && handle_of(instance) == timer);
    instance->cb_func(instance->cb_context);
}

void give_semaphore(void* semaphore, uint32_t) {
    xSemaphoreGive(static_cast<SemaphoreHandle_t>(semaphore));
}

} // namespace

KoviTimer* kovi_timer_alloc(KoviTimerCallback func, KoviTimerType type, void* context) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(func != nullptr);
    auto* instance = static_cast<KoviTimer*>(malloc(sizeof(KoviTimer)));
    instance->cb_func = func;
    instance->cb_context = context;
    // The period is given at each start; the kernel wants a valid one until then.
    TimerHandle_t handle = xTimerCreateStatic(
        nullptr,
        1,
        type == KoviTimerTypePeriodic ? pdTRUE : pdFALSE,
        instance,
        kovi_timer_callback,
        &instance->container
    );
    kovi_check(handle == handle_of(instance));
    return instance;
}

void kovi_timer_free(KoviTimer* instance) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(instance != nullptr);
    kovi_check(xTimerDelete(handle_of(instance), portMAX_DELAY) == pdPASS);
    // The timer task still owns the storage until it has processed the delete; a call queued
    // behind it tells when that has happened.
    StaticSemaphore_t done_storage;
    SemaphoreHandle_t done = xSemaphoreCreateBinaryStatic(&done_storage);
    kovi_check(xTimerPendFunctionCall(give_semaphore, done, 0, portMAX_DELAY) == pdPASS);
    // Must not be called from a timer callback, because the timer task would block here waiting
    // for a pended call that only it can run.
    kovi_check(xSemaphoreTake(done, portMAX_DELAY) == pdPASS);
    vSemaphoreDelete(done);
    free(instance);
}

KoviStatus kovi_timer_start(KoviTimer* instance, uint32_t ticks) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(instance != nullptr);
    kovi_check(ticks != KoviWaitForever);
    if (xTimerChangePeriod(handle_of(instance), ticks, portMAX_DELAY) != pdPASS) {
        return KoviStatusErrorResource;
    }
    return KoviStatusOk;
}

KoviStatus kovi_timer_stop(KoviTimer* instance) {
    kovi_check(!kovi_kernel_is_irq_or_masked());
    kovi_check(instance != nullptr);
    kovi_check(xTimerStop(handle_of(instance), portMAX_DELAY) == pdPASS);
    return KoviStatusOk;
}

bool kovi_timer_is_running(KoviTimer* instance) {
    kovi_check(instance != nullptr);
    return xTimerIsTimerActive(handle_of(instance)) != pdFALSE;
}
