// The file-system driver: each LVGL file or directory is a storage handle. Files are opened only
// if they exist, also for writing: an image or font path that is wrong must not leave an empty
// file behind.
#include "lv_storage_driver.h"

#include "core/check.h"
#include "core/record.h"
#include "storage.h"

#include <algorithm>

namespace {

// Each callback calls this first. A driver reached before lv_storage_driver_init has put the
// storage record in user_data stops at the check instead of using a null storage.
Storage* storage_of(lv_fs_drv_t* drv) {
    kovi_check(drv != nullptr && drv->user_data != nullptr);
    return static_cast<Storage*>(drv->user_data);
}

// The handle is whatever open or dir_open returned. A failed open returned null, and passing that
// back stops at the check.
File* file_of(void* handle) {
    kovi_check(handle != nullptr);
    return static_cast<File*>(handle);
}

// LVGL learns only success or failure, so every storage failure becomes LV_FS_RES_HW_ERR.
lv_fs_res_t lv_storage_fs_convert_res(bool success) {
    return success ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

// A short read or write is normal; one the storage reports as failed is not.
lv_fs_res_t transfer_result(File* file) {
    return lv_storage_fs_convert_res(storage_file_get_error(file) == FSE_OK);
}

// Frees the handle of a failed open: the storage keeps a failed handle marked open.
void* opened_or_null(File* file, bool opened) {
    if (opened) {
        return file;
    }
    storage_file_free(file);
    return nullptr;
}

} // namespace

// A cache_size of 0 means LVGL keeps no read cache of its own. user_data stays null until
// lv_storage_driver_init fills it.
lv_fs_drv_t lv_storage_fs_driver = {
    .letter = 'C',
    .cache_size = 0,
    .ready_cb = nullptr,
    .open_cb = lv_storage_fs_open,
    .close_cb = lv_storage_fs_close,
    .read_cb = lv_storage_fs_read,
    .write_cb = lv_storage_fs_write,
    .seek_cb = lv_storage_fs_seek,
    .tell_cb = lv_storage_fs_tell,
    .dir_open_cb = lv_storage_fs_dir_open,
    .dir_read_cb = lv_storage_fs_dir_read,
    .dir_close_cb = lv_storage_fs_dir_close,
    .user_data = nullptr,
};

void lv_storage_driver_init(void) {
    // The record must be in user_data before the driver is registered, because every callback
    // reached after registration checks for it.
    lv_storage_fs_driver.user_data = kovi_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Only read-only mode opens for reading; write and read-write both open read-write.
    // FSOM_OPEN_EXISTING makes a missing path fail in every mode.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    return opened_or_null(file, storage_file_open(file, path, access, FSOM_OPEN_EXISTING));
}

lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)storage_of(drv);
    File* file = file_of(file_p);
    // The handle is freed even when close fails, so a failed close leaks nothing; only the outcome
    // of the close is reported.
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    return lv_storage_fs_convert_res(closed);
}

lv_fs_res_t
lv_storage_fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)storage_of(drv);
    File* file = file_of(file_p);
    *br = static_cast<uint32_t>(storage_file_read(file, buf, btr));
    return transfer_result(file);
}

lv_fs_res_t
lv_storage_fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)storage_of(drv);
    File* file = file_of(file_p);
    *bw = static_cast<uint32_t>(storage_file_write(file, buf, btw));
    return transfer_result(file);
}

lv_fs_res_t
lv_storage_fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)storage_of(drv);
    File* file = file_of(file_p);
    // Whence is turned here into a position from the start. With size 100, SEEK_END with pos 10
    // gives 90 and pos 200 gives 0; SEEK_CUR at 50 with pos 20 gives 70.
    const uint64_t current = storage_file_tell(file);
    const uint64_t size = storage_file_size(file);
    uint64_t target = 0;
    switch (whence) {
    case LV_FS_SEEK_SET:
        target = pos;
        break;
    case LV_FS_SEEK_CUR:
        target = current + pos;
        break;
    case LV_FS_SEEK_END:
        target = pos <= size ? size - pos : 0;
        break;
    }
    // A target beyond 32 bits is clamped to UINT32_MAX, the largest value the 32-bit offset can
    // hold.
    const auto offset = static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX));
    return lv_storage_fs_convert_res(storage_file_seek(file, offset, true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)storage_of(drv);
    *pos_p = static_cast<uint32_t>(storage_file_tell(file_of(file_p)));
    // Tell reports no failure here. A position beyond 32 bits is cut to its low 32 bits by the
    // cast.
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    return opened_or_null(dir, storage_dir_open(dir, path));
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)storage_of(drv);
    File* dir = file_of(rddir_p);
    kovi_check(fn != nullptr && fn_len > 0);
    // The length is passed as 16 bits, so a larger buffer is clamped: an fn_len of 70000 becomes
    // 65535.
    const auto length = static_cast<uint16_t>(std::min<uint32_t>(fn_len, UINT16_MAX));
    if (storage_dir_read(dir, nullptr, fn, length)) {
        return LV_FS_RES_OK;
    }
    // The end of the directory is an empty name, as LVGL's readers expect; errors stay errors.
    fn[0] = '\0';
    // A failure that leaves FSE_NOT_EXIST counts as the end and returns OK; any other error
    // returns LV_FS_RES_HW_ERR.
    return lv_storage_fs_convert_res(storage_file_get_error(dir) == FSE_NOT_EXIST);
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)storage_of(drv);
    File* dir = file_of(rddir_p);
    // As with files, the directory handle is freed whatever the close returns.
    const bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return lv_storage_fs_convert_res(closed);
}
