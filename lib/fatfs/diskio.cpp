// Physical drive routing: every disk_* call goes to the driver registered for that drive.

#include "fatfs_driver.h"

#include <array>
#include <cstddef>

namespace {

// A null driver marks a free slot. lun is passed on every driver call, and initialised is set once
// the driver's own initialisation has succeeded.
struct DriveSlot {
    const FatfsDiskDriver* driver;
    BYTE lun;
    bool initialised;
};

// The index into this array is the physical drive number the file system passes.
std::array<DriveSlot, FATFS_MAX_DRIVERS> drives{};

DriveSlot* slot_of(BYTE pdrv) {
    // A drive out of range or free gives null; callers then answer STA_NOINIT or RES_PARERR.
    if (pdrv >= drives.size() || drives[pdrv].driver == nullptr) {
        return nullptr;
    }
    return &drives[pdrv];
}

} // namespace

extern "C" uint8_t fatfs_link_driver(const FatfsDiskDriver* driver, char* path, uint8_t lun) {
    // Takes the first free slot and writes its path into the caller's buffer of at least four
    // characters: slot 1 gives "1:/". The answer is 1 when every slot is taken.
    for (std::size_t pdrv = 0; pdrv < drives.size(); pdrv++) {
        if (drives[pdrv].driver == nullptr) {
            drives[pdrv] = DriveSlot{driver, lun, false};
            path[0] = static_cast<char>('0' + pdrv);
            path[1] = ':';
            path[2] = '/';
            path[3] = '\0';
            return 0;
        }
    }
    return 1;
}

extern "C" uint8_t fatfs_unlink_driver(const char* path) {
    // Only the first character is read as the drive number; a digit beyond the slot count is
    // rejected by slot_of.
    if (path == nullptr || path[0] < '0' || path[1] != ':') {
        return 1;
    }
    DriveSlot* slot = slot_of(static_cast<BYTE>(path[0] - '0'));
    if (slot == nullptr) {
        return 1;
    }
    *slot = DriveSlot{};
    return 0;
}

extern "C" uint8_t fatfs_attached_drivers(void) {
    uint8_t count = 0;
    for (const DriveSlot& slot : drives) {
        count += slot.driver != nullptr ? 1 : 0;
    }
    return count;
}

extern "C" DSTATUS disk_status(BYTE pdrv) {
    DriveSlot* slot = slot_of(pdrv);
    return slot != nullptr ? slot->driver->disk_status(slot->lun) : STA_NOINIT;
}

// A driver's own initialisation runs once; afterwards the drive's state is its status.
extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    DriveSlot* slot = slot_of(pdrv);
    if (slot == nullptr) {
        return STA_NOINIT;
    }
    if (slot->initialised) {
        return slot->driver->disk_status(slot->lun);
    }
    DSTATUS status = slot->driver->disk_initialize(slot->lun);
    // The slot is marked only when STA_NOINIT is clear, so a failed initialisation is tried again
    // on the next call.
    slot->initialised = (status & STA_NOINIT) == 0;
    return status;
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    DriveSlot* slot = slot_of(pdrv);
    return slot != nullptr ? slot->driver->disk_read(slot->lun, buff, sector, count) : RES_PARERR;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    DriveSlot* slot = slot_of(pdrv);
    return slot != nullptr ? slot->driver->disk_write(slot->lun, buff, sector, count) : RES_PARERR;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    DriveSlot* slot = slot_of(pdrv);
    return slot != nullptr ? slot->driver->disk_ioctl(slot->lun, cmd, buff) : RES_PARERR;
}
