/* FAT12/FAT16/FAT32 and exFAT file system: the application interface.
 *
 * Paths are UTF-8 and start with an optional drive prefix "N:" (no prefix means drive 0). Names are
 * matched without regard to letter case and stored as given. There is no current directory, so "."
 * and ".." are not valid names. */
#ifndef FF_DEFINED
#define FF_DEFINED 80286

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR; /* UTF-8 */
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

#define _T(x) x
#define _TEXT(x) x

/* Logical drive to partition mapping: partition pt (1..4) of physical drive pd. */
typedef struct {
    BYTE pd; /* Physical drive number */
    BYTE pt; /* Partition: 0 = whole drive (or first partition found), 1..4 = that MBR entry */
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

/* A mounted volume. */
typedef struct {
    BYTE fs_type;        /* FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT, 0 = not mounted */
    BYTE pdrv;           /* Physical drive */
    BYTE ldrv;           /* Logical drive */
    BYTE n_fats;         /* Number of FATs (1 or 2) */
    BYTE wflag;          /* win[] holds unwritten changes */
    BYTE fsi_flag;       /* FAT32 information sector: bit 0 needs writing, bit 7 disabled */
    WORD id;             /* Mount generation, invalidates objects of an earlier mount */
    WORD n_rootdir;      /* Root directory entries (FAT12/16) */
    WORD csize;          /* Sectors per cluster */
    DWORD last_clst;     /* Last allocated cluster (allocation hint) */
    DWORD free_clst;     /* Free clusters, 0xFFFFFFFF when unknown */
    DWORD n_fatent;      /* Clusters + 2 */
    DWORD fsize;         /* Sectors per FAT */
    LBA_t volbase;       /* First sector of the volume */
    LBA_t fatbase;       /* First sector of the FAT */
    LBA_t dirbase;       /* Root directory: sector (FAT12/16) or cluster (FAT32, exFAT) */
    LBA_t database;      /* First sector of cluster 2 */
    LBA_t bitbase;       /* exFAT allocation bitmap sector */
    LBA_t winsect;       /* Sector held in win[] */
    BYTE win[FF_MAX_SS]; /* Sector window for directories, FAT and bitmap */
    WCHAR lfnbuf[FF_MAX_LFN + 1]; /* Name being looked up or created (UTF-16) */
    BYTE dirbuf[19 * 32];         /* exFAT directory entry set being read or written */
} FATFS;

/* What an open file or directory refers to. */
typedef struct {
    FATFS* fs;       /* Volume, null when closed */
    WORD id;         /* Volume mount generation */
    BYTE attr;       /* Attributes */
    BYTE stat;       /* exFAT chain: 0 none, 2 contiguous (no FAT chain), 3 FAT chain */
    DWORD sclust;    /* First cluster, 0 when none */
    FSIZE_t objsize; /* Size (directories on exFAT: allocated size) */
    DWORD n_cont;    /* exFAT: clusters of the contiguous part */
    DWORD n_frag;    /* exFAT: reserved */
    DWORD c_scl;     /* exFAT: first cluster of the containing directory */
    DWORD c_size;    /* exFAT: size of the containing directory (bits 8..) and its chain state (bits
                        0..7) */
    DWORD c_ofs;     /* exFAT: offset of the entry in the containing directory */
} FFOBJID;

/* An open file. */
typedef struct {
    FFOBJID obj;
    BYTE flag;      /* Open mode and state */
    BYTE err;       /* Abort code of an earlier failure */
    FSIZE_t fptr;   /* Read/write position */
    FSIZE_t valid;  /* exFAT: bytes written to the disk (beyond them the file reads as zeros) */
    DWORD clust;    /* Cluster of fptr (the one before it at a cluster boundary) */
    LBA_t sect;     /* Sector held in buf[] */
    LBA_t dir_sect; /* FAT12/16/32: sector of the directory entry */
    UINT dir_ofs;   /* FAT12/16/32: byte offset of the directory entry in dir_sect */
    BYTE buf[FF_MAX_SS];
} FIL;

/* An open directory. */
typedef struct {
    FFOBJID obj;
    DWORD dptr;    /* Read position (byte offset in the directory) */
    DWORD clust;   /* Cluster of dptr */
    LBA_t sect;    /* Sector of dptr, 0 at the end */
    BYTE* dir;     /* The entry at dptr inside the volume's window */
    BYTE fn[12];   /* Short name being looked up or created, with its name status */
    DWORD blk_ofs; /* Offset of the first entry of the current entry set */
} DIR;

/* Information about a file or directory. */
typedef struct {
    FSIZE_t fsize;                 /* Size */
    WORD fdate;                    /* Modification date */
    WORD ftime;                    /* Modification time */
    BYTE fattrib;                  /* Attributes (AM_*) */
    TCHAR altname[FF_SFN_BUF + 1]; /* Short name (FAT12/16/32) */
    TCHAR fname[FF_LFN_BUF + 1];   /* Name; empty at the end of a directory */
} FILINFO;

/* Format options of f_mkfs. */
typedef struct {
    BYTE fmt;      /* FM_FAT, FM_FAT32, FM_EXFAT (combined) or FM_ANY, optionally with FM_SFD */
    BYTE n_fat;    /* Number of FATs, 1 or 2 (0: 1) */
    UINT align;    /* Data area alignment in sectors (0: the drive's block size) */
    UINT n_root;   /* FAT12/16 root directory entries (0: 512) */
    DWORD au_size; /* Cluster size in bytes (0: chosen from the volume size) */
} MKFS_PARM;

/* Results of the file functions. */
typedef enum {
    FR_OK = 0,              /* Succeeded */
    FR_DISK_ERR,            /* A hard error in the disk layer */
    FR_INT_ERR,             /* Assertion failed (inconsistent volume content) */
    FR_NOT_READY,           /* The physical drive does not work */
    FR_NO_FILE,             /* Could not find the file */
    FR_NO_PATH,             /* Could not find the path */
    FR_INVALID_NAME,        /* The path name format is invalid */
    FR_DENIED,              /* Access denied or directory full */
    FR_EXIST,               /* Access denied: the object exists */
    FR_INVALID_OBJECT,      /* The file or directory object is invalid */
    FR_WRITE_PROTECTED,     /* The physical drive is write protected */
    FR_INVALID_DRIVE,       /* The logical drive number is invalid */
    FR_NOT_ENABLED,         /* The volume has no work area */
    FR_NO_FILESYSTEM,       /* No valid FAT or exFAT volume */
    FR_MKFS_ABORTED,        /* f_mkfs gave up */
    FR_TIMEOUT,             /* Could not get access to the volume in time */
    FR_LOCKED,              /* Refused by the file sharing policy */
    FR_NOT_ENOUGH_CORE,     /* Working buffer could not be allocated */
    FR_TOO_MANY_OPEN_FILES, /* Too many open files */
    FR_INVALID_PARAMETER    /* Given parameter is invalid */
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

/* Open mode flags of f_open. */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* Format options of f_mkfs. */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* File system types (FATFS.fs_type). */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* File attributes. */
#define AM_RDO 0x01 /* Read only */
#define AM_HID 0x02 /* Hidden */
#define AM_SYS 0x04 /* System */
#define AM_DIR 0x10 /* Directory */
#define AM_ARC 0x20 /* Archive */

#ifdef __cplusplus
}
#endif

#endif
