// The disk driver through which the file system reaches the SD card, and its registration. The
// storage service brings the card up itself, so initialising the drive here only reports success;
// the logical unit is ignored because both volumes live on the one card.

#include "sd_fatfs_driver.h"

#include "disk_geometry.h"
#include "sdmmc.h"

namespace {

// Long enough for the slowest card to finish programming a large multi-block write.
constexpr uint32_t kTransferTimeoutMs = 10000;

DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return kovi_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT driver_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return kovi_hal_sdmmc_read_blocks(
               buff, static_cast<uint32_t>(sector), count, kTransferTimeoutMs
           )
               ? RES_OK
               : RES_ERROR;
}

DRESULT driver_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return kovi_hal_sdmmc_write_blocks(
               buff, static_cast<uint32_t>(sector), count, kTransferTimeoutMs
           )
               ? RES_OK
               : RES_ERROR;
}

// Every write has reached the card when its transfer returns, so a sync succeeds at once. The
// erase block is given as 512 sectors, so formatted data areas start on 256 KiB boundaries.
DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    if (!kovi_hal_sd_alive()) {
        return RES_NOTRDY;
    }
    KoviHalSdInfo info;
    kovi_hal_sdmmc_get_card_info(&info);
    const DiskGeometry geometry = {
        info.logical_block_count,
        static_cast<WORD>(info.logical_block_size),
        info.logical_block_size,
    };
    return disk_geometry_ioctl(geometry, cmd, buff);
}

} // namespace

extern "C" const FatfsDiskDriver sd_fatfs_driver = {
    driver_initialize,
    driver_status,
    driver_read,
    driver_write,
    driver_ioctl,
};

extern "C" void fatfs_init(char* path, uint8_t logical_unit_number) {
    fatfs_link_driver(&sd_fatfs_driver, path, logical_unit_number);
}
