/*
 * Declares an opaque queue that copies fixed-size messages in and out by value, with timed put and
 * get and count and space queries.
 */
#pragma once
// Copy-in, copy-out message queues of fixed-size messages.

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviMessageQueue KoviMessageQueue;

// The message count and message size are fixed here. Both must be above zero.
KoviMessageQueue* kovi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void kovi_message_queue_free(KoviMessageQueue* instance);
KoviStatus
kovi_message_queue_put(KoviMessageQueue* instance, const void* msg_ptr, uint32_t timeout);
KoviStatus kovi_message_queue_get(KoviMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t kovi_message_queue_get_count(KoviMessageQueue* instance);
uint32_t kovi_message_queue_get_space(KoviMessageQueue* instance);

#ifdef __cplusplus
}
#endif
