// Per-volume state and the list of open handles of each volume.

#include "storage_i.h"

#include "core/check.h"
#include "core/kernel.h"

#include <cstdlib>
#include <iterator>

namespace {

// Indexed by the StorageStatus value, so the order must follow that enum.
constexpr const char* kStatusTexts[] = {
    "ok",
    "not ready",
    "not mounted",
    "no filesystem",
    "not accessible",
    "internal",
};

// The handle's record is found by the identity the service wrote into file_id when it created
// the record, not by the handle's address, so a handle that was closed (file_id still set, but no
// record any more) is found nowhere.
uint32_t record_identity(const StorageFile* record) {
    // The value is only compared with file_id, never turned back into a pointer.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
}

} // namespace

StorageStatus storage_data_status(StorageData* storage) {
    return static_cast<StorageStatus>(storage->status);
}

const char* storage_data_status_text(StorageData* storage) {
    const unsigned status = storage->status;
    // A status beyond the table's end, such as a value outside the enum stored in the uint8_t
    // field, gives "unknown".
    return status < std::size(kStatusTexts) ? kStatusTexts[status] : "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    // Seconds since start-up: this image has no calendar clock running.
    storage->timestamp = kovi_get_tick() / 1000;
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* record = storage_get_file(file, storage);
    // Only valid for a handle that has already been pushed; a missing record fails the check.
    kovi_check(record != nullptr);
    record->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* record = storage_get_file(file, storage);
    kovi_check(record != nullptr);
    return record->file_data;
}

void storage_push_storage_file(File* file, KoviString* path, StorageData* storage) {
    // Zero-filled, so file_data is null until the backend stores its per-handle object.
    auto* record = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    record->file = file;
    // The path is copied, so the caller's string, the service's reused alias buffer, may change
    // afterwards.
    record->path = kovi_string_alloc_set_str(kovi_string_get_cstr(path));
    // Pushed at the head, so the newest handle comes first.
    record->next = storage->files.head;
    storage->files.head = record;
    // Written last; from this point storage_get_file finds this handle.
    file->file_id = record_identity(record);
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // Walking the link pointers lets the same assignment unlink the head or an inner record.
    for (StorageFile** link = &storage->files.head; *link != nullptr; link = &(*link)->next) {
        StorageFile* record = *link;
        // Both must match: a File whose stale file_id outlived a close, or a reused File address
        // with a different record, is left alone.
        if (record->file == file && record_identity(record) == file->file_id) {
            *link = record->next;
            kovi_string_free(record->path);
            free(record);
            return true;
        }
    }
    return false;
}

StorageFile* storage_get_file(const File* file, StorageData* storage) {
    for (StorageFile* record = storage->files.head; record != nullptr; record = record->next) {
        if (record->file == file && record_identity(record) == file->file_id) {
            return record;
        }
    }
    return nullptr;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_get_file(file, storage) != nullptr;
}

// Files and directories count alike, so a path open as either blocks another open of it and a
// remove.
bool storage_path_already_open(KoviString* path, StorageData* storage) {
    for (StorageFile* record = storage->files.head; record != nullptr; record = record->next) {
        if (kovi_string_cmp(record->path, path) == 0) {
            return true;
        }
    }
    return false;
}

StorageData* get_storage_by_file(File* file, StorageData* storages) {
    // Searches backup first, then external; the first list that holds the handle wins.
    for (int type = ST_BKP; type < ST_MAX; ++type) {
        if (storage_has_file(file, &storages[type])) {
            return &storages[type];
        }
    }
    return nullptr;
}
