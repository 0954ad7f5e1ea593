/*
 * Answers the file system's generic disk_ioctl() commands from one DiskGeometry, writing each
 * value into buff as the type that command expects.
 */
#include "disk_geometry.h"

DRESULT disk_geometry_ioctl(const DiskGeometry& geometry, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = geometry.sector_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = geometry.sector_size;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = geometry.erase_block_sectors;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}
