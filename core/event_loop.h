#pragma once
// The single-threaded dispatcher a service thread runs: readiness of subscribed objects, one-shot
// and periodic timers, a fixed-rate tick, custom event bits and queued callbacks, all multiplexed
// onto the owner thread without polling. Each pass of the loop hands out at most one subscription
// callback and at most one timer callback, so that no always-ready source starves the others.

#include <stdint.h>

#include "event_loop_link.h"
#include "message_queue.h"
#include "semaphore.h"
#include "kovi_stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviEventLoop KoviEventLoop;
typedef struct KoviEventLoopTimer KoviEventLoopTimer;

typedef void (*KoviEventLoopEventCallback)(KoviEventLoopObject* object, void* context);
typedef void (*KoviEventLoopTickCallback)(void* context);
typedef void (*KoviEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*KoviEventLoopPendingCallback)(void* context);
typedef void (*KoviEventLoopTimerCallback)(void* context);

typedef enum {
    KoviEventLoopTimerTypeOnce = 0,
    KoviEventLoopTimerTypePeriodic = 1,
} KoviEventLoopTimerType;

// Loop. "Owner" below is the thread that allocated the loop; calls marked owner-only crash
// when made from any other thread.

/// Binds a new loop to the calling thread and clears the thread's wake-up notifications.
KoviEventLoop* kovi_event_loop_alloc(void);

/// Owner-only; the loop must be stopped, its timers freed and its subscriptions removed.
void kovi_event_loop_free(KoviEventLoop* instance);

/// Owner-only; runs until kovi_event_loop_stop.
void kovi_event_loop_run(KoviEventLoop* instance);

/// Makes run return. From any thread or interrupt handler.
void kovi_event_loop_stop(KoviEventLoop* instance);

/// Owner-only. Calls `callback` every `interval` ticks (> 0); a null callback switches it off.
void kovi_event_loop_tick_set(
    KoviEventLoop* instance, uint32_t interval, KoviEventLoopTickCallback callback, void* context
);

/// Owner-only. Bits set before the callback existed are delivered once it does.
void kovi_event_loop_set_custom_event_callback(
    KoviEventLoop* instance, KoviEventLoopCustomCallback callback, void* context
);

/// ORs `events` into the pending custom bits. From any thread or interrupt handler.
void kovi_event_loop_set_custom_event(KoviEventLoop* instance, uint32_t events);

/// Runs `callback(context)` once in the loop's thread. From any thread.
void kovi_event_loop_pend_callback(
    KoviEventLoop* instance, KoviEventLoopPendingCallback callback, void* context
);

// Subscriptions (owner-only). `event` is exactly one direction plus optional flags. A level
// subscription is called once per pass for as long as the object stays ready; an edge one once
// per notification.

void kovi_event_loop_subscribe_message_queue(
    KoviEventLoop* instance,
    KoviMessageQueue* message_queue,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
);

void kovi_event_loop_subscribe_semaphore(
    KoviEventLoop* instance,
    KoviSemaphore* semaphore,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
);

void kovi_event_loop_subscribe_stream_buffer(
    KoviEventLoop* instance,
    KoviStreamBuffer* stream_buffer,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
);

void kovi_event_loop_object_subscribe(
    KoviEventLoop* instance,
    KoviEventLoopObject* object,
    const KoviEventLoopContract* contract,
    KoviEventLoopEvent event,
    KoviEventLoopEventCallback callback,
    void* context
);

/// Safe from inside any callback of the loop, the subscription's own included.
void kovi_event_loop_unsubscribe(KoviEventLoop* instance, KoviEventLoopObject* object);

// Timers (owner-only). Start, restart, stop and free are requests the loop applies between
// callbacks, so a timer callback may start, restart or free any timer, its own included.

/// A stopped timer.
KoviEventLoopTimer* kovi_event_loop_timer_alloc(
    KoviEventLoop* instance,
    KoviEventLoopTimerCallback callback,
    KoviEventLoopTimerType type,
    void* context
);

/// The memory is released when the loop applies the request.
void kovi_event_loop_timer_free(KoviEventLoopTimer* timer);

void kovi_event_loop_timer_start(KoviEventLoopTimer* timer, uint32_t interval);

/// Starts again with the current interval.
void kovi_event_loop_timer_restart(KoviEventLoopTimer* timer);

void kovi_event_loop_timer_stop(KoviEventLoopTimer* timer);

/// Ticks until expiry, 0 when due.
uint32_t kovi_event_loop_timer_get_remaining_time(const KoviEventLoopTimer* timer);

/// The active interval.
uint32_t kovi_event_loop_timer_get_interval(const KoviEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
