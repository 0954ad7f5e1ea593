/*
 * Declares an opaque byte stream whose capacity is fixed at allocation. Send and receive wait up
 * to a tick timeout in threads and never wait in interrupts. The trigger level decides when input
 * readiness is signalled.
 */
#pragma once
// Single-reader, single-writer byte streams with a trigger level.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KoviStreamBuffer KoviStreamBuffer;

KoviStreamBuffer* kovi_stream_buffer_alloc(size_t size, size_t trigger_level);
void kovi_stream_buffer_free(KoviStreamBuffer* stream_buffer);
size_t kovi_stream_buffer_send(
    KoviStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout
);
size_t kovi_stream_buffer_receive(
    KoviStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout
);
size_t kovi_stream_buffer_bytes_available(KoviStreamBuffer* stream_buffer);
size_t kovi_stream_buffer_spaces_available(KoviStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
