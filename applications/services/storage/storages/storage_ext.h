#pragma once
// The SD card backend: both volumes of the card through the file system library.
//
// Card layout: one MBR with two primary partitions on physical drive 0. Partition 1 is the backup
// volume (drive "0:/", 524288 sectors when this system partitions the card), partition 2 the
// external volume (drive "1:/", the rest of the card).

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The backup partition's size when this system partitions the card: 256 MiB of 512-byte sectors.
#define STORAGE_EXT_BACKUP_SECTORS 0x80000u

/// Attaches the backend to one storage and registers the disk driver for it; the first call gets
/// drive "0:/", the second "1:/".
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);

/// Brings the card up: FSE_OK, or FSE_NOT_READY when it does not answer.
FS_Error storage_ext_init_bsp(void);

/// Partitions the whole card (backup + external) and formats both volumes as exFAT. Neither
/// volume is mounted or labelled afterwards.
FS_Error storage_ext_mk_partititons(void);

/// Translates a file system result into the service's error code.
FS_Error storage_ext_parse_error(int fresult);

/// The file system's open flags for an access mode and open mode.
uint8_t storage_ext_open_flags(uint8_t access_mode, uint8_t open_mode);

/// Where a seek lands: `offset` from the start, or `offset` past `position` (positions are 64-bit,
/// so a relative seek can pass 4 GiB).
uint64_t storage_ext_seek_target(uint64_t position, uint32_t offset, bool from_start);

/// Whole multiples of 512 KiB of `sectors` 512-byte sectors.
uint32_t storage_ext_sectors_to_kb(uint64_t sectors);

#ifdef __cplusplus
}
#endif
