/*
 * Backs the external storage with a FAT file system on the SD card, and exposes it to the storage
 * service through one table of callbacks that storage_ext_init installs together with per-volume
 * state. Each callback receives the StorageData as an untyped context. From it the callback
 * reaches the FATFS object and the drive prefix, and for open handles the FIL or DIR object kept
 * on the File. Handle operations record both the raw result and its translated error on the File,
 * while path operations return the translated error directly. storage_ext_init must run before any
 * callback is used.
 */
#include "storage_ext.h"

#include "sdmmc.h"

#include "core/check.h"
#include "core/log.h"

#include "diskio.h"
#include "ff.h"
#include "sd_fatfs_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

constexpr const char* kTag = "StorageExt";
// Written as the volume label after every format.
constexpr const char* kVolumeLabel = "Vantrel SD";
// Formatting and partitioning borrow a small work area for each call: slower, but the peak
// memory stays one sector.
constexpr UINT kWorkAreaSize = 512;
// Sector size assumed in every byte and KiB figure derived from cluster counts.
constexpr uint32_t kSectorSize = 512;

// Per-volume state behind StorageData::data, allocated once by storage_ext_init.
struct SDData {
    FATFS* fs;
    char path[4]; // "0:/" or "1:/"
};

SDData* sd_data(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

StorageData* storage_of(void* ctx) {
    return static_cast<StorageData*>(ctx);
}

// Every handle operation records the raw result and its translation on the handle.
bool record_result(File* file, FRESULT result) {
    // Returns true only when the translated error is FSE_OK, so callers can return it directly.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// The FIL attached by storage_ext_file_open; it is meaningful only between open and close.
FIL* file_object(void* ctx, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage_of(ctx)));
}

DIR* dir_object(void* ctx, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage_of(ctx)));
}

// Only the size and the directory bit are carried over; other attributes and timestamps are
// dropped.
void fill_file_info(const FILINFO& entry, FileInfo* fileinfo) {
    fileinfo->size = entry.fsize;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// A work area that lives exactly as long as one format or partitioning step.
class WorkArea {
  public:
    WorkArea() : buffer_(malloc(kWorkAreaSize)) {}
    // Released on scope exit, so every early return from a formatting step still frees the buffer.
    ~WorkArea() { free(buffer_); }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    void* get() const { return buffer_; }

  private:
    void* buffer_;
};

FRESULT make_file_system(const char* drive_path, BYTE format) {
    WorkArea work;
    // The first field picks the file-system type; the zeros leave the other parameters to the file
    // system's defaults.
    const MKFS_PARM options = {format, 0, 0, 0, 0};
    return f_mkfs(drive_path, &options, work.get(), kWorkAreaSize);
}

// ---- file operations ----

bool storage_ext_file_open(
    void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    // The object is attached to the handle before opening, so close can release it even when the
    // open fails.
    auto* fil = static_cast<FIL*>(calloc(1, sizeof(FIL)));
    storage_set_storage_file_data(file, fil, storage_of(ctx));
    return record_result(file, f_open(fil, path, storage_ext_open_flags(access_mode, open_mode)));
}

bool storage_ext_file_close(void* ctx, File* file) {
    FIL* fil = file_object(ctx, file);
    // An open that failed left an unopened object behind: closing it reports the invalid object
    // and still releases it.
    const bool closed = record_result(file, f_close(fil));
    free(fil);
    storage_set_storage_file_data(file, nullptr, storage_of(ctx));
    return closed;
}

uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    // Starts at 0, so a failed read reports zero bytes; a short count with no error means the end
    // of the file was reached.
    UINT read = 0;
    record_result(file, f_read(file_object(ctx, file), buff, bytes_to_read, &read));
    return read;
}

uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    // Fewer bytes than asked with no error means the volume ran out of space.
    UINT written = 0;
    record_result(file, f_write(file_object(ctx, file), buff, bytes_to_write, &written));
    return written;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    // Relative seeks are computed from the current position; see storage_ext_seek_target.
    FIL* fil = file_object(ctx, file);
    return record_result(
        file, f_lseek(fil, storage_ext_seek_target(f_tell(fil), offset, from_start))
    );
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    // Only the translated error is cleared; internal_error_id keeps the result of the previous
    // operation.
    file->error_id = FSE_OK;
    return f_tell(file_object(ctx, file));
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    // Cuts the file at the current read/write position.
    return record_result(file, f_truncate(file_object(ctx, file)));
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(ctx, file));
}

bool storage_ext_file_sync(void* ctx, File* file) {
    return record_result(file, f_sync(file_object(ctx, file)));
}

bool storage_ext_file_eof(void* ctx, File* file) {
    FIL* fil = file_object(ctx, file);
    // Both errors are cleared because this check cannot fail; end of file means the position
    // equals the size.
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_tell(fil) == f_size(fil);
}

// ---- directory operations ----

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    // Attached before opening so that dir_close can free it after a failed open.
    auto* dir = static_cast<DIR*>(calloc(1, sizeof(DIR)));
    storage_set_storage_file_data(file, dir, storage_of(ctx));
    return record_result(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(void* ctx, File* file) {
    DIR* dir = dir_object(ctx, file);
    const bool closed = record_result(file, f_closedir(dir));
    free(dir);
    storage_set_storage_file_data(file, nullptr, storage_of(ctx));
    return closed;
}

bool storage_ext_dir_read(
    void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length
) {
    // Zero-initialised, so a failed read hands back an empty name and size 0 instead of stack
    // contents.
    FILINFO entry{};
    const FRESULT result = f_readdir(dir_object(ctx, file), &entry);
    record_result(file, result);
    if (fileinfo != nullptr) {
        fill_file_info(entry, fileinfo);
    }
    // snprintf cuts a long name to name_length - 1 characters and always terminates it.
    if (name != nullptr && name_length > 0) {
        snprintf(name, name_length, "%s", entry.fname);
    }
    if (result == FR_OK && entry.fname[0] == '\0') {
        // The file system marks the end of the directory with an empty name. A failed read also
        // leaves the name empty, but must keep its own error: it is not the end of the listing.
        file->error_id = FSE_NOT_EXIST;
    }
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    // A null entry restarts the listing from the first entry.
    return record_result(file, f_readdir(dir_object(ctx, file), nullptr));
}

// ---- common operations ----

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FILINFO entry{};
    // fileinfo is filled even on failure, from the zeroed entry: size 0 and no directory flag.
    const FRESULT result = f_stat(path, &entry);
    if (fileinfo != nullptr) {
        fill_file_info(entry, fileinfo);
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(
    void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space
) {
    // The volume is the storage's own; the path only named the storage.
    (void)fs_path;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The FATFS pointer is read only when the call succeeds.
    const FRESULT result = f_getfree(sd_data(ctx)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent counts the clusters plus two reserved entries. With csize 64 and n_fatent 1002,
        // a cluster is 32768 bytes and the total is 1000 clusters, or 32768000 bytes.
        const uint64_t cluster_bytes = uint64_t{fs->csize} * kSectorSize;
        if (total_space != nullptr) {
            *total_space = uint64_t{fs->n_fatent - 2} * cluster_bytes;
        }
        if (free_space != nullptr) {
            *free_space = uint64_t{free_clusters} * cluster_bytes;
        }
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // Case-insensitive, so "/ext/A" and "/ext/a" count as the same path.
    return strcasecmp(path1, path2) == 0;
}

// ---- storage operations ----

FS_Error storage_ext_mount_proxy(void* ctx) {
    SDData* volume = sd_data(ctx);
    // Option 1 mounts at once, so a missing or unreadable card is reported here rather than on
    // first access.
    const FRESULT result = f_mount(volume->fs, volume->path, 1);
    if (result == FR_OK) {
        storage_of(ctx)->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount_proxy(void* ctx) {
    // A null object unregisters the volume; the status changes only on success.
    const FRESULT result = f_mount(nullptr, sd_data(ctx)->path, 0);
    if (result == FR_OK) {
        storage_of(ctx)->status = StorageStatusNotReady;
    }
    return storage_ext_parse_error(result);
}

// Each stage that succeeds moves the status one step closer to a usable volume; a failure leaves
// the status at the stage reached.
FS_Error sd_format_card(StorageData* storage) {
    SDData* volume = static_cast<SDData*>(storage->data);
    // FM_ANY lets the file system choose FAT, FAT32 or exFAT from the volume size.
    FRESULT result = make_file_system(volume->path, FM_ANY);
    storage->status = StorageStatusNotAccessible;
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusNoFS;
    char label[sizeof("0:") + sizeof(kVolumeLabel) + 16];
    // The two-character drive prefix ahead of the name makes the label apply to this volume's
    // drive.
    snprintf(label, sizeof(label), "%.2s%s", volume->path, kVolumeLabel);
    result = f_setlabel(label);
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusNotMounted;
    // Mounts at once, so the new file system is usable without a separate mount request.
    result = f_mount(volume->fs, volume->path, 1);
    if (result != FR_OK) {
        return storage_ext_parse_error(result);
    }
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_ext_format(void* ctx) {
    return sd_format_card(storage_of(ctx));
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* volume = static_cast<SDData*>(storage->data);
    *info = SDInfo{};
    FRESULT result = f_getlabel(volume->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(volume->path, &free_clusters, &fs);
        if (result == FR_OK) {
            // Any type outside the four listed is reported as FST_UNKNOWN.
            switch (fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            // For example, 1000 clusters of 64 sectors are 64000 sectors, which become 62 * 512 =
            // 31744 KiB.
            info->kb_total = storage_ext_sectors_to_kb(uint64_t{fs->n_fatent - 2} * fs->csize);
            info->kb_free = storage_ext_sectors_to_kb(uint64_t{free_clusters} * fs->csize);
            info->cluster_size = fs->csize;
            info->sector_size = kSectorSize;
        }
    }
    KoviHalSdInfo card;
    // Card identity is copied whether or not the file-system queries succeeded, but the returned
    // error comes from those queries alone.
    if (kovi_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_info(void* ctx, SDInfo* sd_info) {
    return sd_card_info(storage_of(ctx), sd_info);
}

const char* storage_ext_prefix(void* ctx) {
    // The drive prefix stored by storage_ext_init, for example "0:/".
    return sd_data(ctx)->path;
}

// Dispatch table that storage_ext_init installs on each storage; every slot points at a callback
// above.
const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

} // namespace

// Missing files, missing paths and a missing file system all become FSE_NOT_EXIST. Any code not
// listed, such as a disk error, becomes FSE_INTERNAL.
FS_Error storage_ext_parse_error(int fresult) {
    switch (fresult) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

// For example, read and write access with FSOM_OPEN_ALWAYS gives FA_READ | FA_WRITE |
// FA_OPEN_ALWAYS.
uint8_t storage_ext_open_flags(uint8_t access_mode, uint8_t open_mode) {
    uint8_t flags = 0;
    if (access_mode & FSAM_READ) {
        flags |= FA_READ;
    }
    if (access_mode & FSAM_WRITE) {
        flags |= FA_WRITE;
    }
    // Each open-mode bit adds its own flags, so a combination opens with their union.
    if (open_mode & FSOM_OPEN_ALWAYS) {
        flags |= FA_OPEN_ALWAYS;
    }
    if (open_mode & FSOM_OPEN_APPEND) {
        flags |= FA_OPEN_APPEND;
    }
    if (open_mode & FSOM_CREATE_NEW) {
        flags |= FA_CREATE_NEW;
    }
    if (open_mode & FSOM_CREATE_ALWAYS) {
        flags |= FA_CREATE_ALWAYS;
    }
    return flags;
}

// The offset is unsigned, so a relative seek only moves forward: position 100 with offset 20 gives
// 120, while from_start gives 20.
uint64_t storage_ext_seek_target(uint64_t position, uint32_t offset, bool from_start) {
    return from_start ? offset : position + offset;
}

// Only whole blocks of 1024 sectors count: 3000 sectors give 2 * 512 = 1024 KiB, and the other 952
// sectors are dropped.
uint32_t storage_ext_sectors_to_kb(uint64_t sectors) {
    // 1024 sectors of 512 bytes are 512 KiB.
    return static_cast<uint32_t>((sectors / 1024) * 512);
}

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    // Allocates the volume state and its FATFS, installs the callback table, and passes the prefix
    // buffer and unit number to fatfs_init.
    auto* volume = static_cast<SDData*>(calloc(1, sizeof(SDData)));
    volume->fs = static_cast<FATFS*>(calloc(1, sizeof(FATFS)));
    storage->data = volume;
    storage->fs_api = &fs_api;
    fatfs_init(volume->path, logical_unit_number);
}

FS_Error storage_ext_init_bsp(void) {
    // A card that fails to start is reported as not ready.
    return kovi_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t total_sectors = 0;
    // Reads the size of physical drive 0 in sectors.
    const DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &total_sectors);
    if (disk_result != RES_OK) {
        KOVI_LOG_E(kTag, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }
    // A card too small for the backup partition leaves nothing for the external one; the file
    // system refuses an empty partition rather than this code computing a negative size.
    const LBA_t external_sectors =
        total_sectors > STORAGE_EXT_BACKUP_SECTORS ? total_sectors - STORAGE_EXT_BACKUP_SECTORS : 0;
    // The backup partition comes first and the rest of the card second; the two zero entries leave
    // the last slots unused.
    const LBA_t partitions[4] = {STORAGE_EXT_BACKUP_SECTORS, external_sectors, 0, 0};
    FRESULT result;
    {
        // Scoped so that this buffer is freed before each format allocates its own.
        WorkArea work;
        result = f_fdisk(0, partitions, work.get());
    }
    if (result != FR_OK) {
        KOVI_LOG_E(kTag, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }
    // Formats both drives as exFAT in turn; the first failure ends the loop and leaves the later
    // drive unformatted.
    for (const char* drive : {"0:/", "1:/"}) {
        result = make_file_system(drive, FM_EXFAT);
        if (result != FR_OK) {
            KOVI_LOG_E(kTag, "f_mkfs \"%s\" failed: %d", drive, result);
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}
