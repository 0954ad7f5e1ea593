/*
 * Keeps one hub's subscribers in a singly linked list guarded by the hub's mutex. Subscribing
 * allocates a node and pushes it at the head, returning the address of the node's embedded
 * subscription as the handle. Unsubscribing finds the node by that address, unlinks it under the
 * lock and frees it afterwards. Publishing walks the list under the lock and calls each callback
 * in list order. A hub may be freed only once every subscription has been removed.
 */
#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "mutex.h"

struct KoviPubSubSubscription {
    KoviPubSubCallback callback;
    void* callback_context;
};

namespace {

// The subscription is the node's first member, so its address is the handle the subscriber holds.
struct KoviPubSubNode {
    KoviPubSubSubscription subscription;
    KoviPubSubNode* next;
};

} // namespace

// items heads the subscriber list and is nullptr when the hub has none, which kovi_pubsub_free
// requires.
struct KoviPubSub {
    KoviPubSubNode* items;
    KoviMutex* mutex;
};

namespace {

// Holds the hub for the life of the scope; a hub that cannot be taken or given is broken.
class KoviPubSubLock {
  public:
    explicit KoviPubSubLock(KoviPubSub* pubsub) : mutex_(pubsub->mutex) {
        kovi_check(kovi_mutex_acquire(mutex_, KoviWaitForever) == KoviStatusOk);
    }
    ~KoviPubSubLock() { kovi_check(kovi_mutex_release(mutex_) == KoviStatusOk); }
    KoviPubSubLock(const KoviPubSubLock&) = delete;
    KoviPubSubLock& operator=(const KoviPubSubLock&) = delete;

  private:
    KoviMutex* mutex_;
};

} // namespace

KoviPubSub* kovi_pubsub_alloc(void) {
    KoviPubSub* pubsub = static_cast<KoviPubSub*>(calloc(1, sizeof(KoviPubSub)));
    pubsub->mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
    return pubsub;
}

void kovi_pubsub_free(KoviPubSub* pubsub) {
    kovi_check(pubsub);
    kovi_check(pubsub->items == nullptr);
    kovi_mutex_free(pubsub->mutex);
    free(pubsub);
}

KoviPubSubSubscription*
kovi_pubsub_subscribe(KoviPubSub* pubsub, KoviPubSubCallback callback, void* callback_context) {
    kovi_check(pubsub);
    kovi_check(callback);
    KoviPubSubNode* node = static_cast<KoviPubSubNode*>(calloc(1, sizeof(KoviPubSubNode)));
    node->subscription.callback = callback;
    node->subscription.callback_context = callback_context;

    KoviPubSubLock lock(pubsub);
    // At the head: the newest subscriber hears a message first.
    node->next = pubsub->items;
    pubsub->items = node;
    return &node->subscription;
}

void kovi_pubsub_unsubscribe(KoviPubSub* pubsub, KoviPubSubSubscription* pubsub_subscription) {
    kovi_assert(pubsub);
    kovi_assert(pubsub_subscription);

    KoviPubSubNode* found = nullptr;
    {
        KoviPubSubLock lock(pubsub);
        // link addresses the pointer that refers to the current node (the head or a predecessor's
        // next), so unlinking is one store and removing the head needs no special case.
        for (KoviPubSubNode** link = &pubsub->items; *link; link = &(*link)->next) {
            if (&(*link)->subscription == pubsub_subscription) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    // The node is freed outside the lock; a handle not in this hub leaves found nullptr and
    // crashes here.
    kovi_check(found);
    free(found);
}

void kovi_pubsub_publish(KoviPubSub* pubsub, void* message) {
    kovi_check(pubsub);
    KoviPubSubLock lock(pubsub);
    for (const KoviPubSubNode* node = pubsub->items; node; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
}
