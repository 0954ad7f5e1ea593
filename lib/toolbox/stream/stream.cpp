/*
 * Provides the public stream calls. Most check the pointer and dispatch through the stream's
 * vtable, while line reading, character search and copying use only seek, tell, read and write, so
 * they work for every stream kind. These helpers read into small stack chunks and then seek back
 * to the match or to the line end, so the position ends up where the caller expects it.
 */
#include "stream_i.h"

#include <core/check.h>

#include <algorithm>
#include <stdlib.h>

namespace {

// The line reader and the character search read in small chunks from the stack, so a buffered
// stream serves them from its cache.
constexpr size_t stream_chunk_size = 32;
constexpr size_t stream_copy_chunk_size = 512;

bool stream_seek_to_char_forward(Stream* stream, char c) {
    // Stepping over one byte first is why the byte at the starting position is never examined; at
    // the end of the data this seek fails and the search reports not found.
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent)) {
        return false;
    }
    for (;;) {
        uint8_t chunk[stream_chunk_size] = {};
        const size_t got = stream_read(stream, chunk, sizeof(chunk));
        for (size_t i = 0; i < got; i++) {
            if (chunk[i] == static_cast<uint8_t>(c)) {
                // After the read, the position is got bytes past the start of the chunk, so
                // seeking back by got - i lands on the match: with 32 bytes read and the match at
                // index 5, the position moves back 27.
                return stream_seek(stream, -static_cast<int32_t>(got - i), StreamOffsetFromCurrent);
            }
        }
        // A short read means the end of the data was reached without a match.
        if (got < sizeof(chunk)) {
            return false;
        }
    }
}

bool stream_seek_to_char_backward(Stream* stream, char c) {
    size_t chunk_end = stream_tell(stream);
    if (chunk_end == 0) {
        return false;
    }
    for (;;) {
        // Steps back one chunk at a time and never goes below 0: from position 40 the first chunk
        // covers bytes 8 to 39 and the next bytes 0 to 7. The byte at the starting position lies
        // outside every chunk.
        const size_t chunk_start = chunk_end - std::min(chunk_end, stream_chunk_size);
        if (!stream_seek(stream, static_cast<int32_t>(chunk_start), StreamOffsetFromStart)) {
            return false;
        }
        uint8_t chunk[stream_chunk_size] = {};
        const size_t got = stream_read(stream, chunk, chunk_end - chunk_start);
        for (size_t i = got; i-- > 0;) {
            if (chunk[i] == static_cast<uint8_t>(c)) {
                return stream_seek(
                    stream, static_cast<int32_t>(chunk_start + i), StreamOffsetFromStart
                );
            }
        }
        // Only the chunk that starts at 0 can be shorter than 32 bytes, so a short read means the
        // whole range before the start has been searched.
        if (got < sizeof(chunk)) {
            return false;
        }
        chunk_end = chunk_start;
    }
}

} // namespace

void stream_free(Stream* stream) {
    kovi_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    kovi_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    kovi_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    kovi_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    kovi_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    kovi_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    kovi_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    kovi_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context
) {
    kovi_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, KoviString* str_result) {
    kovi_check(stream);
    kovi_check(str_result);
    kovi_string_reset(str_result);

    for (;;) {
        uint8_t chunk[stream_chunk_size];
        const size_t got = stream_read(stream, chunk, sizeof(chunk));
        // At the end of the data, a partial last line without a line feed still counts as read.
        if (got == 0) {
            return !kovi_string_empty(str_result);
        }
        for (size_t i = 0; i < got; i++) {
            // A string cannot hold a NUL byte; a file holding one is passed over like a carriage
            // return instead of stopping the system.
            if (chunk[i] == '\r' || chunk[i] == '\0') {
                continue;
            }
            if (chunk[i] == '\n') {
                // Bytes read past the line feed are handed back so the stream stands at the start
                // of the next line: with 32 bytes read and the line feed at index 10, the position
                // moves back 21.
                const auto unread = static_cast<int32_t>(got - i - 1);
                if (stream_seek(stream, -unread, StreamOffsetFromCurrent)) {
                    kovi_string_push_back(str_result, '\n');
                }
                // The line feed is appended only when the seek back succeeded; either way the
                // result says whether anything was collected.
                return !kovi_string_empty(str_result);
            }
            kovi_string_push_back(str_result, static_cast<char>(chunk[i]));
        }
    }
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    const size_t start = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = stream_seek_to_char_forward(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = stream_seek_to_char_backward(stream, c);
    }
    if (!found) {
        // Both helpers can leave the position moved when they fail, so the starting position is
        // restored here.
        stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    }
    return found;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    kovi_check(stream_from);
    kovi_check(stream_to);
    auto* buffer = static_cast<uint8_t*>(malloc(stream_copy_chunk_size));
    size_t copied = 0;
    while (copied < size) {
        // Copying 1300 bytes takes chunks of 512, 512 and 276; a short read or write stops the
        // loop, and that partial chunk is not counted.
        const size_t chunk = std::min(stream_copy_chunk_size, size - copied);
        if (stream_read(stream_from, buffer, chunk) != chunk) {
            break;
        }
        if (stream_write(stream_to, buffer, chunk) != chunk) {
            break;
        }
        copied += chunk;
    }
    free(buffer);
    return copied;
}
