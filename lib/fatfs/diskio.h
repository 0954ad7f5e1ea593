/* Block device interface under the file system: physical drives of 512-byte sectors. */
#ifndef DISKIO_DEF
#define DISKIO_DEF

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a physical drive (bit set). */
typedef BYTE DSTATUS;

#define STA_NOINIT 0x01  /* Drive not initialised */
#define STA_NODISK 0x02  /* No medium in the drive */
#define STA_PROTECT 0x04 /* Write protected */

/* Result of a disk function. */
typedef enum {
    RES_OK = 0, /* Successful */
    RES_ERROR,  /* Read/write error */
    RES_WRPRT,  /* Write protected */
    RES_NOTRDY, /* Not ready */
    RES_PARERR  /* Invalid parameter */
} DRESULT;

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

/* Generic commands of disk_ioctl. */
#define CTRL_SYNC 0        /* Finish pending writes */
#define GET_SECTOR_COUNT 1 /* Number of sectors on the drive (LBA_t) */
#define GET_SECTOR_SIZE 2  /* Sector size (WORD) */
#define GET_BLOCK_SIZE 3   /* Erase block size in sectors (DWORD) */
#define CTRL_TRIM 4        /* The sectors in the given range are no longer needed */

#ifdef __cplusplus
}
#endif

#endif
