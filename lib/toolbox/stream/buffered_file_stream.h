#pragma once

#include "stream.h"

#include <applications/services/storage/storage.h>

/// A file stream behind a 1024-byte cache, so that reading line by line or byte by byte costs one
/// storage request per block.
Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
);
/// Settles the cache first; false (and the file stays open) when that fails.
bool buffered_file_stream_close(Stream* stream);
/// Writes pending bytes; true when nothing was pending.
bool buffered_file_stream_sync(Stream* stream);
