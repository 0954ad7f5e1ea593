/* Disk driver table: the block devices the file system reaches through disk_status(),
 * disk_initialize(), disk_read(), disk_write() and disk_ioctl().
 *
 * Each registered driver becomes the next free physical drive; its drive path ("0:/", "1:/") is
 * written for the caller. A driver is handed the logical unit it was registered with. */
#ifndef FATFS_DRIVER_H
#define FATFS_DRIVER_H

#include "diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FATFS_MAX_DRIVERS 2

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} FatfsDiskDriver;

/* Registers driver for logical unit lun as the first free physical drive and writes the drive
 * path ("N:/", 4 characters with the terminator) into path. Answers 0, or 1 when all
 * FATFS_MAX_DRIVERS drives are taken. */
uint8_t fatfs_link_driver(const FatfsDiskDriver* driver, char* path, uint8_t lun);

/* Removes the driver registered under the drive path; answers 0, or 1 when none is. */
uint8_t fatfs_unlink_driver(const char* path);

/* Number of registered drivers. */
uint8_t fatfs_attached_drivers(void);

#ifdef __cplusplus
}
#endif

#endif
