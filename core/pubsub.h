#pragma once
// An event hub: every published message is passed to every subscriber, newest subscriber first,
// in the publisher's thread. The hub stays locked for the whole publication, so subscribing and
// unsubscribing wait for a publication in progress to end; a callback must therefore never
// subscribe, unsubscribe or publish on its own hub.

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KoviPubSubCallback)(const void* message, void* context);

typedef struct KoviPubSub KoviPubSub;

/// The handle of one subscription.
typedef struct KoviPubSubSubscription KoviPubSubSubscription;

KoviPubSub* kovi_pubsub_alloc(void);

/// The hub must have no subscribers left.
void kovi_pubsub_free(KoviPubSub* pubsub);

KoviPubSubSubscription*
kovi_pubsub_subscribe(KoviPubSub* pubsub, KoviPubSubCallback callback, void* callback_context);

/// Crashes when the subscription is not in this hub.
void kovi_pubsub_unsubscribe(KoviPubSub* pubsub, KoviPubSubSubscription* pubsub_subscription);

void kovi_pubsub_publish(KoviPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
