#pragma once

#include "stream.h"

/// A 1024-byte window of a stream: either bytes read ahead or bytes waiting to be written.
typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
/// Reads up to a whole block from `stream`; the cursor goes to its start. Returns the count.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
/// Writes the valid bytes to `stream` and drops them; true if all were written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
/// Moves the cursor by `offset`, clamped to the valid bytes; returns the movement made.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);
