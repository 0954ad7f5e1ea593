#pragma once
// The storage service's client API. Every file access in the system goes through it: each call
// packs its arguments into a request, posts it to the service thread and blocks until the service
// has carried it out. Open the record RECORD_STORAGE to get the Storage every call takes.
//
// Virtual paths begin with "/ext" (the card's main volume) or "/bkp" (the backup volume), or
// with the per-application aliases "/data" (/ext/apps_data/<appid>) and "/assets"
// (/ext/apps_assets/<appid>).

#include "filesystem_api_defines.h"
#include "sd_info.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;
typedef struct KoviPubSub KoviPubSub;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

/// The handle of one open file or directory; owned by the client, known to the service while
/// open.
typedef struct {
    uint32_t file_id;          // the service's record of this handle; 0 until the first open
    uint8_t type;              // FileType
    uint8_t error_id;          // FS_Error of the last operation
    int32_t internal_error_id; // raw backend result of the last operation
    Storage* storage;
} File;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    uint8_t type; // StorageEventType
} StorageEvent;

File* storage_file_alloc(Storage* storage);
/// Closes the handle first when it is open.
void storage_file_free(File* file);

/// Opens a file; waits while another handle holds the same path. A failed open still leaves the
/// handle marked open: close it before reuse.
bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
);
bool storage_file_close(File* file);
/// Reads and writes of any size, split into requests of at most 65535 bytes.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
/// Moves to `offset` from the start, or forward by `offset` from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_error_get_desc(FS_Error error_id);

/// Opens a directory for reading; waits while another handle holds the same path.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/// The next entry; false at the end of the directory (FSE_NOT_EXIST) or on error.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

/// `fileinfo` may be null to test existence.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/// Removes a file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
/// Creates one directory level.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/// The path exists and is not a directory.
bool storage_file_exists(Storage* storage, const char* path);
/// The directory exists afterwards (created now or already there).
bool storage_simply_mkdir(Storage* storage, const char* path);

/// The first free name "<filename>[N]" for "<dirname>/<filename>[N]<fileextension>" (the
/// extension is not part of the result). `nextfilename` holds up to `max_len` characters and a
/// terminator; when the numbered name would be longer, the answer is `filename` itself.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    char* nextfilename,
    uint8_t max_len
);

/// The hub on which the service publishes StorageEvent.
KoviPubSub* storage_get_pubsub(Storage* storage);

#ifdef __cplusplus
}
#endif
