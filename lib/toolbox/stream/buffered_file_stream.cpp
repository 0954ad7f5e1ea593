/*
 * Wraps a file stream with a stream cache and presents the pair as one Stream through a vtable.
 * Callers see a single logical position while reads and writes reach the file in cache-sized
 * blocks. Operations try the cache alone first. When they must touch the file, they settle the
 * cache, flushing written bytes or seeking back over unread ones, and then delegate to the file
 * stream. tell, size and eof combine the file's figures with the cache's to report logical values.
 */
#include "buffered_file_stream.h"

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <core/check.h>

#include <algorithm>
#include <stdlib.h>

// The cache is in one of two states. Read-ahead (sync_pending false): it holds bytes read from the
// file and the file stands at the end of that block. Write-back (sync_pending true): it holds bytes
// not yet written and the file stands at the start of that block. Every change of state passes
// through unread or flush, so the file never holds stale bytes and the position is preserved.

namespace {

// stream_base must be the first member so a Stream* from alloc casts back to the whole object.
struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

// Declared ahead so the cast can check the vtable before its definition.
extern const StreamVTable buffered_file_stream_vtable;

BufferedFileStream* buffered_file_stream_cast(Stream* stream) {
    kovi_check(stream);
    // Only streams made by buffered_file_stream_alloc carry this vtable.
    kovi_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

/// Bytes read ahead but not consumed, as a (non-positive) offset from the file's position.
int32_t buffered_file_stream_unread_offset(StreamCache* cache) {
    // With 100 bytes read ahead and 30 consumed, this gives -70, because the file is 70 bytes past
    // the logical position.
    return -static_cast<int32_t>(stream_cache_size(cache) - stream_cache_pos(cache));
}

/// Gives the read-ahead bytes back: the file goes to the logical position and the cache empties.
bool buffered_file_stream_unread(BufferedFileStream* stream) {
    bool result = true;
    // When the cache is empty or fully consumed, the file already stands at the logical position,
    // so no seek is needed.
    if (stream_cache_size(stream->cache) > 0 && !stream_cache_at_end(stream->cache)) {
        result = stream_seek(
            stream->file_stream,
            buffered_file_stream_unread_offset(stream->cache),
            StreamOffsetFromCurrent
        );
    }
    stream_cache_drop(stream->cache);
    return result;
}

bool buffered_file_stream_flush(BufferedFileStream* stream) {
    // Read before the flush, while the cache still describes the block. After the whole block is
    // written the file stands at its end, and moving back puts it where a seek inside the cache
    // left the logical position.
    const int32_t back = buffered_file_stream_unread_offset(stream->cache);
    bool result = stream_cache_flush(stream->cache, stream->file_stream);
    if (result && back != 0) {
        result = stream_seek(stream->file_stream, back, StreamOffsetFromCurrent);
    }
    stream->sync_pending = false;
    return result;
}

/// Flush or unread, whichever state the cache is in.
bool buffered_file_stream_settle(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_file_stream_flush(stream)
                                : buffered_file_stream_unread(stream);
}

void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Pending writes reach the file before the file stream is freed.
    buffered_file_stream_sync(stream);
    stream_free(buffered->file_stream);
    stream_cache_free(buffered->cache);
    free(buffered);
}

bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (buffered->sync_pending) {
        // Pending bytes are not in the file yet, so the end is measured from where the file will
        // reach once they are written.
        return stream_cache_at_end(buffered->cache) &&
               stream_tell(buffered->file_stream) + stream_cache_size(buffered->cache) >=
                   stream_size(buffered->file_stream);
    }
    return stream_cache_at_end(buffered->cache) && stream_eof(buffered->file_stream);
}

void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Cached bytes, written or not, are discarded rather than flushed.
    buffered->sync_pending = false;
    stream_cache_drop(buffered->cache);
    stream_clean(buffered->file_stream);
}

bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (offset_type == StreamOffsetFromCurrent) {
        // Moves within the cache first. Whatever the cache could not cover remains in offset, and
        // nothing more happens when it covered everything.
        offset -= stream_cache_seek(buffered->cache, offset);
        if (offset == 0) {
            return true;
        }
    }
    if (buffered->sync_pending) {
        // The flush leaves the file at the logical position.
        if (!buffered_file_stream_flush(buffered)) {
            return false;
        }
    } else {
        // The file stands at the end of the read-ahead block.
        if (offset_type == StreamOffsetFromCurrent) {
            // In read-ahead the file is ahead of the logical position, so the unread count is
            // added: with 70 unread, a remaining +10 becomes -60.
            offset += buffered_file_stream_unread_offset(buffered->cache);
        }
        // The cache is dropped so later reads refill from the new position.
        stream_cache_drop(buffered->cache);
    }
    // Absolute seeks skip the cache and arrive here straight after settling.
    return stream_seek(buffered->file_stream, offset, offset_type);
}

size_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // In read-ahead the block's size is taken back off: a file at 1100 after a 100-byte block with
    // 30 consumed gives 1100 + 30 - 100 = 1030. In write-back the file stands at the block's
    // start, so the cache position is simply added.
    size_t position = stream_tell(buffered->file_stream) + stream_cache_pos(buffered->cache);
    if (!buffered->sync_pending) {
        position -= stream_cache_size(buffered->cache);
    }
    return position;
}

size_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    const size_t file_size = stream_size(buffered->file_stream);
    if (!buffered->sync_pending) {
        return file_size;
    }
    // Pending bytes may lie past the file's end. A 500-byte file with the block starting at 480
    // and 50 bytes cached reports 530.
    return std::max(
        file_size, stream_tell(buffered->file_stream) + stream_cache_size(buffered->cache)
    );
}

size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Leaving read-ahead first puts the file at the logical position, where the written block must
    // start.
    if (!buffered->sync_pending && !buffered_file_stream_unread(buffered)) {
        return 0;
    }
    size_t accepted = 0;
    for (;;) {
        buffered->sync_pending = true;
        accepted += stream_cache_write(buffered->cache, data + accepted, size - accepted);
        if (accepted == size) {
            return size;
        }
        // A full cache is flushed to make room, and the loop sets sync_pending again before the
        // next write. A failed flush returns the count accepted so far.
        buffered->sync_pending = false;
        if (!stream_cache_flush(buffered->cache, buffered->file_stream)) {
            return accepted;
        }
    }
}

size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t delivered = 0;
    for (;;) {
        delivered += stream_cache_read(buffered->cache, data + delivered, size - delivered);
        if (delivered == size) {
            return size;
        }
        // Written bytes reach the file first, so the fill reads from the logical position after
        // them.
        if (buffered->sync_pending && !buffered_file_stream_flush(buffered)) {
            return delivered;
        }
        // Nothing filled means the file ended or failed, so the partial count is returned.
        if (stream_cache_fill(buffered->cache, buffered->file_stream) == 0) {
            return delivered;
        }
    }
}

bool buffered_file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context
) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Before the file stream edits, it must stand at the logical position and hold every written
    // byte.
    if (!buffered_file_stream_settle(buffered)) {
        return false;
    }
    return stream_delete_and_insert(buffered->file_stream, delete_size, write_callback, context);
}

const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_file_stream_free,
    .eof = buffered_file_stream_eof,
    .clean = buffered_file_stream_clean,
    .seek = buffered_file_stream_seek,
    .tell = buffered_file_stream_tell,
    .size = buffered_file_stream_size,
    .write = buffered_file_stream_write,
    .read = buffered_file_stream_read,
    .delete_and_insert = buffered_file_stream_delete_and_insert,
};

} // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    auto* buffered = static_cast<BufferedFileStream*>(malloc(sizeof(BufferedFileStream)));
    buffered->stream_base.vtable = &buffered_file_stream_vtable;
    buffered->file_stream = file_stream_alloc(storage);
    buffered->cache = stream_cache_alloc();
    buffered->sync_pending = false;
    return &buffered->stream_base;
}

bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    return file_stream_open(
        buffered_file_stream_cast(stream)->file_stream, path, access_mode, open_mode
    );
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // On a failed settle the file stays open and false is returned.
    if (!buffered_file_stream_settle(buffered)) {
        return false;
    }
    return file_stream_close(buffered->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    // Read-ahead needs no work, because the file already holds everything.
    return !buffered->sync_pending || buffered_file_stream_flush(buffered);
}
