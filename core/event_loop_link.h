#pragma once
// The object side of the event loop: what a watchable object (message queue, semaphore, stream
// buffer, and the mutex and event flag that report but cannot be subscribed) carries so that a
// KoviEventLoop can watch it, and the call every successful operation makes to report the
// direction in which the object's state moved.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// What a subscription waits for: exactly one direction, optionally with flags.
typedef enum {
    KoviEventLoopEventIn = 0x00000001U,  ///< The object has something to take.
    KoviEventLoopEventOut = 0x00000002U, ///< The object has room.
    KoviEventLoopEventMask = 0x00000003U,

    KoviEventLoopEventFlagEdge = 0x00000004U, ///< Called once per notification, whatever the level.
    KoviEventLoopEventFlagOnce = 0x00000008U, ///< Removed when it first fires.
    KoviEventLoopEventFlagMask = 0xFFFFFFFCU,

    KoviEventLoopEventReserved = 0xFFFFFFFFU,
} KoviEventLoopEvent;

/// A subscription of one event loop to one object in one direction.
typedef struct KoviEventLoopItem KoviEventLoopItem;

/// Any object the event loop can watch.
typedef void KoviEventLoopObject;

/// Kept inside every watchable object. Written only by the event loop that subscribes; read by the
/// object's notifying calls in whatever context they run.
typedef struct {
    KoviEventLoopItem* item_in;
    KoviEventLoopItem* item_out;
} KoviEventLoopLink;

typedef KoviEventLoopLink* (*KoviEventLoopContractGetLink)(KoviEventLoopObject* object);

/// Whether the object is ready in the given direction (KoviEventLoopEventIn or ...Out) right now.
typedef bool (*KoviEventLoopContractGetLevel
)(KoviEventLoopObject* object, KoviEventLoopEvent event);

/// The operations of one watchable object type.
typedef struct {
    KoviEventLoopContractGetLink get_link;
    KoviEventLoopContractGetLevel get_level;
} KoviEventLoopContract;

/// Contracts of the object types a loop can subscribe to, each defined by its object's module.
extern const KoviEventLoopContract kovi_message_queue_event_loop_contract;
extern const KoviEventLoopContract kovi_semaphore_event_loop_contract;
extern const KoviEventLoopContract kovi_stream_buffer_event_loop_contract;

/// Reports that the object behind `instance` moved in direction `event` (In, else Out). Wakes the
/// loop subscribed to that direction, if any. Callable from threads and interrupt handlers.
void kovi_event_loop_link_notify(KoviEventLoopLink* instance, KoviEventLoopEvent event);

#ifdef __cplusplus
}
#endif
