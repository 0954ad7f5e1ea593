#pragma once

#include <applications/services/storage/storage.h>
#include <core/kovi_string.h>

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

/// Decides whether an entry is extracted; false skips it.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

/// May rewrite a file's name before it is extracted.
typedef void (*TarArchiveNameConverter)(KoviString* name);

typedef struct TarArchive TarArchive;

TarArchive* tar_archive_alloc(Storage* storage);

/// Closes the archive if it is open and frees everything.
void tar_archive_free(TarArchive* archive);

/// Opens a plain archive for reading or writing, or a heatshrink-compressed one ("HSDS" header)
/// for reading. The caller chooses; the content is never sniffed. An archive opened for reading
/// must begin with a valid header (or the end-of-archive record): any other file is refused,
/// logged and closed.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/// Creates every directory and extracts every regular file into `destination`, in archive order.
/// Stops at the first failure; entries already extracted stay.
bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter
);

/// Position and size of the archive file (of the compressed file for a compressed archive); false
/// for an archive opened for writing.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);
