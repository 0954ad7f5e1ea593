#pragma once
// The storage service's own records: the service object, one StorageData per volume, the list
// of open handles and the backend operation table. Only the service thread touches them.

#include "filesystem_api_defines.h"
#include "sd_info.h"
#include "storage.h"

#include "core/kovi_string.h"
#include "core/message_queue.h"
#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2, // the count, and the answer for a path that names no storage
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

/// The record of one open handle.
typedef struct StorageFile {
    File* file;
    void* file_data;  // the backend's per-handle object
    KoviString* path; // the virtual path after alias expansion
    struct StorageFile* next;
} StorageFile;

/// Open handles of one storage, newest first.
typedef struct {
    StorageFile* head;
} StorageFileList;

typedef struct StorageData StorageData;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

typedef struct {
    bool (*const open
    )(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info
    )(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* sd_info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    uint8_t status; // StorageStatus
    StorageFileList files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    KoviMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    KoviPubSub* pubsub;
    KoviString* path_aliased;
    KoviString* path_storage;
};

// StorageData helpers.
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
/// Records "now" as the time of the storage's last change.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

// The backend's per-handle data, kept in the handle's record (which must exist).
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

// The open-handle list.
void storage_push_storage_file(File* file, KoviString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
StorageFile* storage_get_file(const File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
/// Whether any open handle of the storage has exactly this path (case-sensitive).
bool storage_path_already_open(KoviString* path, StorageData* storage);
/// The storage whose open list holds the handle, or null.
StorageData* get_storage_by_file(File* file, StorageData* storages);

#ifdef __cplusplus
}
#endif
