/*
 * Keeps a kernel event group inside a heap object together with an event-loop link. A loop
 * subscribed to the flag is told when bits are set (In) and when they are cleared or taken by a
 * wait (Out). Set and clear hold a critical section so that the change and its notification stay
 * together.
 */
#include "event_flag.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link.h"

#include <FreeRTOS.h>
#include <event_groups.h>

#include <stdlib.h>

struct KoviEventFlag {
    // First member, so the object's address is the event group's handle; alloc checks that the
    // kernel returns exactly that.
    StaticEventGroup_t container; ///< the kernel event group lives in place here
    KoviEventLoopLink event_loop_link;
};

namespace {

/// The kernel keeps the top byte of an event group for itself.
constexpr uint32_t event_flag_invalid_bits = 0xFF000000u;

EventGroupHandle_t handle_of(KoviEventFlag* instance) {
    return reinterpret_cast<EventGroupHandle_t>(instance);
}

} // namespace

KoviEventFlag* kovi_event_flag_alloc(void) {
    kovi_check(!kovi_kernel_is_isr());
    auto* instance = static_cast<KoviEventFlag*>(malloc(sizeof(KoviEventFlag)));
    kovi_check(xEventGroupCreateStatic(&instance->container) == handle_of(instance));
    return instance;
}

void kovi_event_flag_free(KoviEventFlag* instance) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(instance != nullptr);
    // A loop still subscribed in either direction would keep a link into freed memory.
    kovi_check(instance->event_loop_link.item_in == nullptr);
    kovi_check(instance->event_loop_link.item_out == nullptr);
    vEventGroupDelete(handle_of(instance));
    free(instance);
}

uint32_t kovi_event_flag_set(KoviEventFlag* instance, uint32_t flags) {
    kovi_check(instance != nullptr);
    kovi_check((flags & event_flag_invalid_bits) == 0);

    // The change and its report to an event loop happen together.
    const kovi::CriticalSection critical;
    uint32_t result = 0;
    if (kovi_kernel_is_isr()) {
        BaseType_t woken = pdFALSE;
        // From an interrupt the kernel's timer task performs the set.
        if (xEventGroupSetBitsFromISR(handle_of(instance), flags, &woken) != pdPASS) {
            return KoviFlagErrorResource;
        }
        result = flags;
        portYIELD_FROM_ISR(woken);
    } else {
        result = xEventGroupSetBits(handle_of(instance), flags);
    }
    // The returned value can already lack bits that unblocked waiters cleared on exit. In is
    // notified only if some requested bit still shows; after an interrupt this holds whenever
    // flags is nonzero.
    if ((result & flags) != 0) {
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventIn);
    }
    return result;
}

uint32_t kovi_event_flag_clear(KoviEventFlag* instance, uint32_t flags) {
    kovi_check(instance != nullptr);
    kovi_check((flags & event_flag_invalid_bits) == 0);

    const kovi::CriticalSection critical;
    uint32_t before = 0;
    if (kovi_kernel_is_isr()) {
        before = xEventGroupGetBitsFromISR(handle_of(instance));
        (void)xEventGroupClearBitsFromISR(handle_of(instance), flags);
        // Switch to the timer task at once so that the clear is done before the interrupted
        // code looks at the flags again.
        portYIELD_FROM_ISR(pdTRUE);
    } else {
        before = xEventGroupClearBits(handle_of(instance), flags);
    }
    // Example: clearing 0x4 from 0x3 returns 0x3 and notifies nothing; clearing 0x1 notifies Out.
    if ((before & flags) != 0) {
        kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
    }
    return before;
}

uint32_t kovi_event_flag_get(KoviEventFlag* instance) {
    kovi_check(instance != nullptr);
    if (kovi_kernel_is_isr()) {
        return xEventGroupGetBitsFromISR(handle_of(instance));
    }
    return xEventGroupGetBits(handle_of(instance));
}

uint32_t
kovi_event_flag_wait(KoviEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
    kovi_check(!kovi_kernel_is_isr());
    kovi_check(instance != nullptr);
    kovi_check((flags & event_flag_invalid_bits) == 0);

    const bool wait_all = (options & KoviFlagWaitAll) != 0;
    // Clear-on-exit is the default; KoviFlagNoClear turns it off.
    const bool clear = (options & KoviFlagNoClear) == 0;
    const uint32_t result = xEventGroupWaitBits(
        handle_of(instance), flags, clear ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout
    );
    // Example: flags 0x3 and result 0x1 are not met with wait-all, but are met without it.
    const bool met = wait_all ? (result & flags) == flags : (result & flags) != 0;
    if (!met) {
        // With a zero timeout the call was a poll, so failure means the bits were absent.
        return timeout != 0 ? KoviFlagErrorTimeout : KoviFlagErrorResource;
    }
    // Reported even with KoviFlagNoClear, when no bit was actually cleared.
    kovi_event_loop_link_notify(&instance->event_loop_link, KoviEventLoopEventOut);
    return result;
}
