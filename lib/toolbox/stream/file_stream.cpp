/*
 * Implements the stream interface over one file of the storage service: each operation casts the
 * generic stream back to its FileStream and hands the work to the storage file calls. Seeks are
 * clamped to the file's bounds. Replacing bytes in the middle builds the new content in a scratch
 * file on the same storage and copies it back over the source. A stream must be allocated and then
 * opened before any read, write or seek, and freeing it releases its file object as well.
 */
#include "file_stream.h"

#include "stream_i.h"

#include <core/check.h>

#include <algorithm>
#include <stdlib.h>

namespace {

// The Stream must stay the first member, because file_stream_alloc hands out the address of
// stream_base and file_stream_cast turns that address back into the whole structure.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

// Scratch files for delete-and-insert: "/ext/.scratch<n>.pad".
constexpr const char* scratch_directory = "/ext";
constexpr const char* scratch_base_name = ".scratch";
constexpr const char* scratch_extension = ".pad";
constexpr uint8_t scratch_name_max_length = 255;

extern const StreamVTable file_stream_vtable;

// Comparing the vtable pointer rejects a stream of any other kind before the reinterpret_cast,
// since only file streams carry this vtable.
FileStream* file_stream_cast(Stream* stream) {
    kovi_check(stream);
    kovi_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_cast(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_cast(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_cast(stream)->file;
    // Truncation cuts at the current position, so the seek to 0 must come first for the file to
    // end up empty.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_cast(stream)->file;
    // The target is computed in 64 bits so that a negative target or one past the end is detected
    // before the unsigned storage seek. Example: in a 100-byte file at position 90, +20 from the
    // current position gives 110; the position moves to 100 and the call returns false.
    const auto size = static_cast<int64_t>(static_cast<size_t>(storage_file_size(file)));
    int64_t target;
    switch (offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = static_cast<int64_t>(static_cast<size_t>(storage_file_tell(file))) + offset;
        break;
    default:
        // An unknown offset type is handled like a negative target: the stream is rewound to 0 and
        // the call reports false.
        target = -1;
        break;
    }
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_cast(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_cast(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_cast(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_cast(stream)->file, data, size);
}

/// Builds the new content in a scratch file (the head, the inserted bytes, the tail) and copies it
/// back over the source, so the source is rewritten only once everything is ready.
bool file_stream_rewrite_through(
    Stream* source,
    Stream* scratch,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* context
) {
    const size_t position = stream_tell(source);
    const size_t size = stream_size(source);
    // Worked example: a 100-byte source at position 40, deleting 10 while the callback writes 5
    // bytes. The 40-byte head is copied, the 5 new bytes are written (new position 45), 10 source
    // bytes are skipped to reach 50, the 50-byte tail is copied, and the result is a 95-byte file
    // left at position 45.
    if (!stream_rewind(source) || stream_copy(source, scratch, position) != position) {
        return false;
    }

    // The deletion is clamped to what lies after the position: at position 90 of 100 bytes,
    // deleting 50 removes only 10 and leaves no tail.
    const size_t deleted = std::min(delete_size, size - position);
    const size_t tail = size - position - deleted;
    // A null callback makes this a pure deletion.
    if (write_callback && !write_callback(scratch, context)) {
        return false;
    }
    const size_t new_position = stream_tell(scratch);

    // After the head copy the source stands at the old position, so a relative seek by the deleted
    // count lands on the first byte of the tail.
    if (!stream_seek(source, static_cast<int32_t>(deleted), StreamOffsetFromCurrent) ||
        stream_copy(source, scratch, tail) != tail) {
        return false;
    }

    const size_t new_size = stream_size(scratch);
    if (!stream_rewind(source) || !stream_rewind(scratch) ||
        stream_copy(scratch, source, new_size) != new_size) {
        return false;
    }
    // The copy-back overwrites only the first new_size bytes; truncating at the current position
    // drops the rest of the old content when the result is shorter.
    storage_file_truncate(file_stream_cast(source)->file);
    return stream_seek(source, static_cast<int32_t>(new_position), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context
) {
    Storage* storage = file_stream_cast(stream)->storage;
    Stream* scratch = file_stream_alloc(storage);
    char scratch_name[scratch_name_max_length + 1];
    storage_get_next_filename(
        storage,
        scratch_directory,
        scratch_base_name,
        scratch_extension,
        scratch_name,
        scratch_name_max_length
    );
    KoviString* scratch_path = kovi_string_alloc_printf("/ext/%s.pad", scratch_name);

    bool result = false;
    // The scratch file is opened with FSOM_CREATE_NEW, so if the open fails the source is left
    // untouched and the call returns false.
    if (file_stream_open(
            scratch, kovi_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW
        )) {
        result = file_stream_rewrite_through(stream, scratch, delete_size, write_callback, context);
    }

    // Runs in every outcome, including a failed open, so the scratch stream is always freed and
    // only then is its file removed.
    stream_free(scratch);
    storage_common_remove(storage, kovi_string_get_cstr(scratch_path));
    kovi_string_free(scratch_path);
    return result;
}

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

// The file object is allocated but not opened; file_stream_open must succeed before any I/O
// through the stream.
Stream* file_stream_alloc(Storage* storage) {
    kovi_check(storage);
    auto* file_stream = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    file_stream->stream_base.vtable = &file_stream_vtable;
    file_stream->storage = storage;
    file_stream->file = storage_file_alloc(storage);
    return &file_stream->stream_base;
}

bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    return storage_file_open(file_stream_cast(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_cast(stream)->file);
}
