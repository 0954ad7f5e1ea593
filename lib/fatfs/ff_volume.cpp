// Volumes: the sector window, the FAT and the exFAT allocation bitmap, cluster chains, mounting.

#include "ff_internal.h"

#include <cstring>

// Drive 0 is the first and drive 1 the second primary partition of physical drive 0.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

namespace ff {

namespace {

// One slot per logical drive, filled by f_mount; the objects belong to the caller.
FATFS* volumes[FF_VOLUMES];
// Bumped on every successful mount and stored in fs->id; validate compares an object's id against
// it, so objects opened before a remount are refused.
WORD mount_generation;

// winsect value meaning the window holds no sector, so the next move_window must read.
constexpr LBA_t kNoSector = 0xFFFFFFFF;
// Marks free_clst or last_clst as unknown; any free_clst above n_fatent - 2 makes
// count_free_clusters rescan.
constexpr DWORD kUnknownCount = 0xFFFFFFFF;
constexpr BYTE kFsInfoDirty = 0x01;
// Set at mount when FSInfo is absent or not FAT32; sync_fs writes FSInfo only when fsi_flag equals
// kFsInfoDirty exactly, so a disabled flag plus dirty never writes.
constexpr BYTE kFsInfoDisabled = 0x80;
constexpr DWORD kFsInfoLeadSignature = 0x41615252;
constexpr DWORD kFsInfoStructSignature = 0x61417272;
constexpr DWORD kFsInfoTrailSignature = 0xAA550000;
// Byte offset of the four 16-byte MBR partition entries.
constexpr UINT kMbrTable = 446;
constexpr UINT kSignature = 510;

enum class BootSector { Fat, Exfat, Other, DiskError };

// 8 gives 8 & 7 = 0 and passes; 0 is refused explicitly because 0 & (0 - 1) is also 0.
bool is_power_of_two(DWORD v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Loads the sector into the window and classifies it. A FAT boot sector needs a jump opcode, a
// sector size equal to kSectorSize, a power-of-two cluster size, a nonzero reserved count and one
// or two FATs. The sector stays in the window for mount_fat or mount_exfat to parse.
BootSector check_boot_sector(FATFS* fs, LBA_t sector) {
    if (move_window(fs, sector) != FR_OK) {
        return BootSector::DiskError;
    }
    const BYTE* b = fs->win;
    if (ld16(b + kSignature) != 0xAA55) {
        return BootSector::Other;
    }
    if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
        return BootSector::Exfat;
    }
    bool jump = b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8;
    bool bpb = ld16(b + 11) == kSectorSize && is_power_of_two(b[13]) && ld16(b + 14) != 0 &&
               (b[16] == 1 || b[16] == 2);
    return jump && bpb ? BootSector::Fat : BootSector::Other;
}

// Sector of the boot sector of the volume, or an error.
FRESULT locate_volume(FATFS* fs, BYTE partition, LBA_t* boot, BootSector* kind) {
    // Partition 0 means automatic: sector 0 is tried first as an unpartitioned volume, then every
    // MBR entry in order.
    if (partition == 0) {
        *kind = check_boot_sector(fs, 0);
        if (*kind != BootSector::Other) {
            *boot = 0;
            return *kind == BootSector::DiskError ? FR_DISK_ERR : FR_OK;
        }
    }
    if (move_window(fs, 0) != FR_OK) {
        return FR_DISK_ERR;
    }
    if (ld16(fs->win + kSignature) != 0xAA55) {
        return FR_NO_FILESYSTEM;
    }
    LBA_t starts[4];
    for (UINT i = 0; i < 4; i++) {
        const BYTE* entry = fs->win + kMbrTable + i * 16;
        // A zero type byte marks an empty slot; the start LBA is at byte 8 of the entry.
        starts[i] = entry[4] != 0 ? ld32(entry + 8) : 0;
    }
    for (UINT i = 0; i < 4; i++) {
        // With an explicit partition only that slot is looked at: partition 2 examines index 1.
        if ((partition != 0 && i != partition - 1u) || starts[i] == 0) {
            continue;
        }
        *kind = check_boot_sector(fs, starts[i]);
        if (*kind == BootSector::DiskError) {
            return FR_DISK_ERR;
        }
        if (*kind != BootSector::Other) {
            *boot = starts[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Parses the BPB still in the window. Every BPB field is read before the FSInfo check below moves
// the window, since b points into fs->win.
FRESULT mount_fat(FATFS* fs, LBA_t boot, QWORD drive_sectors) {
    const BYTE* b = fs->win;
    // A zero 16-bit field means the 32-bit field holds the value, as on FAT32.
    DWORD fat_size = ld16(b + 22) != 0 ? ld16(b + 22) : ld32(b + 36);
    DWORD total = ld16(b + 19) != 0 ? ld16(b + 19) : ld32(b + 32);
    DWORD reserved = ld16(b + 14);
    fs->n_fats = b[16];
    fs->csize = b[13];
    fs->n_rootdir = ld16(b + 17);
    if (fat_size == 0 || fs->n_rootdir % kEntriesPerSector != 0) {
        return FR_NO_FILESYSTEM;
    }
    // Widened to QWORD so a large FAT size times n_fats cannot wrap.
    QWORD system =
        reserved + static_cast<QWORD>(fat_size) * fs->n_fats + fs->n_rootdir / kEntriesPerSector;
    // The data area must be nonempty and the volume must end within 32-bit sector numbers.
    if (total <= system || boot + static_cast<QWORD>(total) > 0xFFFFFFFFull) {
        return FR_NO_FILESYSTEM;
    }
    if (drive_sectors != 0 && boot + static_cast<QWORD>(total) > drive_sectors) {
        return FR_NO_FILESYSTEM;
    }
    // 1000000 total sectors, a 2000-sector system area and csize 8 give 124750 clusters.
    DWORD clusters = static_cast<DWORD>((total - system) / fs->csize);
    if (clusters == 0 || clusters > kMaxFat32Clusters) {
        return FR_NO_FILESYSTEM;
    }
    // The FAT type follows from the cluster count alone.
    BYTE type = clusters <= kMaxFat12Clusters   ? FS_FAT12
                : clusters <= kMaxFat16Clusters ? FS_FAT16
                                                : FS_FAT32;
    // Entries 0 and 1 are reserved, so valid clusters run from 2 to n_fatent - 1.
    fs->n_fatent = clusters + 2;
    fs->volbase = boot;
    fs->fatbase = boot + reserved;
    fs->fsize = fat_size;
    fs->database = static_cast<LBA_t>(boot + system);
    QWORD fat_bytes;
    if (type == FS_FAT32) {
        // FAT32 needs version 0 and no fixed root area; its root is a cluster chain starting at
        // the cluster read next.
        if (ld16(b + 42) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld32(b + 44);
        if (!is_valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        fat_bytes = static_cast<QWORD>(fs->n_fatent) * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fat_size * fs->n_fats;
        // FAT12 takes 1.5 bytes per entry, rounded up: 4001 entries need (12003 + 1) / 2 = 6002
        // bytes.
        fat_bytes = type == FS_FAT16 ? fs->n_fatent * 2ull : (fs->n_fatent * 3ull + 1) / 2;
    }
    // Ceiling division: each FAT must hold one entry per cluster plus the two reserved ones.
    if (fat_size < (fat_bytes + kSectorSize - 1) / kSectorSize) {
        return FR_NO_FILESYSTEM;
    }
    fs->fsi_flag = kFsInfoDisabled;
    // FSInfo is used only at sector 1 with all three signatures matching; otherwise fsi_flag stays
    // disabled and the free count is computed later.
    if (type == FS_FAT32 && ld16(b + 48) == 1 && reserved > 1 &&
        move_window(fs, boot + 1) == FR_OK && ld32(fs->win) == kFsInfoLeadSignature &&
        ld32(fs->win + 484) == kFsInfoStructSignature &&
        ld32(fs->win + 508) == kFsInfoTrailSignature) {
        fs->fsi_flag = 0;
        DWORD free_count = ld32(fs->win + 488);
        DWORD next_free = ld32(fs->win + 492);
        // Hints out of range are ignored and stay unknown.
        if (free_count <= clusters) {
            fs->free_clst = free_count;
        }
        if (is_valid_cluster(fs, next_free)) {
            fs->last_clst = next_free;
        }
    }
    // Set last, so every failure above leaves fs_type at 0, the unmounted state.
    fs->fs_type = type;
    return FR_OK;
}

// Walks the root directory to its end marker looking for the allocation bitmap entry; entries with
// bit 0 of byte 1 set are skipped.
FRESULT find_exfat_bitmap(FATFS* fs) {
    DIR dir;
    open_root(&dir, fs);
    FRESULT res = dir_sdi(&dir, 0);
    while (res == FR_OK) {
        res = move_window(fs, dir.sect);
        if (res != FR_OK) {
            return res;
        }
        const BYTE* entry = dir.dir;
        if (entry[0] == 0) {
            break;
        }
        if (entry[0] == kExBitmap && (entry[1] & 1) == 0) {
            DWORD start = ld32(entry + 20);
            QWORD length = ld64(entry + 24);
            // One bit per cluster: 100000 clusters need 12500 bytes.
            QWORD needed = (fs->n_fatent - 2 + 7ull) / 8;
            QWORD clusters = (needed + cluster_bytes(fs) - 1) / cluster_bytes(fs);
            // The whole bitmap must lie inside the cluster heap.
            if (length < needed || !is_valid_cluster(fs, start) ||
                start + clusters > fs->n_fatent) {
                return FR_NO_FILESYSTEM;
            }
            fs->bitbase = cluster_to_sector(fs, start);
            return FR_OK;
        }
        res = dir_next(&dir, false);
    }
    // Reaching the end without a bitmap means no usable filesystem unless a read failed.
    return res == FR_DISK_ERR ? FR_DISK_ERR : FR_NO_FILESYSTEM;
}

FRESULT mount_exfat(FATFS* fs, LBA_t boot, QWORD drive_sectors) {
    const BYTE* b = fs->win;
    // Bytes 11 to 63 of an exFAT boot sector must all be zero.
    for (UINT i = 11; i < 64; i++) {
        if (b[i] != 0) {
            return FR_NO_FILESYSTEM;
        }
    }
    QWORD length = ld64(b + 72);
    DWORD fat_offset = ld32(b + 80);
    DWORD fat_length = ld32(b + 84);
    DWORD heap_offset = ld32(b + 88);
    DWORD clusters = ld32(b + 92);
    DWORD root = ld32(b + 96);
    BYTE cluster_shift = b[109];
    fs->n_fats = b[110];
    // Requires major version 1, a sector shift of 9 (2^9 = 512-byte sectors), a cluster shift of
    // at most 15 and one or two FATs.
    if ((ld16(b + 104) >> 8) != 1 || b[108] != 9 || cluster_shift > 15 ||
        (fs->n_fats != 1 && fs->n_fats != 2)) {
        return FR_NO_FILESYSTEM;
    }
    // A shift of 6 gives 64 sectors per cluster.
    fs->csize = static_cast<WORD>(1u << cluster_shift);
    if (boot + length > 0xFFFFFFFFull || (drive_sectors != 0 && boot + length > drive_sectors)) {
        return FR_NO_FILESYSTEM;
    }
    // The FATs must start at sector 24 or later and end before the heap, which must start inside
    // the volume.
    if (fat_offset < 24 || fat_length == 0 ||
        fat_offset + static_cast<QWORD>(fat_length) * fs->n_fats > heap_offset ||
        heap_offset >= length) {
        return FR_NO_FILESYSTEM;
    }
    // The heap must hold all clusters, and the FAT must have clusters + 2 four-byte entries,
    // kSectorSize / 4 per sector.
    if (clusters == 0 || clusters > kMaxExfatClusters ||
        clusters > (length - heap_offset) / fs->csize ||
        static_cast<QWORD>(fat_length) * (kSectorSize / 4) < clusters + 2ull) {
        return FR_NO_FILESYSTEM;
    }
    // Bit 0 of the volume flags selects the second FAT, so fatbase points at it; sync_window never
    // mirrors exFAT FATs.
    bool second_fat_active = fs->n_fats == 2 && (ld16(b + 106) & 1) != 0;
    fs->n_fatent = clusters + 2;
    fs->volbase = boot;
    fs->fatbase = boot + fat_offset + (second_fat_active ? fat_length : 0);
    fs->fsize = fat_length;
    fs->database = boot + heap_offset;
    fs->dirbase = root;
    fs->fsi_flag = kFsInfoDisabled;
    if (!is_valid_cluster(fs, root)) {
        return FR_NO_FILESYSTEM;
    }
    fs->fs_type = FS_EXFAT; // the root directory walk below needs it
    FRESULT res = find_exfat_bitmap(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
    }
    return res;
}

// Clears fs_type first, so the volume counts as unmounted until a mount step succeeds.
FRESULT mount(FATFS* fs, int vol, bool writing) {
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    fs->ldrv = static_cast<BYTE>(vol);
    DSTATUS status = disk_initialize(fs->pdrv);
    if (status & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (writing && (status & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    // Invalidates the window so a sector cached from the previous mount is never reused.
    fs->winsect = kNoSector;
    fs->wflag = 0;
    fs->free_clst = kUnknownCount;
    fs->last_clst = kUnknownCount;
    LBA_t boot = 0;
    BootSector kind = BootSector::Other;
    FRESULT res = locate_volume(fs, VolToPart[vol].pt, &boot, &kind);
    if (res != FR_OK) {
        return res;
    }
    LBA_t drive_sectors = 0;
    // The sector count is optional; 0 turns off the volume-size checks in mount_fat and
    // mount_exfat.
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &drive_sectors) != RES_OK) {
        drive_sectors = 0;
    }
    res = kind == BootSector::Exfat ? mount_exfat(fs, boot, drive_sectors)
                                    : mount_fat(fs, boot, drive_sectors);
    if (res == FR_OK) {
        fs->id = ++mount_generation;
    }
    return res;
}

// The value put_fat stores for kChainEnd; exFAT takes the full 32 bits.
DWORD fat_end_mark(const FATFS* fs) {
    switch (fs->fs_type) {
    case FS_FAT12:
        return 0xFFF;
    case FS_FAT16:
        return 0xFFFF;
    case FS_FAT32:
        return 0x0FFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

// Sets or clears the allocation bits of count clusters from clst; a bit already in the wanted state
// means the bitmap and the chains disagree.
FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD count, bool allocate) {
    // Keeps the run inside the volume: with n_fatent 100, clst 98 allows a count up to 2. A
    // mismatch midway leaves the earlier bits already changed.
    if (!is_valid_cluster(fs, clst) || count > fs->n_fatent - clst) {
        return FR_INT_ERR;
    }
    DWORD bit = clst - 2;
    for (DWORD i = 0; i < count; i++, bit++) {
        FRESULT res = move_window(fs, fs->bitbase + bit / (kSectorSize * 8));
        if (res != FR_OK) {
            return res;
        }
        BYTE& byte = fs->win[(bit / 8) % kSectorSize];
        BYTE mask = static_cast<BYTE>(1u << (bit % 8));
        if (((byte & mask) != 0) == allocate) {
            return FR_INT_ERR;
        }
        byte = static_cast<BYTE>(allocate ? byte | mask : byte & ~mask);
        fs->wflag = 1;
    }
    return FR_OK;
}

// First free cluster from start on, wrapping around; kVolumeFull when there is none.
DWORD find_free_cluster(FATFS* fs, DWORD start) {
    DWORD count = fs->n_fatent - 2;
    // An out-of-range start falls back to 2; an unknown last_clst plus 1 wraps to 0 and lands
    // here.
    DWORD clst = (start >= 2 && start < fs->n_fatent) ? start : 2;
    for (DWORD i = 0; i < count; i++, clst++) {
        if (clst >= fs->n_fatent) {
            clst = 2;
        }
        if (is_exfat(fs)) {
            DWORD bit = clst - 2;
            if (move_window(fs, fs->bitbase + bit / (kSectorSize * 8)) != FR_OK) {
                return kChainDiskError;
            }
            if ((fs->win[(bit / 8) % kSectorSize] & (1u << (bit % 8))) == 0) {
                return clst;
            }
        } else {
            DWORD value = get_fat(fs, clst);
            if (value == kChainDiskError) {
                return value;
            }
            if (value == 0) {
                return clst;
            }
        }
    }
    return kVolumeFull;
}

void note_allocation_change(FATFS* fs, int delta) {
    // Only a known count is adjusted, while the FSInfo dirty bit is set either way.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = static_cast<DWORD>(static_cast<int64_t>(fs->free_clst) + delta);
    }
    fs->fsi_flag |= kFsInfoDirty;
}

DWORD chain_error(FRESULT res) {
    return res == FR_DISK_ERR ? kChainDiskError : kChainBroken;
}

// exFAT files start as one contiguous run without FAT entries; once a run cannot go on, the run
// written so far gets its FAT chain and the file continues as an ordinary chain.
FRESULT convert_to_fat_chain(FFOBJID* obj, DWORD last) {
    // Links sclust to sclust + 1 and onward up to last; the entry of last itself is written by
    // create_chain.
    for (DWORD clst = obj->sclust; clst < last; clst++) {
        FRESULT res = put_fat(obj->fs, clst, clst + 1);
        if (res != FR_OK) {
            return res;
        }
    }
    obj->stat = kChainFat;
    return FR_OK;
}

} // namespace

// No range check: vol must come from volume_number.
FATFS* registered_volume(int vol) {
    return volumes[vol];
}

FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->wflag = 0;
    // Unsigned subtraction makes sectors below fatbase wrap to large values, so one comparison
    // checks both bounds.
    bool in_first_fat = fs->winsect - fs->fatbase < fs->fsize;
    // With two FATs a sector of the first FAT is written again fsize sectors later, keeping the
    // copy equal.
    if (in_first_fat && fs->n_fats == 2 && !is_exfat(fs) &&
        disk_write(fs->pdrv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT move_window(FATFS* fs, LBA_t sector) {
    if (sector == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->pdrv, fs->win, sector, 1) != RES_OK) {
        // The buffer may hold a partial read, so the window is marked empty.
        fs->winsect = kNoSector;
        return FR_DISK_ERR;
    }
    fs->winsect = sector;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // FSInfo is rebuilt in the window, and winsect is set to its sector so the window stays
    // consistent with disk afterwards.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == kFsInfoDirty) {
        std::memset(fs->win, 0, sizeof fs->win);
        st32(fs->win, kFsInfoLeadSignature);
        st32(fs->win + 484, kFsInfoStructSignature);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, kFsInfoTrailSignature);
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes zeros over every sector of the cluster. winsect stays kNoSector during the loop so a
// failed write leaves no false cache; on success the window holds the zeroed first sector.
FRESULT clear_cluster(FATFS* fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    LBA_t sector = cluster_to_sector(fs, clst);
    if (res != FR_OK || sector == 0) {
        return res != FR_OK ? res : FR_INT_ERR;
    }
    std::memset(fs->win, 0, sizeof fs->win);
    fs->winsect = kNoSector;
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs->pdrv, fs->win, sector + i, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    fs->winsect = sector;
    return FR_OK;
}

LBA_t cluster_to_sector(const FATFS* fs, DWORD clst) {
    // database 1000, csize 8 and cluster 5 give sector 1024; an invalid cluster gives 0, which
    // clear_cluster treats as an error.
    return is_valid_cluster(fs, clst) ? fs->database + (clst - 2) * fs->csize : 0;
}

DWORD get_fat(FATFS* fs, DWORD clst) {
    if (!is_valid_cluster(fs, clst)) {
        return kChainBroken;
    }
    DWORD value;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Entries are 1.5 bytes, and the two bytes may lie in different sectors, so the window is
        // moved for each. Cluster 3 starts at byte 4; being odd, its value is the top 12 bits of
        // bytes 4 and 5.
        DWORD offset = clst + clst / 2;
        if (move_window(fs, fs->fatbase + offset / kSectorSize) != FR_OK) {
            return kChainDiskError;
        }
        DWORD low = fs->win[offset % kSectorSize];
        offset++;
        if (move_window(fs, fs->fatbase + offset / kSectorSize) != FR_OK) {
            return kChainDiskError;
        }
        value = low | (static_cast<DWORD>(fs->win[offset % kSectorSize]) << 8);
        value = (clst & 1) ? value >> 4 : value & 0xFFF;
        // End-of-chain values collapse to kChainEnd; 0 means free.
        return value >= 0xFF8 ? kChainEnd : value;
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK) {
            return kChainDiskError;
        }
        value = ld16(fs->win + clst % (kSectorSize / 2) * 2);
        return value >= 0xFFF8 ? kChainEnd : value;
    default:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) {
            return kChainDiskError;
        }
        value = ld32(fs->win + clst % (kSectorSize / 4) * 4);
        if (fs->fs_type == FS_FAT32) {
            // The top 4 bits of a FAT32 entry are reserved and ignored.
            value &= 0x0FFFFFFF;
            return value >= 0x0FFFFFF8 ? kChainEnd : value;
        }
        return value >= 0xFFFFFFF8 ? kChainEnd : value;
    }
}

// Writes one entry, translating kChainEnd to the type's end mark. Returns FR_INT_ERR for an
// invalid cluster.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD value) {
    if (!is_valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    if (value == kChainEnd) {
        value = fat_end_mark(fs);
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD offset = clst + clst / 2;
        res = move_window(fs, fs->fatbase + offset / kSectorSize);
        if (res != FR_OK) {
            return res;
        }
        BYTE* p = fs->win + offset % kSectorSize;
        *p = static_cast<BYTE>((clst & 1) ? ((*p & 0x0F) | (value << 4)) : value);
        // Set before the window moves so the first byte's sector is flushed if the second byte is
        // in the next sector.
        fs->wflag = 1;
        offset++;
        res = move_window(fs, fs->fatbase + offset / kSectorSize);
        if (res != FR_OK) {
            return res;
        }
        p = fs->win + offset % kSectorSize;
        *p = static_cast<BYTE>((clst & 1) ? (value >> 4) : ((*p & 0xF0) | ((value >> 8) & 0x0F)));
        break;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 2));
        if (res != FR_OK) {
            return res;
        }
        st16(fs->win + clst % (kSectorSize / 2) * 2, static_cast<WORD>(value));
        break;
    default: {
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 4));
        if (res != FR_OK) {
            return res;
        }
        BYTE* p = fs->win + clst % (kSectorSize / 4) * 4;
        if (fs->fs_type == FS_FAT32) {
            // Keeps the reserved top 4 bits already on disk.
            value = (ld32(p) & 0xF0000000) | (value & 0x0FFFFFFF);
        }
        st32(p, value);
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

// A contiguous exFAT object has no FAT entries; its successor is clst + 1 until the cluster count
// implied by objsize. objsize 10000 with 4096-byte clusters gives 3 clusters, so from sclust 10,
// cluster 12 is the end.
DWORD next_cluster(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (is_exfat(fs) && obj->stat == kChainContiguous) {
        QWORD clusters = (obj->objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs);
        if (clst < obj->sclust) {
            return kChainBroken;
        }
        if (clst - obj->sclust + 1ull >= clusters) {
            return kChainEnd;
        }
        return is_valid_cluster(fs, clst + 1) ? clst + 1 : kChainBroken;
    }
    DWORD value = get_fat(fs, clst);
    if (value == kChainEnd || value == kChainDiskError) {
        return value;
    }
    return is_valid_cluster(fs, value) ? value : kChainBroken;
}

// Returns the existing successor of clst if there is one; otherwise allocates a cluster, links it
// after clst (or starts a new chain when clst is 0) and returns it, or kVolumeFull,
// kChainDiskError or kChainBroken.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (clst != 0) {
        DWORD next = next_cluster(obj, clst);
        if (next != kChainEnd) {
            return next;
        }
    }
    // A known free count of zero skips the scan.
    if (fs->free_clst == 0) {
        return kVolumeFull;
    }
    // The search starts right after clst to favour contiguity, or after the last allocation for a
    // new chain.
    DWORD fresh = find_free_cluster(fs, clst != 0 ? clst + 1 : fs->last_clst + 1);
    if (fresh == kVolumeFull || fresh == kChainDiskError) {
        return fresh;
    }
    FRESULT res = FR_OK;
    if (is_exfat(fs)) {
        res = change_bitmap(fs, fresh, 1, true);
        if (res == FR_OK && clst == 0) {
            obj->stat = kChainContiguous;
        } else if (res == FR_OK && obj->stat == kChainContiguous && fresh != clst + 1) {
            res = convert_to_fat_chain(obj, clst);
        }
        if (res == FR_OK && obj->stat == kChainFat) {
            res = put_fat(fs, fresh, kChainEnd);
            if (res == FR_OK && clst != 0) {
                res = put_fat(fs, clst, fresh);
            }
        }
    } else {
        res = put_fat(fs, fresh, kChainEnd);
        if (res == FR_OK && clst != 0) {
            res = put_fat(fs, clst, fresh);
        }
    }
    if (res != FR_OK) {
        return chain_error(res);
    }
    fs->last_clst = fresh;
    note_allocation_change(fs, -1);
    return fresh;
}

// Frees the chain from clst on; a nonzero prev becomes the new end. A contiguous exFAT object
// frees from clst to the end of its run, as sized by objsize.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD prev) {
    FATFS* fs = obj->fs;
    if (!is_valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res = FR_OK;
    if (prev != 0 && !(is_exfat(fs) && obj->stat == kChainContiguous)) {
        res = put_fat(fs, prev, kChainEnd);
        if (res != FR_OK) {
            return res;
        }
    }
    if (is_exfat(fs) && obj->stat == kChainContiguous) {
        QWORD clusters = (obj->objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs);
        if (clst < obj->sclust || clst - obj->sclust >= clusters) {
            return FR_INT_ERR;
        }
        DWORD count = static_cast<DWORD>(clusters - (clst - obj->sclust));
        res = change_bitmap(fs, clst, count, false);
        if (res != FR_OK) {
            return res;
        }
        note_allocation_change(fs, static_cast<int>(count));
    } else {
        // The guard bounds the walk to n_fatent steps, so a FAT with a cycle returns FR_INT_ERR
        // instead of looping.
        for (DWORD guard = 0;; guard++) {
            if (guard >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            DWORD next = get_fat(fs, clst);
            if (next == kChainDiskError) {
                return FR_DISK_ERR;
            }
            if (next != kChainEnd && !is_valid_cluster(fs, next)) {
                return FR_INT_ERR;
            }
            // On exFAT only the bitmap bit is cleared; the FAT entry is left as it was.
            res = is_exfat(fs) ? change_bitmap(fs, clst, 1, false) : put_fat(fs, clst, 0);
            if (res != FR_OK) {
                return res;
            }
            note_allocation_change(fs, 1);
            if (next == kChainEnd) {
                break;
            }
            clst = next;
        }
    }
    // Freeing from the head leaves the object with no chain.
    if (is_exfat(fs) && prev == 0) {
        obj->stat = kChainNone;
    }
    return FR_OK;
}

// Returns the cached count when known; otherwise counts clear bitmap bits on exFAT or zero FAT
// entries, caches the result and marks FSInfo dirty.
FRESULT count_free_clusters(FATFS* fs, DWORD* count) {
    DWORD clusters = fs->n_fatent - 2;
    if (fs->free_clst <= clusters) {
        *count = fs->free_clst;
        return FR_OK;
    }
    DWORD free_count = 0;
    if (is_exfat(fs)) {
        for (DWORD bit = 0; bit < clusters; bit += 8) {
            FRESULT res = move_window(fs, fs->bitbase + bit / (kSectorSize * 8));
            if (res != FR_OK) {
                return res;
            }
            BYTE byte = fs->win[(bit / 8) % kSectorSize];
            // The last byte may be partly used; bits at or past clusters are not counted.
            for (DWORD k = 0; k < 8 && bit + k < clusters; k++) {
                free_count += (byte >> k) & 1 ? 0 : 1;
            }
        }
    } else {
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            DWORD value = get_fat(fs, clst);
            if (value == kChainDiskError) {
                return FR_DISK_ERR;
            }
            free_count += value == 0 ? 1 : 0;
        }
    }
    fs->free_clst = free_count;
    fs->fsi_flag |= kFsInfoDirty;
    *count = free_count;
    return FR_OK;
}

// Parses a leading digit-and-colon drive prefix. Scanning stops at the first control character or
// ':'; with no colon, drive 0 is returned and the path is left alone. "1:/a" returns 1 and leaves
// "/a"; "12:a" or "x:a" return -1.
int volume_number(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p == nullptr) {
        return -1;
    }
    const TCHAR* colon = p;
    while (static_cast<unsigned char>(*colon) >= ' ' && *colon != ':') {
        colon++;
    }
    if (*colon != ':') {
        return 0;
    }
    if (colon == p + 1 && p[0] >= '0' && p[0] <= '9' && p[0] - '0' < FF_VOLUMES) {
        *path = colon + 1;
        return p[0] - '0';
    }
    return -1;
}

// A mounted volume whose disk is still initialized only has write protection checked; otherwise it
// is mounted again. *rfs is set even when that mount fails.
FRESULT find_volume(const TCHAR** path, FATFS** rfs, bool writing) {
    int vol = volume_number(path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* fs = volumes[vol];
    if (fs == nullptr) {
        return FR_NOT_ENABLED;
    }
    *rfs = fs;
    if (fs->fs_type != 0) {
        DSTATUS status = disk_status(fs->pdrv);
        if (!(status & STA_NOINIT)) {
            return writing && (status & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    return mount(fs, vol, writing);
}

// Refuses objects whose volume is unmounted, remounted since they were opened (id mismatch), or
// whose disk is no longer initialized.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id ||
        (disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    *rfs = obj->fs;
    return FR_OK;
}

} // namespace ff

using namespace ff;

// Registers fs for the drive; the previous object's fs_type is cleared so its open objects fail
// validate. A null fs just unregisters. opt 1 mounts now, through the original path so the drive
// is parsed again; any other value defers mounting to the first find_volume.
extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rest = path;
    int vol = volume_number(&rest);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    if (volumes[vol] != nullptr) {
        volumes[vol]->fs_type = 0;
    }
    volumes[vol] = fs;
    if (fs == nullptr) {
        return FR_OK;
    }
    fs->fs_type = 0;
    if (opt != 1) {
        return FR_OK;
    }
    FATFS* mounted;
    return find_volume(&path, &mounted, false);
}
