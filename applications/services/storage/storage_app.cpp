// The storage service: start-up of the card's two volumes and the request loop.

#include "storage_processing.h"

#include "storage_posix.h"
#include "storages/storage_ext.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <cstdlib>

namespace {

constexpr const char* kTag = "Storage";
constexpr uint32_t kQueueLength = 8;
constexpr size_t kWorkingPathCapacity = 256;
// A backup volume with more cluster space than this is the main partition of an old card layout,
// not a backup partition: leave the card alone rather than write to the wrong volume.
constexpr uint64_t kBackupMaxBytes = 0x200FFFFF;

// Mounts the backup volume and checks that it is one; true when the external volume may follow.
bool storage_bring_up_backup(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    if (backup->fs_api->storage.mount(backup) != FSE_OK) {
        KOVI_LOG_E(kTag, "Backup mount failed: %s", storage_data_status_text(backup));
        return false;
    }
    uint64_t total_space = 0;
    bool read_only = false;
    if (storage_process_common_fs_info(app, "/bkp", &total_space, nullptr, &read_only) != FSE_OK) {
        KOVI_LOG_E(kTag, "Backup check failed: %s", storage_data_status_text(backup));
        backup->fs_api->storage.unmount(backup);
        return false;
    }
    if (total_space > kBackupMaxBytes) {
        KOVI_LOG_E(
            kTag,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            static_cast<unsigned long long>(total_space >> 20)
        );
        backup->fs_api->storage.unmount(backup);
        return false;
    }
    return true;
}

} // namespace

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    app->message_queue = kovi_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->pubsub = kovi_pubsub_alloc();
    app->path_aliased = kovi_string_alloc();
    app->path_storage = kovi_string_alloc();
    kovi_string_reserve(app->path_aliased, kWorkingPathCapacity);
    kovi_string_reserve(app->path_storage, kWorkingPathCapacity);

    for (StorageData& storage : app->storage) {
        storage.status = StorageStatusNotReady;
        storage.data = nullptr;
        storage.files.head = nullptr;
        storage_data_timestamp(&storage);
    }

    // This order makes the backup volume drive "0:/" and the external volume drive "1:/".
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    storage_set_read_only(&app->storage[ST_BKP], false);
    storage_set_read_only(&app->storage[ST_EXT], false);

    const FS_Error bsp_error = storage_ext_init_bsp();
    if (bsp_error != FSE_OK) {
        KOVI_LOG_E(kTag, "Storage bsp init failed: %d", bsp_error);
    } else if (storage_bring_up_backup(app)) {
        storage_set_read_only(&app->storage[ST_BKP], true);
        StorageData* external = &app->storage[ST_EXT];
        if (external->fs_api->storage.mount(external) != FSE_OK) {
            KOVI_LOG_E(kTag, "External mount failed: %s", storage_data_status_text(external));
        }
    }

    storage_posix_api_init();
    return app;
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    kovi_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    while (true) {
        if (kovi_message_queue_get(app->message_queue, &message, KoviWaitForever) == KoviStatusOk) {
            storage_process_message(app, &message);
        }
    }
}
