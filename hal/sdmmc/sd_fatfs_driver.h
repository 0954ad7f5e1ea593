/* The SD card's disk driver for the file system and its registration. */
#ifndef SD_FATFS_DRIVER_H
#define SD_FATFS_DRIVER_H

#include "fatfs_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The five disk functions on the card of the SD host; the logical unit is ignored. */
extern const FatfsDiskDriver sd_fatfs_driver;

/* Registers sd_fatfs_driver as the next free drive and writes its path ("0:/", "1:/"). */
void fatfs_init(char* path, uint8_t logical_unit_number);

#ifdef __cplusplus
}
#endif

#endif
