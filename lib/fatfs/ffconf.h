/* Build configuration of the file system library.
 *
 * The storage service runs two volumes (the two primary partitions of the SD card) on one physical
 * drive, formats and partitions the card itself, names its volumes and asks for free space. Both
 * volumes are exFAT, so sizes and positions are 64-bit. Long names are handed over in UTF-8. Every
 * call comes from the storage thread, so the library has no locking of its own. The device has no
 * real-time clock: everything written carries one fixed time stamp. */
#ifndef FFCONF_DEF
#define FFCONF_DEF 80286

#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_FIND 0
#define FF_USE_MKFS 1
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_LABEL 1
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0

/* Long file names up to 255 characters, UTF-8 at the API. */
#define FF_USE_LFN 3
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

/* Two logical drives on the partitions of the physical drives (see VolToPart). */
#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1

#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

#define FF_FS_TINY 0
#define FF_FS_EXFAT 1

/* No real-time clock: 2024-02-23 00:00:00 for everything written. */
#define FF_FS_NORTC 1
#define FF_NORTC_MON 2
#define FF_NORTC_MDAY 23
#define FF_NORTC_YEAR 2024
#define FF_FS_NOFSINFO 0

#define FF_FS_LOCK 0
#define FF_FS_REENTRANT 0

#endif
