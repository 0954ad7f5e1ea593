// The disk driver through which the file system reaches the SD card. The storage service brings
// the card up itself, so initialising the drive here only reports success; the logical unit is
// ignored because both volumes live on the one card.

#include "fatfs_driver.h"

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

DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    if (!kovi_hal_sd_alive()) {
        return RES_NOTRDY;
    }
    KoviHalSdInfo info;
    kovi_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
    case CTRL_SYNC:
        // Every write has reached the card when its transfer returns.
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
        return RES_OK;
    case GET_BLOCK_SIZE:
        // Erase block size in sectors: aligns formatted data areas to 512 sectors.
        *static_cast<DWORD*>(buff) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

} // namespace

extern "C" const FatfsDiskDriver sd_fatfs_driver = {
    driver_initialize,
    driver_status,
    driver_read,
    driver_write,
    driver_ioctl,
};
