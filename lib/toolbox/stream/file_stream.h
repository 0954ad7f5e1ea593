#pragma once

#include "stream.h"

#include <applications/services/storage/storage.h>

/// A stream over one file of the storage service; the file is allocated with the stream.
Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
);
bool file_stream_close(Stream* stream);
