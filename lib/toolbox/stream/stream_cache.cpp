/*
 * Holds a 1024-byte block of a stream in memory together with a cursor, used either as read-ahead
 * filled from the stream or as pending output flushed to it. data_size counts the valid bytes and
 * position is the cursor. The checked rule is that position stays within data_size and data_size
 * within the capacity, and fill and flush both reset the cursor to the start.
 */
#include "stream_cache.h"

#include <core/check.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t stream_cache_capacity = 1024;

} // namespace

struct StreamCache {
    uint8_t data[stream_cache_capacity];
    size_t data_size;
    size_t position;
};

namespace {

void stream_cache_check_invariant(const StreamCache* cache) {
    kovi_check(cache->position <= cache->data_size);
    kovi_check(cache->data_size <= stream_cache_capacity);
}

} // namespace

StreamCache* stream_cache_alloc(void) {
    // The memory is not initialised; stream_cache_drop or stream_cache_fill must run before any
    // call relies on the sizes.
    return static_cast<StreamCache*>(malloc(sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    kovi_check(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    stream_cache_check_invariant(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    cache->data_size = stream_read(stream, cache->data, stream_cache_capacity);
    cache->position = 0;
    stream_cache_check_invariant(cache);
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    stream_cache_check_invariant(cache);
    const size_t written = stream_write(stream, cache->data, cache->data_size);
    const bool complete = written == cache->data_size;
    // The cache is emptied even when the write fell short, so unwritten bytes are discarded and
    // only the return value reports it.
    stream_cache_drop(cache);
    return complete;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    stream_cache_check_invariant(cache);
    const size_t count = std::min(size, cache->data_size - cache->position);
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    stream_cache_check_invariant(cache);
    // Writes are bounded by the capacity rather than by data_size, and writing past the valid
    // bytes grows them; a short count means the block is full.
    const size_t count = std::min(size, stream_cache_capacity - cache->position);
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    cache->data_size = std::max(cache->data_size, cache->position);
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    stream_cache_check_invariant(cache);
    // Example: with position 100 and 300 valid bytes, an offset of -150 moves only -100 (to the
    // start), and +500 moves only +200 (to the end).
    const auto lowest = -static_cast<int32_t>(cache->position);
    const auto highest = static_cast<int32_t>(cache->data_size - cache->position);
    const int32_t movement = std::clamp(offset, lowest, highest);
    cache->position = static_cast<size_t>(static_cast<int32_t>(cache->position) + movement);
    return movement;
}
