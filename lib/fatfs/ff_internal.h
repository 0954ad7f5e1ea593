// Internals shared by the units of the file system library: on-disk constants, little-endian
// field access, the sector window, cluster chains, directories and names.
#pragma once

#include "diskio.h"
#include "ff.h"

#include <cstddef>
#include <cstdint>

namespace ff {

constexpr UINT kSectorSize = 512;
constexpr UINT kEntrySize = 32;
constexpr UINT kEntriesPerSector = kSectorSize / kEntrySize;
constexpr UINT kMaxNameLength = FF_MAX_LFN;

// Largest directory sizes: FAT directories hold at most 65536 entries; exFAT directories are at
// most 256 MiB. Walking a directory never goes beyond, which also ends walks on looping chains.
constexpr DWORD kMaxDirBytes = 0x200000;
constexpr DWORD kMaxExfatDirBytes = 0x10000000;

// Cluster counts that decide the FAT type.
constexpr DWORD kMaxFat12Clusters = 4085;
constexpr DWORD kMaxFat16Clusters = 65525;
constexpr DWORD kMaxFat32Clusters = 0x0FFFFFF5;
// Kept below the special chain values used by next_cluster().
constexpr DWORD kMaxExfatClusters = 0x0FFFFFF5;

// Results of next_cluster() and create_chain() besides a valid cluster number.
constexpr DWORD kChainEnd = 0xFFFFFFFE; // the chain ends here
constexpr DWORD kChainDiskError = 0xFFFFFFFF;
constexpr DWORD kChainBroken = 1; // the chain or the request does not fit the volume
constexpr DWORD kVolumeFull = 0;  // create_chain() found no free cluster

// FAT directory entry fields.
constexpr UINT kDirName = 0;
constexpr UINT kDirAttr = 11;
constexpr UINT kDirNtRes = 12;
constexpr UINT kDirCrtTime = 14;
constexpr UINT kDirCrtDate = 16;
constexpr UINT kDirLstAccDate = 18;
constexpr UINT kDirFstClusHi = 20;
constexpr UINT kDirWrtTime = 22;
constexpr UINT kDirWrtDate = 24;
constexpr UINT kDirFstClusLo = 26;
constexpr UINT kDirFileSize = 28;
constexpr BYTE kDeletedMark = 0xE5;
constexpr BYTE kAttrVolume = 0x08;
constexpr BYTE kAttrLfn = 0x0F;
constexpr BYTE kAttrMask = 0x3F;
constexpr BYTE kLfnLast = 0x40;
constexpr BYTE kNtResLowerBody = 0x08;
constexpr BYTE kNtResLowerExt = 0x10;

// exFAT directory entry types and fields.
constexpr BYTE kExBitmap = 0x81;
constexpr BYTE kExUpcase = 0x82;
constexpr BYTE kExLabel = 0x83;
constexpr BYTE kExFile = 0x85;
constexpr BYTE kExStream = 0xC0;
constexpr BYTE kExName = 0xC1;
constexpr BYTE kExInUse = 0x80;
constexpr UINT kExSetCount = 1;
constexpr UINT kExSetSum = 2;
constexpr UINT kExAttr = 4;
constexpr UINT kExCrtTime = 8;
constexpr UINT kExModTime = 12;
constexpr UINT kExAccTime = 16;
constexpr UINT kExStreamFlags = 32 + 1;
constexpr UINT kExNameLength = 32 + 3;
constexpr UINT kExNameHash = 32 + 4;
constexpr UINT kExValidSize = 32 + 8;
constexpr UINT kExFirstCluster = 32 + 20;
constexpr UINT kExDataSize = 32 + 24;
constexpr BYTE kExAllocPossible = 0x01;
constexpr BYTE kExNoFatChain = 0x02;
constexpr UINT kExCharsPerNameEntry = 15;
constexpr UINT kExMaxSetEntries = 19;

// exFAT object chain states (FFOBJID.stat).
constexpr BYTE kChainNone = 0;
constexpr BYTE kChainContiguous = 2;
constexpr BYTE kChainFat = 3;

// FIL.flag bits beyond FA_READ and FA_WRITE.
constexpr BYTE kFileSeekEnd = 0x20;
constexpr BYTE kFileModified = 0x40;
constexpr BYTE kFileDirty = 0x80;

// DIR.fn[kNameStatus] bits: what the name being looked up or created needs.
constexpr UINT kNameStatus = 11;
constexpr BYTE kNameLossy = 0x01;     // the short name lost characters: needs a numeric tail
constexpr BYTE kNameNeedsLfn = 0x02;  // needs long name entries
constexpr BYTE kNameLast = 0x04;      // last segment of the path
constexpr BYTE kNameLowerBody = 0x08; // short name body is all lower case
constexpr BYTE kNameLowerExt = 0x10;  // short name extension is all lower case
constexpr BYTE kNameNone = 0x80;      // the path names the root directory itself

// The fixed time stamp of everything written: 2024-02-23 00:00:00, DOS format (date << 16 | time).
constexpr DWORD kTimestamp = (DWORD(FF_NORTC_YEAR - 1980) << 25) | (DWORD(FF_NORTC_MON) << 21) |
                             (DWORD(FF_NORTC_MDAY) << 16);

inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return ld16(p) | (static_cast<DWORD>(ld16(p + 2)) << 16);
}
inline QWORD ld64(const BYTE* p) {
    return ld32(p) | (static_cast<QWORD>(ld32(p + 4)) << 32);
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

inline bool is_exfat(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT;
}
inline DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * kSectorSize;
}
inline bool is_valid_cluster(const FATFS* fs, DWORD clst) {
    return clst >= 2 && clst < fs->n_fatent;
}

// Rotate-and-add checksums of the exFAT boot region, up-case table and entry sets.
inline DWORD checksum32_add(DWORD sum, BYTE byte) {
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}
inline WORD checksum16_add(WORD sum, BYTE byte) {
    return static_cast<WORD>(((sum & 1) ? 0x8000u : 0) + (sum >> 1) + byte);
}

// Unicode (ff_unicode.cpp).
WCHAR to_upper(WCHAR c);
// Decodes one path segment of UTF-8 into UTF-16; answers the number of code units or -1.
int utf8_segment_to_utf16(const char*& text, WCHAR* out, UINT capacity);
// Encodes UTF-16 as UTF-8; answers false when it does not fit into capacity bytes (with NUL).
bool utf16_to_utf8(const WCHAR* text, UINT length, char* out, UINT capacity);
WORD exfat_name_hash(const WCHAR* name, UINT length);
// Produces the compressed up-case table written by f_mkfs, one 16-bit unit per call of emit.
void generate_upcase_table(void (*emit)(WORD unit, void* context), void* context);

// Volume layer (ff_volume.cpp).
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sector);
FRESULT sync_fs(FATFS* fs);
FRESULT clear_cluster(FATFS* fs, DWORD clst);
LBA_t cluster_to_sector(const FATFS* fs, DWORD clst);
DWORD get_fat(FATFS* fs, DWORD clst);
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD value);
DWORD next_cluster(FFOBJID* obj, DWORD clst);
DWORD create_chain(FFOBJID* obj, DWORD clst);
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD prev);
FRESULT count_free_clusters(FATFS* fs, DWORD* count);
int volume_number(const TCHAR** path);
FRESULT find_volume(const TCHAR** path, FATFS** rfs, bool writing);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
FATFS* registered_volume(int vol);

// Directories (ff_dir.cpp).
FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, bool stretch);
FRESULT dir_alloc(DIR* dp, UINT count);
FRESULT dir_read(DIR* dp, WCHAR* name, UINT* length);
FRESULT dir_find(DIR* dp);
FRESULT dir_register(DIR* dp, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat);
FRESULT dir_remove(DIR* dp);
FRESULT follow_path(DIR* dp, const TCHAR* path, DWORD forbidden_dir);
void open_root(DIR* dp, FATFS* fs);
void init_object_from_entry(DIR* dp, FFOBJID* obj);
FRESULT load_object_entry(DIR* dp, const FFOBJID* obj);
FRESULT store_exfat_set(DIR* dp);
FRESULT update_exfat_entry(FFOBJID* obj);
void get_fileinfo(DIR* dp, const WCHAR* name, UINT length, FILINFO* fno);
BYTE entry_attributes(DIR* dp);
DWORD load_entry_cluster(const FATFS* fs, const BYTE* entry);
void store_entry_cluster(BYTE* entry, DWORD clst);
bool dir_is_empty(DIR* dp, FRESULT* res);
FRESULT find_label_entry(DIR* dp);

} // namespace ff
