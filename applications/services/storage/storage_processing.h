#pragma once
// The storage service thread: start-up of both volumes and the execution of requests.

#include "storage_i.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The service thread's entry: builds the service, publishes it as RECORD_STORAGE and serves
/// requests for ever.
int32_t storage_srv(void* p);

/// Builds the service and brings the volumes up.
Storage* storage_app_alloc(void);

/// Executes one request and releases its client.
void storage_process_message(Storage* app, StorageMessage* message);

/// Replaces a leading "/data" or "/assets" by the requesting thread's own folder on the external
/// storage; with `create_folders`, creates the "/data" folder when it is missing.
void storage_process_alias(
    Storage* app, KoviString* path, KoviThreadId thread_id, bool create_folders
);

/// The space of the storage `fs_path` names, and whether it is read-only (`is_read_only` must not
/// be null; either space pointer may be).
FS_Error storage_process_common_fs_info(
    Storage* app,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only
);

#ifdef __cplusplus
}
#endif
