// The shape of a block device as the file system asks for it through disk_ioctl(): every driver
// answers the generic commands from this one description.
#pragma once

#include "diskio.h"

struct DiskGeometry {
    LBA_t sector_count;
    WORD sector_size;
    // Erase block in sectors: the file system aligns the data areas it formats to it.
    DWORD erase_block_sectors;
};

// Answers CTRL_SYNC (writes are complete when their transfer returns), GET_SECTOR_COUNT,
// GET_SECTOR_SIZE and GET_BLOCK_SIZE; anything else is RES_PARERR.
DRESULT disk_geometry_ioctl(const DiskGeometry& geometry, BYTE cmd, void* buff);
