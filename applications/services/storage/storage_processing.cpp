// Execution of storage requests on the service thread: routing a virtual path to its storage and
// to the backend's own path, the per-application aliases, the open-handle bookkeeping, the
// read-only rule, and the hand-over to the storage's backend.

#include "storage_processing.h"

#include "storage_path.h"
#include "storages/storage_ext.h"

#include "core/check.h"

#include <cstring>

namespace {

// Both roots, "/ext" and "/bkp", share this length, which cstr_storage_path relies on when it cuts
// the root off.
constexpr size_t kRootLength = 4; // "/ext", "/bkp"

// Close events carry only their type; they do not name the closed handle or its path.
StorageEvent close_event(StorageEventType type) {
    StorageEvent event{};
    event.type = static_cast<uint8_t>(type);
    return event;
}

// ---- routing ----

FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    // ST_MAX, the answer for a path that names no storage, becomes FSE_INVALID_NAME instead of an
    // index past the array.
    if (type >= ST_MAX) {
        return FSE_INVALID_NAME;
    }
    // A storage that is not ready refuses every routed request. *storage is left untouched, so
    // callers set it to null first.
    if (app->storage[type].status != StorageStatusOK) {
        return FSE_NOT_READY;
    }
    *storage = &app->storage[type];
    return FSE_OK;
}

FS_Error storage_get_data_by_path(Storage* app, const char* path, StorageData** storage) {
    return storage_get_data(app, storage_get_type_by_path(path), storage);
}

// The backend's path for a virtual path: the storage's drive prefix followed by the path below
// "/ext" or "/bkp" ("/ext/a" becomes "1://a"; the file system takes the doubled separator).
// A path whose remainder could leave the volume or holds a name the file system cannot store is
// refused here, before the backend sees it.
FS_Error
cstr_storage_path(Storage* app, StorageData* storage, const char* path, const char** storage_path) {
    // The pointer must be one of the service's two StorageData entries; anything else crashes.
    if (storage < &app->storage[ST_BKP] || storage > &app->storage[ST_EXT]) {
        kovi_crash("Invalid storage type");
    }
    // A bare "/ext" or "/bkp" has nothing below its root and means the volume's root, so the
    // backend path is the drive prefix alone.
    const char* below_root = strlen(path) > kRootLength ? path + kRootLength : "";
    if (!storage_path_is_safe(below_root)) {
        return FSE_INVALID_NAME;
    }
    // path_storage is the service's single scratch buffer. The returned pointer stays valid only
    // until the next call here or the reset at the end of the message.
    kovi_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    kovi_string_cat_str(app->path_storage, below_root);
    *storage_path = kovi_string_get_cstr(app->path_storage);
    return FSE_OK;
}

// A refusal by the service itself: the backend was not asked, so there is no raw result.
void refuse(File* file, FS_Error error) {
    file->error_id = error;
    // Clearing the raw result keeps an earlier backend error from being read together with this
    // refusal.
    file->internal_error_id = 0;
}

// The storage that holds the handle; a handle no storage holds (never opened, or closed already)
// is refused as an invalid parameter.
StorageData* storage_by_handle(Storage* app, File* file) {
    // Both open lists are searched by the handle's identity, so a stale or never-opened File ends
    // up here.
    StorageData* storage = get_storage_by_file(file, app->storage);
    if (storage == nullptr) {
        refuse(file, FSE_INVALID_PARAMETER);
    }
    return storage;
}

// ---- common steps, also used by the service itself ----

FS_Error storage_process_common_stat(Storage* app, const char* path, FileInfo* fileinfo) {
    StorageData* storage = nullptr;
    const char* storage_path = nullptr;
    FS_Error error = storage_get_data_by_path(app, path, &storage);
    // Routing comes first, then the safety check on the remainder; either failure returns before
    // the backend runs.
    if (error == FSE_OK) {
        error = cstr_storage_path(app, storage, path, &storage_path);
    }
    if (error != FSE_OK) {
        return error;
    }
    // fileinfo may be null; storage_process_alias passes null to test whether a folder exists.
    return storage->fs_api->common.stat(storage, storage_path, fileinfo);
}

FS_Error storage_process_common_mkdir(Storage* app, const char* path) {
    StorageData* storage = nullptr;
    const char* storage_path = nullptr;
    FS_Error error = storage_get_data_by_path(app, path, &storage);
    // Read-only is tested before the path is built, so a mkdir on a read-only storage reports
    // FSE_DENIED even when the path is malformed.
    if (error == FSE_OK && storage_is_read_only(storage)) {
        error = FSE_DENIED;
    }
    if (error == FSE_OK) {
        error = cstr_storage_path(app, storage, path, &storage_path);
    }
    if (error != FSE_OK) {
        return error;
    }
    // The change time moves even when the backend mkdir then fails.
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_path);
}

// ---- file and directory steps ----

bool storage_process_open(
    Storage* app, File* file, KoviString* path, bool is_dir, uint8_t access_mode, uint8_t open_mode
) {
    const char* virtual_path = kovi_string_get_cstr(path);
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data_by_path(app, virtual_path, &storage);
    // The comparison uses the alias-expanded path, so "/data/x" and its expanded
    // "/ext/apps_data/..." form count as the same open path.
    if (error == FSE_OK && storage_path_already_open(path, storage)) {
        error = FSE_ALREADY_OPEN;
    }
    // Only a file opened for writing is refused on a read-only storage; reading files and listing
    // directories are still allowed.
    if (error == FSE_OK && !is_dir && (access_mode & FSAM_WRITE) && storage_is_read_only(storage)) {
        error = FSE_DENIED;
    }
    const char* storage_path = nullptr;
    if (error == FSE_OK) {
        error = cstr_storage_path(app, storage, virtual_path, &storage_path);
    }
    if (error != FSE_OK) {
        // No record is pushed on refusal, so the service never learns the handle, and a later
        // close of it is refused as an invalid parameter.
        refuse(file, error);
        return false;
    }
    if (!is_dir && (access_mode & FSAM_WRITE)) {
        // Opening for write counts as a change even if nothing is then written.
        storage_data_timestamp(storage);
    }
    // The record stays even when the backend fails; the client's close removes it.
    storage_push_storage_file(file, path, storage);
    // storage_path still points into path_storage holding this request's backend path when the
    // backend is called.
    if (is_dir) {
        return storage->fs_api->dir.open(storage, file, storage_path);
    }
    return storage->fs_api->file.open(
        storage,
        file,
        storage_path,
        static_cast<FS_AccessMode>(access_mode),
        static_cast<FS_OpenMode>(open_mode)
    );
}

bool storage_process_close(Storage* app, File* file, bool is_dir) {
    StorageData* storage = storage_by_handle(app, file);
    if (storage == nullptr) {
        return false;
    }
    // The backend is asked first, while the record and its file_data still exist.
    const bool closed = is_dir ? storage->fs_api->dir.close(storage, file)
                               : storage->fs_api->file.close(storage, file);
    // The record is removed whatever the backend answered, so even a failed close frees the path
    // for a new open.
    storage_pop_storage_file(file, storage);
    StorageEvent event = close_event(is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
    // Every close that found its record is published, successful or not.
    kovi_pubsub_publish(app->pubsub, &event);
    return closed;
}

// The modifying handle operations: refused on a read-only storage, else the storage's change time
// moves.
StorageData* storage_for_change(Storage* app, File* file) {
    StorageData* storage = storage_by_handle(app, file);
    if (storage == nullptr) {
        return nullptr;
    }
    // Write, truncate and sync all come through here, so sync is also refused on a read-only
    // storage.
    if (storage_is_read_only(storage)) {
        refuse(file, FSE_DENIED);
        return nullptr;
    }
    // The time moves before the backend call, so a failed write still counts as a change.
    storage_data_timestamp(storage);
    return storage;
}

// ---- storage-wide steps ----

FS_Error storage_process_remove(Storage* app, KoviString* path) {
    StorageData* storage = nullptr;
    const char* virtual_path = kovi_string_get_cstr(path);
    FS_Error error = storage_get_data_by_path(app, virtual_path, &storage);
    if (error != FSE_OK) {
        return error;
    }
    // An open path cannot be removed. This test comes before the read-only test, so an open path
    // on a read-only storage reports FSE_ALREADY_OPEN.
    if (storage_path_already_open(path, storage)) {
        return FSE_ALREADY_OPEN;
    }
    if (storage_is_read_only(storage)) {
        return FSE_DENIED;
    }
    const char* storage_path = nullptr;
    error = cstr_storage_path(app, storage, virtual_path, &storage_path);
    if (error != FSE_OK) {
        return error;
    }
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, storage_path);
}

enum class VolumeStep { Format, Mount, Unmount };

FS_Error storage_process_volume_step(Storage* app, const char* path, VolumeStep step) {
    const StorageType type = storage_get_type_by_path(path);
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, type, &storage);
    // Mounting is how a volume that is not ready becomes ready (for example right after the card
    // was partitioned), so a mount only needs the path to name a storage.
    if (step == VolumeStep::Mount && error == FSE_NOT_READY) {
        // type is below ST_MAX here, because storage_get_data answers FSE_INVALID_NAME, not
        // FSE_NOT_READY, for ST_MAX.
        storage = &app->storage[type];
        error = FSE_OK;
    }
    if (error != FSE_OK) {
        return error;
    }
    // A read-only storage refuses format, mount and unmount alike.
    if (storage_is_read_only(storage)) {
        return FSE_DENIED;
    }
    const FS_Storage_Api& api = storage->fs_api->storage;
    error = step == VolumeStep::Format  ? api.format(storage)
            : step == VolumeStep::Mount ? api.mount(storage)
                                        : api.unmount(storage);
    // The change time moves whatever the backend answered.
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_make_partitions(Storage* app, KoviString* path) {
    // Partitioning covers the whole card and is accepted only for the path "/", which alias
    // expansion leaves unchanged.
    if (kovi_string_cmp_str(path, "/") != 0) {
        return FSE_INVALID_NAME;
    }
    // Both volumes must be writable. After a good start-up the backup is read-only, so
    // StorageCommandBackupReadOnly must clear that flag first.
    if (storage_is_read_only(&app->storage[ST_BKP]) ||
        storage_is_read_only(&app->storage[ST_EXT])) {
        return FSE_DENIED;
    }
    const FS_Error error = storage_ext_mk_partititons();
    // Both timestamps move even when partitioning fails.
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

FS_Error storage_process_info(Storage* app, const char* path, SDInfo* info) {
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data_by_path(app, path, &storage);
    if (error != FSE_OK) {
        return error;
    }
    // The path only chooses the storage; info describes the storage as a whole.
    error = storage->fs_api->storage.info(storage, info);
    storage_data_timestamp(storage);
    return error;
}

void strip_trailing_slashes(KoviString* path) {
    // Removes every trailing '/', so "/" becomes empty, names no storage, and is never equivalent
    // to anything.
    while (kovi_string_end_with_str(path, "/")) {
        kovi_string_left(path, kovi_string_size(path) - 1);
    }
}

bool storage_process_equivalent_path(Storage* app, const SADataCEquivPath& args) {
    KoviString* path1 = kovi_string_alloc_set_str(args.path1);
    KoviString* path2 = kovi_string_alloc_set_str(args.path2);
    strip_trailing_slashes(path1);
    strip_trailing_slashes(path2);
    // Aliases are expanded without creating folders, since this request only compares paths.
    storage_process_alias(app, path1, args.thread_id, false);
    storage_process_alias(app, path2, args.thread_id, false);
    if (args.check_subdir) {
        kovi_string_push_back(path1, '/');
        kovi_string_push_back(path2, '/');
        // For example, path1 "/ext/a" and path2 "/ext/a/b" become "/ext/a/" and "/ext/a/b/".
        // Cutting path2 to path1's 7 characters gives "/ext/a/", so they match. With path2
        // "/ext/ab" the cut gives "/ext/ab", so a shared prefix alone does not match.
        kovi_string_left(path2, kovi_string_size(path1));
    }
    const StorageType type1 = storage_get_type_by_path(kovi_string_get_cstr(path1));
    const StorageType type2 = storage_get_type_by_path(kovi_string_get_cstr(path2));
    StorageData* storage = nullptr;
    bool equivalent = false;
    // Paths on different storages, or on a storage that is not ready, are never equivalent;
    // otherwise the backend's own comparison decides.
    if (type1 == type2 && storage_get_data(app, type1, &storage) == FSE_OK) {
        equivalent = storage->fs_api->common.equivalent_path(
            kovi_string_get_cstr(path1), kovi_string_get_cstr(path2)
        );
    }
    kovi_string_free(path1);
    kovi_string_free(path2);
    return equivalent;
}

// The commands whose path is alias-expanded, and whether that expansion may create the "/data"
// folder.
bool command_creates_folders(StorageCommand command) {
    // Stat, remove, fs-info and the volume commands expand aliases without creating folders;
    // resolve-path always creates them.
    return command == StorageCommandFileOpen || command == StorageCommandDirOpen ||
           command == StorageCommandCommonMkDir;
}

const char* expand_request_path(
    Storage* app, const char* path, KoviThreadId thread_id, StorageCommand command
) {
    // The result lives in app->path_aliased, valid until the reset at the end of this message.
    kovi_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, command_creates_folders(command));
    return kovi_string_get_cstr(app->path_aliased);
}

// The single service thread runs requests one at a time, so they never overlap on the shared
// scratch strings.
void storage_process_message_internal(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage = nullptr;

    switch (message->command) {
    case StorageCommandFileOpen:
        expand_request_path(app, data->fopen.path, data->fopen.thread_id, message->command);
        ret->bool_value = storage_process_open(
            app,
            data->fopen.file,
            app->path_aliased,
            false,
            data->fopen.access_mode,
            data->fopen.open_mode
        );
        break;
    case StorageCommandFileClose:
        ret->bool_value = storage_process_close(app, data->file.file, false);
        break;
    case StorageCommandFileRead:
        // Reads only need a known handle; a read-only storage allows them.
        storage = storage_by_handle(app, data->fread.file);
        // bytes_to_read is at most 65535, so a backend that reads no more than it was asked for
        // fits the 16-bit result.
        ret->uint16_value =
            storage == nullptr
                ? 0
                : static_cast<uint16_t>(storage->fs_api->file.read(
                      storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read
                  ));
        break;
    case StorageCommandFileWrite:
        // storage_for_change refuses the write on a read-only storage and otherwise moves the
        // change time first.
        storage = storage_for_change(app, data->fwrite.file);
        ret->uint16_value =
            storage == nullptr
                ? 0
                : static_cast<uint16_t>(storage->fs_api->file.write(
                      storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write
                  ));
        break;
    case StorageCommandFileSeek:
        storage = storage_by_handle(app, data->fseek.file);
        ret->bool_value = storage != nullptr &&
                          storage->fs_api->file.seek(
                              storage, data->fseek.file, data->fseek.offset, data->fseek.from_start
                          );
        break;
    case StorageCommandFileTell:
        storage = storage_by_handle(app, data->file.file);
        ret->uint64_value =
            storage == nullptr ? 0 : storage->fs_api->file.tell(storage, data->file.file);
        break;
    case StorageCommandFileTruncate:
        storage = storage_for_change(app, data->file.file);
        ret->bool_value =
            storage != nullptr && storage->fs_api->file.truncate(storage, data->file.file);
        break;
    case StorageCommandFileSize:
        storage = storage_by_handle(app, data->file.file);
        ret->uint64_value =
            storage == nullptr ? 0 : storage->fs_api->file.size(storage, data->file.file);
        break;
    case StorageCommandFileSync:
        storage = storage_for_change(app, data->file.file);
        ret->bool_value =
            storage != nullptr && storage->fs_api->file.sync(storage, data->file.file);
        break;
    case StorageCommandFileEof:
        storage = storage_by_handle(app, data->file.file);
        ret->bool_value = storage != nullptr && storage->fs_api->file.eof(storage, data->file.file);
        break;
    case StorageCommandDirOpen:
        expand_request_path(app, data->dopen.path, data->dopen.thread_id, message->command);
        // Directories pass no access or open mode; storage_process_open does not use them when
        // is_dir is set.
        ret->bool_value =
            storage_process_open(app, data->dopen.file, app->path_aliased, true, 0, 0);
        break;
    case StorageCommandDirClose:
        ret->bool_value = storage_process_close(app, data->file.file, true);
        break;
    case StorageCommandDirRead:
        storage = storage_by_handle(app, data->dread.file);
        ret->bool_value = storage != nullptr && storage->fs_api->dir.read(
                                                    storage,
                                                    data->dread.file,
                                                    data->dread.fileinfo,
                                                    data->dread.name,
                                                    data->dread.name_length
                                                );
        break;
    case StorageCommandDirRewind:
        storage = storage_by_handle(app, data->file.file);
        ret->bool_value =
            storage != nullptr && storage->fs_api->dir.rewind(storage, data->file.file);
        break;
    case StorageCommandCommonTimestamp: {
        const char* path = expand_request_path(
            app, data->ctimestamp.path, data->ctimestamp.thread_id, message->command
        );
        // The path only chooses the storage. The answer is that storage's last-change time, not a
        // per-file time.
        ret->error_value = storage_get_data_by_path(app, path, &storage);
        if (ret->error_value == FSE_OK) {
            *data->ctimestamp.timestamp = storage_data_get_timestamp(storage);
        }
        break;
    }
    case StorageCommandCommonStat: {
        const char* path =
            expand_request_path(app, data->cstat.path, data->cstat.thread_id, message->command);
        ret->error_value = storage_process_common_stat(app, path, data->cstat.fileinfo);
        break;
    }
    case StorageCommandCommonRemove:
        expand_request_path(app, data->path.path, data->path.thread_id, message->command);
        // The expanded string itself is passed, because storage_process_remove compares it against
        // the open handles' paths.
        ret->error_value = storage_process_remove(app, app->path_aliased);
        break;
    case StorageCommandCommonMkDir: {
        const char* path =
            expand_request_path(app, data->path.path, data->path.thread_id, message->command);
        ret->error_value = storage_process_common_mkdir(app, path);
        break;
    }
    case StorageCommandCommonFSInfo: {
        const SADataCFSInfo& args = data->cfsinfo;
        const char* path = expand_request_path(app, args.fs_path, args.thread_id, message->command);
        ret->error_value = storage_process_common_fs_info(
            app, path, args.total_space, args.free_space, args.is_read_only
        );
        break;
    }
    case StorageCommandSDFormat:
    case StorageCommandSDUnmount:
    case StorageCommandSDMount: {
        const char* path =
            expand_request_path(app, data->path.path, data->path.thread_id, message->command);
        const VolumeStep step = message->command == StorageCommandSDFormat  ? VolumeStep::Format
                                : message->command == StorageCommandSDMount ? VolumeStep::Mount
                                                                            : VolumeStep::Unmount;
        ret->error_value = storage_process_volume_step(app, path, step);
        break;
    }
    case StorageCommandSDMakePartitions:
        expand_request_path(app, data->path.path, data->path.thread_id, message->command);
        ret->error_value = storage_process_make_partitions(app, app->path_aliased);
        break;
    case StorageCommandSDInfo: {
        const char* path =
            expand_request_path(app, data->sdinfo.path, data->sdinfo.thread_id, message->command);
        ret->error_value = storage_process_info(app, path, data->sdinfo.info);
        break;
    }
    case StorageCommandSDStatus: {
        const char* path =
            expand_request_path(app, data->path.path, data->path.thread_id, message->command);
        // Status is just the routing result: FSE_OK for a ready storage, FSE_NOT_READY or
        // FSE_INVALID_NAME otherwise.
        ret->error_value = storage_get_data_by_path(app, path, &storage);
        break;
    }
    case StorageCommandCommonResolvePath:
        // Works on the client's own string and may create the "/data" folder; no return value is
        // set.
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = storage_process_equivalent_path(app, data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Only the flag changes; the volume's mount state is left as it is.
        storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
        ret->bool_value = true;
        break;
    }

    // Both scratch strings are emptied before the client is released.
    kovi_string_reset(app->path_aliased);
    kovi_string_reset(app->path_storage);
    // This must come last: the client's SAData and SAReturn live in its frame, which may be gone
    // once it wakes.
    kovi_event_flag_set(message->lock, KOVI_API_LOCK_EVENT);
}

} // namespace

void storage_process_alias(
    Storage* app, KoviString* path, KoviThreadId thread_id, bool create_folders
) {
    // A thread without an application id gets the "system" folders.
    const char* appid = kovi_thread_get_appid(thread_id);
    if (appid == nullptr) {
        appid = "system";
    }
    // For example, with appid "system", "/data/x.txt" becomes "/ext/apps_data/system/x.txt"; only
    // the leading five characters are replaced.
    if (kovi_string_start_with_str(path, "/data")) {
        KoviString* folder = kovi_string_alloc_printf("/ext/apps_data/%s", appid);
        // Folders are created only when stat does not return FSE_OK. The parent comes first
        // because mkdir creates one level at a time.
        if (create_folders &&
            storage_process_common_stat(app, kovi_string_get_cstr(folder), nullptr) != FSE_OK) {
            // Either may already exist; a real problem shows in the request that follows.
            storage_process_common_mkdir(app, "/ext/apps_data");
            storage_process_common_mkdir(app, kovi_string_get_cstr(folder));
        }
        kovi_string_replace_at(path, 0, strlen("/data"), kovi_string_get_cstr(folder));
        kovi_string_free(folder);
    } else if (kovi_string_start_with_str(path, "/assets")) {
        KoviString* folder = kovi_string_alloc_printf("/ext/apps_assets/%s", appid);
        // The assets folder is only mapped, never created.
        kovi_string_replace_at(path, 0, strlen("/assets"), kovi_string_get_cstr(folder));
        kovi_string_free(folder);
    }
}

FS_Error storage_process_common_fs_info(
    Storage* app,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only
) {
    StorageData* storage = nullptr;
    const char* storage_path = nullptr;
    FS_Error error = storage_get_data_by_path(app, fs_path, &storage);
    if (error != FSE_OK) {
        return error;
    }
    // Reached only after routing succeeded; the flag is written even if the path is refused next.
    kovi_check(is_read_only != nullptr);
    *is_read_only = storage_is_read_only(storage);
    error = cstr_storage_path(app, storage, fs_path, &storage_path);
    if (error != FSE_OK) {
        return error;
    }
    // total_space and free_space go to the backend as given; start-up passes a null free_space.
    return storage->fs_api->common.fs_info(storage, storage_path, total_space, free_space);
}

// Entry point for one message; the client is released inside, so nothing may touch the message's
// data after this returns.
void storage_process_message(Storage* app, StorageMessage* message) {
    storage_process_message_internal(app, message);
}
