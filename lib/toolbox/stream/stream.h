#pragma once

#include <core/kovi_string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

/// Writes the bytes to insert into `stream`.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/// Drops all content: position 0, length 0.
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/// Replaces up to `delete_size` bytes at the position by what `write_callback` writes.
bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context
);

bool stream_rewind(Stream* stream);

/// Reads one line into `str_result`, keeping its line feed (but not at the end of the data) and
/// dropping every carriage return and NUL byte; the stream is left at the start of the next line.
/// False only when nothing at all was read.
bool stream_read_line(Stream* stream, KoviString* str_result);

/// Moves to the nearest `c` after (forward) or before (backward) the current position; the byte at
/// the position itself is never examined. On failure the position is unchanged.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

/// Copies up to `size` bytes in 512-byte chunks; returns the bytes of the chunks copied whole.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);
