/*
 * The graphics library's file-system driver over the storage service: drive 'C', and any path
 * without a drive letter, reach the storage paths unchanged ("/ext/...", "C:/ext/...").
 */
#ifndef LV_STORAGE_DRIVER_H
#define LV_STORAGE_DRIVER_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern lv_fs_drv_t lv_storage_fs_driver;

/* Opens the "storage" record for the driver and registers the driver. Called once. */
void lv_storage_driver_init(void);

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t* drv, void* file_p);
lv_fs_res_t
lv_storage_fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t
lv_storage_fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path);
lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t* drv, void* rddir_p);

#ifdef __cplusplus
}
#endif

#endif /* LV_STORAGE_DRIVER_H */
