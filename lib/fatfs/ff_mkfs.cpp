// Formatting (FAT12/16/32 and exFAT) and MBR partitioning. Both work with a caller-supplied work
// area of at least one sector; a larger one only saves write calls.

#include "ff_internal.h"

#include <cstring>
#include <initializer_list>

using namespace ff;

namespace {

// Formats a volume as FAT12, FAT16, FAT32 or exFAT, and writes MBR partition tables. f_mkfs checks
// the options and takes the volume's extent either from an existing MBR entry or from the space
// after a leading gap on the drive. It then picks exFAT or a FatPlan and hands off to format_exfat
// or format_fat, and last it writes or patches the MBR and syncs the drive. Every step reuses the
// caller's work area as its only sector buffer, so each sector is built there just before it is
// written, and anything built earlier is lost after the next Writer::zero. f_fdisk writes a fresh
// four-entry MBR from a size table.
constexpr UINT kMbrTable = 446;
constexpr UINT kMbrEntrySize = 16;
constexpr UINT kMbrEntries = 4;
constexpr BYTE kPartFat12 = 0x01;
constexpr BYTE kPartFat16Small = 0x04;
constexpr BYTE kPartFat16 = 0x06;
constexpr BYTE kPartExfat = 0x07;
constexpr BYTE kPartFat32 = 0x0C;
constexpr LBA_t kSmallDrive = 8192;
constexpr LBA_t kPartitionAlignment = 2048;
constexpr LBA_t kSmallDriveAlignment = 63;
constexpr DWORD kMinVolumeSectors = 128;
constexpr DWORD kExfatMinClusters = 16;
constexpr DWORD kMaxFatClusterSectors = 128;
constexpr DWORD kMaxExfatClusterSectors = 32768;
constexpr DWORD kMaxAutoFat16ClusterSectors = 64;
constexpr UINT kExfatBootRegion = 12;
constexpr UINT kExfatFatOffset = 32;
constexpr DWORD kExfatSerialSeed = kTimestamp;

// Rounds up to a multiple of align, with 0 or 1 meaning no rounding; for example align_up(70, 64)
// gives (70 + 63) / 64 * 64 = 128.
LBA_t align_up(LBA_t value, DWORD align) {
    return align <= 1 ? value : (value + align - 1) / align * align;
}

bool is_power_of_two(DWORD v) {
    // Zero is excluded explicitly because 0 & (0 - 1) is also 0.
    return v != 0 && (v & (v - 1)) == 0;
}

// Partitions start on 1 MiB boundaries except on tiny drives, where that would waste most of it.
LBA_t first_partition_start(LBA_t drive_sectors) {
    return drive_sectors > kSmallDrive ? kPartitionAlignment : kSmallDriveAlignment;
}

// Ties a physical drive to the work buffer of buf_sectors whole sectors; write sends the first
// count sectors of buf, so count must not exceed buf_sectors.
struct Writer {
    BYTE pdrv;
    BYTE* buf;
    UINT buf_sectors;

    FRESULT write(LBA_t sector, UINT count = 1) const {
        return disk_write(pdrv, buf, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
    }

    // Clears the whole buffer and writes it in chunks of at most buf_sectors, so count 5 with a
    // 2-sector buffer writes 2, 2 and 1 sectors. A count of 0 writes nothing but still wipes buf,
    // so callers must fill buf only after calling zero.
    FRESULT zero(LBA_t sector, DWORD count) const {
        std::memset(buf, 0, buf_sectors * kSectorSize);
        while (count > 0) {
            UINT n = count < buf_sectors ? count : buf_sectors;
            FRESULT res = write(sector, n);
            if (res != FR_OK) {
                return res;
            }
            sector += n;
            count -= n;
        }
        return FR_OK;
    }
};

// Layout of a FAT volume in sectors, counted from the volume's first sector: au sectors per
// cluster, reserved sectors before the first FAT, fat_size per FAT copy, root_sectors of fixed
// root directory (0 on FAT32), data where cluster 2 begins, and the resulting cluster count.
struct FatPlan {
    BYTE type;
    DWORD au;
    DWORD reserved;
    DWORD fat_size;
    DWORD root_sectors;
    DWORD clusters;
    DWORD data;
};

// Each FAT type accepts only its own cluster-count range, so a layout whose count lands in a
// neighbouring type's range is rejected; the default branch covers FAT32.
bool clusters_fit_type(BYTE type, DWORD clusters) {
    switch (type) {
    case FS_FAT12:
        return clusters >= 1 && clusters <= kMaxFat12Clusters;
    case FS_FAT16:
        return clusters > kMaxFat12Clusters && clusters <= kMaxFat16Clusters;
    default:
        return clusters > kMaxFat16Clusters && clusters <= kMaxFat32Clusters;
    }
}

// Sizes the FAT from an upper bound on clusters that ignores the FAT's own space, so fat_size may
// be a little generous but never short. It then pads so the data area starts on an align boundary,
// and returns false when no data area is left or the cluster count doesn't fit the type.
bool plan_fat_with(
    DWORD volume, BYTE type, DWORD au, BYTE n_fat, UINT n_root, DWORD align, FatPlan* plan
) {
    plan->type = type;
    plan->au = au;
    plan->reserved = type == FS_FAT32 ? 32 : 1;
    plan->root_sectors = type == FS_FAT32 ? 0 : n_root * kEntrySize / kSectorSize;
    // Without this check the unsigned subtraction below would wrap around.
    if (volume <= plan->reserved + plan->root_sectors) {
        return false;
    }
    // The +2 covers the two leading FAT entries that map to no cluster.
    QWORD upper = (volume - plan->reserved - plan->root_sectors) / au + 2;
    // FAT12 entries take 1.5 bytes each, rounded up: upper 3 needs (9 + 1) / 2 = 5 bytes.
    QWORD fat_bytes = type == FS_FAT12 ? (upper * 3 + 1) / 2 : upper * (type == FS_FAT16 ? 2 : 4);
    plan->fat_size = static_cast<DWORD>((fat_bytes + kSectorSize - 1) / kSectorSize);
    QWORD data = plan->reserved + static_cast<QWORD>(n_fat) * plan->fat_size + plan->root_sectors;
    QWORD padded = align_up(static_cast<LBA_t>(data), align);
    // For example, data 75 with align 64 pads to 128, so pad is 53.
    DWORD pad = static_cast<DWORD>(padded - data);
    // FAT32 puts the whole pad into the reserved area. FAT12/16 spread it over the FAT copies and
    // put the remainder in reserved, so with pad 53 and two FATs each FAT grows by 26 sectors and
    // reserved by 1, which keeps the root directory directly in front of data.
    if (type == FS_FAT32) {
        plan->reserved += pad;
    } else {
        plan->fat_size += pad / n_fat;
        plan->reserved += pad % n_fat;
    }
    if (padded >= volume) {
        return false;
    }
    plan->data = static_cast<DWORD>(padded);
    // Sectors left over after the last whole cluster stay unused.
    plan->clusters = (volume - plan->data) / au;
    return clusters_fit_type(type, plan->clusters);
}

// Retries without alignment when the padded layout fails, since padding can push a small volume
// under the type's cluster minimum or leave no data area.
bool plan_fat(
    DWORD volume, BYTE type, DWORD au, BYTE n_fat, UINT n_root, DWORD align, FatPlan* plan
) {
    return plan_fat_with(volume, type, au, n_fat, n_root, align, plan) ||
           (align > 1 && plan_fat_with(volume, type, au, n_fat, n_root, 1, plan));
}

// Cluster size for FAT12/16 growing with the volume: 512 bytes below 2 MiB up to 32 KiB from 1 GiB.
DWORD auto_fat16_cluster(DWORD volume) {
    constexpr DWORD bounds[] = {1, 4, 16, 64, 256, 512};
    // Doubles the cluster size once for each bound not above volume / 4096; for a 100000-sector
    // volume units is 24, bounds 1, 4 and 16 pass, and the result is 8 sectors.
    DWORD units = volume / 4096;
    DWORD au = 1;
    for (DWORD bound : bounds) {
        if (bound > units) {
            break;
        }
        au *= 2;
    }
    return au;
}

// Cluster size for FAT32: 512 bytes below 64 MiB up to 32 KiB from 2 GiB.
DWORD auto_fat32_cluster(DWORD volume) {
    constexpr DWORD bounds[] = {1, 2, 4, 8, 16, 32};
    // Same scheme in units of 0x20000 sectors: a 1000000-sector volume gives units 7, bounds 1, 2
    // and 4 pass, so the result is 8 sectors.
    DWORD units = volume / 0x20000;
    DWORD au = 1;
    for (DWORD bound : bounds) {
        if (bound > units) {
            break;
        }
        au *= 2;
    }
    return au;
}

// Cluster size in sectors for exFAT: 8 below 0x80000 sectors, 64 below 0x4000000 sectors, and 256
// above that.
DWORD auto_exfat_cluster(DWORD volume) {
    if (volume < 0x80000) {
        return 8;
    }
    return volume < 0x4000000 ? 64 : 256;
}

// FAT12/16 are tried first, growing the cluster size from the automatic start up to 64 sectors and
// trying FAT12 before FAT16 at each size. FAT32 then shrinks the cluster size from its automatic
// start down to one sector. A caller-given au makes each loop run once with that size. The first
// layout that fits is returned; on FR_MKFS_ABORTED, plan holds the last failed attempt.
FRESULT choose_fat_plan(
    DWORD volume, BYTE fmt, DWORD au, BYTE n_fat, UINT n_root, DWORD align, FatPlan* plan
) {
    if (fmt & FM_FAT) {
        DWORD first = au != 0 ? au : auto_fat16_cluster(volume);
        DWORD last = au != 0 ? au : kMaxAutoFat16ClusterSectors;
        for (DWORD size = first; size <= last; size *= 2) {
            if (plan_fat(volume, FS_FAT12, size, n_fat, n_root, align, plan) ||
                plan_fat(volume, FS_FAT16, size, n_fat, n_root, align, plan)) {
                return FR_OK;
            }
        }
    }
    if (fmt & FM_FAT32) {
        DWORD first = au != 0 ? au : auto_fat32_cluster(volume);
        DWORD last = au != 0 ? au : 1;
        for (DWORD size = first; size >= last; size /= 2) {
            if (plan_fat(volume, FS_FAT32, size, n_fat, n_root, align, plan)) {
                return FR_OK;
            }
        }
    }
    return FR_MKFS_ABORTED;
}

// Builds the FAT boot sector with its parameter block. Hidden sectors at offset 28 hold base, and
// on FAT32 the block names cluster 2 as the root, sector 1 as FSInfo and sector 6 as the backup
// boot sector, matching what format_fat writes.
void build_fat_boot_sector(
    BYTE* b, const FatPlan& plan, LBA_t base, DWORD volume, BYTE n_fat, UINT n_root
) {
    std::memset(b, 0, kSectorSize);
    bool fat32 = plan.type == FS_FAT32;
    b[0] = 0xEB;
    b[1] = fat32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, kSectorSize);
    b[13] = static_cast<BYTE>(plan.au);
    st16(b + 14, static_cast<WORD>(plan.reserved));
    b[16] = n_fat;
    st16(b + 17, static_cast<WORD>(fat32 ? 0 : n_root));
    // The 16-bit total-sector field is used only by FAT12/16 volumes under 0x10000 sectors; all
    // others use the 32-bit field at offset 32.
    if (volume < 0x10000 && !fat32) {
        st16(b + 19, static_cast<WORD>(volume));
    } else {
        st32(b + 32, volume);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    // ext is where the extended fields start: 36 on FAT12/16 and 64 on FAT32. write_boot_label and
    // f_getlabel rely on the signature at ext + 2, the serial at ext + 3 and the label at ext + 7.
    UINT ext;
    if (fat32) {
        st32(b + 36, plan.fat_size);
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
        ext = 64;
    } else {
        st16(b + 22, static_cast<WORD>(plan.fat_size));
        ext = 36;
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    // The serial mixes the fixed kTimestamp with the volume size, so equal volume sizes always get
    // equal serials.
    st32(b + ext + 3, kTimestamp ^ volume);
    std::memcpy(b + ext + 7, "NO NAME    ", 11);
    std::memcpy(
        b + ext + 18,
        plan.type == FS_FAT12   ? "FAT12   "
        : plan.type == FS_FAT16 ? "FAT16   "
                                : "FAT32   ",
        8
    );
    st16(b + 510, 0xAA55);
}

// Writes the reserved area, FSInfo and boot sectors, every FAT copy and the root directory, in
// that order. The reserved area is zeroed before the FSInfo and boot sectors are built because
// zero clobbers the buffer.
FRESULT format_fat(
    const Writer& w, LBA_t base, DWORD volume, const FatPlan& plan, BYTE n_fat, UINT n_root
) {
    BYTE* b = w.buf;
    FRESULT res = w.zero(base + 1, plan.reserved - 1);
    if (res != FR_OK) {
        return res;
    }
    // FSInfo records clusters - 1 free clusters, since cluster 2 holds the root directory, and 3
    // as the next-free hint; its copy goes to sector 7, right after the backup boot sector at 6.
    if (plan.type == FS_FAT32) {
        std::memset(b, 0, kSectorSize);
        st32(b, 0x41615252);
        st32(b + 484, 0x61417272);
        st32(b + 488, plan.clusters - 1);
        st32(b + 492, 3);
        st32(b + 508, 0xAA550000);
        if ((res = w.write(base + 1)) != FR_OK || (res = w.write(base + 7)) != FR_OK) {
            return res;
        }
    }
    build_fat_boot_sector(b, plan, base, volume, n_fat, n_root);
    if ((res = w.write(base)) != FR_OK ||
        (plan.type == FS_FAT32 && (res = w.write(base + 6)) != FR_OK)) {
        return res;
    }
    LBA_t fat = base + plan.reserved;
    // Each FAT copy is zeroed except for its first sector, which then gets the media entry and the
    // end marks of the two reserved entries; on FAT32 a third entry ends the root directory's
    // one-cluster chain.
    for (UINT i = 0; i < n_fat; i++, fat += plan.fat_size) {
        if ((res = w.zero(fat + 1, plan.fat_size - 1)) != FR_OK) {
            return res;
        }
        std::memset(b, 0, kSectorSize);
        if (plan.type == FS_FAT12) {
            st32(b, 0x00FFFFF8);
        } else if (plan.type == FS_FAT16) {
            st32(b, 0xFFFFFFF8);
        } else {
            st32(b, 0x0FFFFFF8);
            st32(b + 4, 0x0FFFFFFF);
            st32(b + 8, 0x0FFFFFFF);
        }
        if ((res = w.write(fat)) != FR_OK) {
            return res;
        }
    }
    // FAT32's root is cluster 2, one cluster long, starting at data. The fixed root area of
    // FAT12/16 ends exactly where data starts, because plan_fat_with put the padding in front of
    // it.
    DWORD root_sectors = plan.type == FS_FAT32 ? plan.au : plan.root_sectors;
    return w.zero(
        base + (plan.type == FS_FAT32 ? plan.data : plan.data - plan.root_sectors), root_sectors
    );
}

// Receives the up-case table as it is generated. sum and bytes always accumulate; with a writer,
// the bytes fill writer->buf and each full sector is written to sector, which then advances. res
// keeps the first write failure, after which later sectors are still counted but no longer
// written.
struct UpcaseSink {
    const Writer* writer;
    LBA_t sector;
    UINT fill;
    DWORD bytes;
    DWORD sum;
    FRESULT res;
};

void upcase_to_sink(WORD unit, void* context) {
    auto* sink = static_cast<UpcaseSink*>(context);
    // Each unit is split low byte first, matching the little-endian layout on disk.
    for (BYTE byte : {static_cast<BYTE>(unit), static_cast<BYTE>(unit >> 8)}) {
        sink->sum = checksum32_add(sink->sum, byte);
        sink->bytes++;
        if (sink->writer == nullptr) {
            continue;
        }
        sink->writer->buf[sink->fill++] = byte;
        if (sink->fill == kSectorSize) {
            if (sink->res == FR_OK) {
                sink->res = sink->writer->write(sink->sector++);
            }
            sink->fill = 0;
        }
    }
}

// Places the boot regions at sectors 0 and kExfatBootRegion, the FAT at kExfatFatOffset, and the
// cluster heap after the FAT on an align boundary. The heap holds the allocation bitmap from
// cluster 2, then the up-case table, then a one-cluster root directory. The heap contents and the
// FAT are written first, and both boot regions last.
FRESULT format_exfat(const Writer& w, LBA_t base, DWORD volume, DWORD au, DWORD align) {
    BYTE* b = w.buf;
    DWORD fat_offset = kExfatFatOffset;
    // First estimate of the FAT's sectors from all volume sectors, used only to place the heap.
    DWORD fat_length =
        static_cast<DWORD>(((volume / au + 2ull) * 4 + kSectorSize - 1) / kSectorSize);
    // Alignment applies to the absolute sector number, and heap is then made relative again: base
    // 2048, fat_length 100 and align 2048 give 2180, rounded up to 4096, so heap is 2048.
    DWORD heap = static_cast<DWORD>(align_up(base + fat_offset + fat_length, align) - base);
    if (heap >= volume / 2) {
        return FR_MKFS_ABORTED;
    }
    DWORD clusters = (volume - heap) / au;
    if (clusters < kExfatMinClusters || clusters > kMaxExfatClusters) {
        return FR_MKFS_ABORTED;
    }
    // Recomputed from the real cluster count, which is never larger than the estimate; the heap
    // stays where it was placed.
    fat_length = static_cast<DWORD>(((clusters + 2ull) * 4 + kSectorSize - 1) / kSectorSize);
    DWORD cluster_size = au * kSectorSize;

    // A measuring pass with no writer yields the table's byte count, so all cluster counts are
    // known before anything is written.
    UpcaseSink measure{nullptr, 0, 0, 0, 0, FR_OK};
    generate_upcase_table(upcase_to_sink, &measure);
    DWORD bitmap_bytes = (clusters + 7) / 8;
    DWORD bitmap_clusters = (bitmap_bytes + cluster_size - 1) / cluster_size;
    DWORD upcase_clusters = (measure.bytes + cluster_size - 1) / cluster_size;
    DWORD upcase_cluster = 2 + bitmap_clusters;
    DWORD root_cluster = upcase_cluster + upcase_clusters;
    // The +1 is the root directory's single cluster; at least one cluster must remain free.
    DWORD used = bitmap_clusters + upcase_clusters + 1;
    if (used >= clusters) {
        return FR_MKFS_ABORTED;
    }
    // Clusters are numbered from 2 at the start of the heap.
    auto cluster_sector = [&](DWORD clst) { return base + heap + (clst - 2) * au; };

    // Allocation bitmap: the bits of the bitmap, up-case table and root directory clusters are set.
    FRESULT res = FR_OK;
    // Bit k of the bitmap stands for cluster 2 + k, so the first used bits are set. Each sector
    // covers kSectorSize * 8 bits, and only sectors reaching below used get any bits set.
    for (DWORD s = 0; res == FR_OK && s < bitmap_clusters * au; s++) {
        std::memset(b, 0, kSectorSize);
        for (DWORD bit = s * kSectorSize * 8; bit < used && bit < (s + 1) * kSectorSize * 8;
             bit++) {
            b[(bit / 8) % kSectorSize] |= static_cast<BYTE>(1u << (bit % 8));
        }
        res = w.write(cluster_sector(2) + s);
    }
    if (res != FR_OK) {
        return res;
    }

    UpcaseSink sink{&w, cluster_sector(upcase_cluster), 0, 0, 0, FR_OK};
    generate_upcase_table(upcase_to_sink, &sink);
    if (sink.res != FR_OK) {
        return sink.res;
    }
    // Counts a partly filled last sector too; that sector is flushed zero-padded below, before the
    // rest of the table's clusters are zeroed.
    DWORD upcase_written = (sink.bytes + kSectorSize - 1) / kSectorSize;
    if (sink.fill != 0) {
        std::memset(b + sink.fill, 0, kSectorSize - sink.fill);
        if ((res = w.write(sink.sector)) != FR_OK) {
            return res;
        }
    }
    if ((res = w.zero(
             cluster_sector(upcase_cluster) + upcase_written, upcase_clusters * au - upcase_written
         )) != FR_OK) {
        return res;
    }

    // The root directory's tail is zeroed before its first sector is built, since zero wipes the
    // buffer. That first sector gets the bitmap entry (cluster 2, bitmap_bytes) and the up-case
    // entry with its checksum, cluster and size.
    if ((res = w.zero(cluster_sector(root_cluster) + 1, au - 1)) != FR_OK) {
        return res;
    }
    std::memset(b, 0, kSectorSize);
    b[0] = kExBitmap;
    st32(b + 20, 2);
    st64(b + 24, bitmap_bytes);
    b[32] = kExUpcase;
    st32(b + 36, sink.sum);
    st32(b + 52, upcase_cluster);
    st64(b + 56, sink.bytes);
    if ((res = w.write(cluster_sector(root_cluster))) != FR_OK) {
        return res;
    }

    // FAT: the media entries and the three chains (each run ends where the next object starts).
    DWORD entries_per_sector = kSectorSize / 4;
    // Only the sectors holding entries 0 through used + 1 carry nonzero values; the rest of the
    // FAT is zeroed afterwards.
    DWORD used_fat_sectors = (used + 2 + entries_per_sector - 1) / entries_per_sector;
    for (DWORD s = 0; res == FR_OK && s < used_fat_sectors; s++) {
        std::memset(b, 0, kSectorSize);
        for (DWORD i = 0; i < entries_per_sector; i++) {
            DWORD e = s * entries_per_sector + i;
            DWORD value = 0;
            if (e == 0) {
                value = 0xFFFFFFF8;
            } else if (e == 1) {
                value = 0xFFFFFFFF;
            } else if (e < 2 + used) {
                // Each object is a contiguous run whose entries point to the next cluster, except
                // at its end. With one bitmap cluster and two up-case clusters, upcase_cluster is
                // 3 and root_cluster is 5, so entry 2 ends, 3 points to 4, 4 ends, and 5 ends.
                bool run_end =
                    e + 1 == upcase_cluster || e + 1 == root_cluster || e == root_cluster;
                value = run_end ? 0xFFFFFFFF : e + 1;
            }
            st32(b + i * 4, value);
        }
        res = w.write(base + fat_offset + s);
    }
    if (res != FR_OK ||
        (res = w.zero(base + fat_offset + used_fat_sectors, fat_length - used_fat_sectors)) !=
            FR_OK) {
        return res;
    }
    // Zeroes the sectors between the end of the backup boot region and the FAT.
    if ((res = w.zero(base + 2 * kExfatBootRegion, fat_offset - 2 * kExfatBootRegion)) != FR_OK) {
        return res;
    }

    // Main and backup boot regions: boot sector, eight extended boot sectors, OEM parameters,
    // a reserved sector and the checksum sector.
    for (UINT copy = 0; copy < 2; copy++) {
        LBA_t region = base + copy * kExfatBootRegion;
        DWORD sum = 0;
        // The checksum runs over the region's first eleven sectors and skips bytes 106, 107 and
        // 112 of the boot sector, where 112 holds the percent-in-use value; the twelfth sector
        // repeats the checksum.
        for (UINT s = 0; s < kExfatBootRegion - 1; s++) {
            std::memset(b, 0, kSectorSize);
            if (s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                std::memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 64, base);
                st64(b + 72, volume);
                st32(b + 80, fat_offset);
                st32(b + 84, fat_length);
                st32(b + 88, heap);
                st32(b + 92, clusters);
                st32(b + 96, root_cluster);
                st32(b + 100, kExfatSerialSeed ^ volume);
                st16(b + 104, 0x0100);
                b[108] = 9;
                BYTE shift = 0;
                // Stores log2 of the cluster size in sectors, so au 64 gives shift 6.
                while ((1u << shift) < au) {
                    shift++;
                }
                b[109] = shift;
                b[110] = 1;
                b[111] = 0x80;
                // Computed in 64 bits because used * 100 can exceed 32 bits.
                b[112] = static_cast<BYTE>(static_cast<QWORD>(used) * 100 / clusters);
                std::memset(b + 120, 0xF4, 390);
                st16(b + 510, 0xAA55);
            } else if (s <= 8) {
                st32(b + 508, 0xAA550000);
            }
            for (UINT i = 0; i < kSectorSize; i++) {
                if (s == 0 && (i == 106 || i == 107 || i == 112)) {
                    continue;
                }
                sum = checksum32_add(sum, b[i]);
            }
            if ((res = w.write(region + s)) != FR_OK) {
                return res;
            }
        }
        for (UINT i = 0; i < kSectorSize / 4; i++) {
            st32(b + i * 4, sum);
        }
        if ((res = w.write(region + kExfatBootRegion - 1)) != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

// Maps the formatted type to the MBR type byte. FAT16 under 0x10000 sectors gets the small code,
// and exFAT falls to the default.
BYTE partition_type(BYTE fs_type, DWORD volume) {
    switch (fs_type) {
    case FS_FAT12:
        return kPartFat12;
    case FS_FAT16:
        return volume < 0x10000 ? kPartFat16Small : kPartFat16;
    case FS_FAT32:
        return kPartFat32;
    default:
        return kPartExfat;
    }
}

// Writes one MBR entry with fixed cylinder/head/sector fields, the type, and the 32-bit start and
// size.
void put_mbr_entry(BYTE* entry, BYTE type, LBA_t start, LBA_t size) {
    std::memset(entry, 0, kMbrEntrySize);
    // Addresses beyond what cylinder/head/sector fields hold: those fields say "use the LBA".
    entry[1] = 0xFE;
    entry[2] = 0xFF;
    entry[3] = 0xFF;
    entry[4] = type;
    entry[5] = 0xFE;
    entry[6] = 0xFF;
    entry[7] = 0xFF;
    st32(entry + 8, start);
    st32(entry + 12, size);
}

// Initializes the drive and fails when it isn't ready or is write-protected; the sector count is
// read only when sectors is non-null.
FRESULT prepare_drive(BYTE pdrv, LBA_t* sectors) {
    DSTATUS status = disk_initialize(pdrv);
    if (status & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (status & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (sectors != nullptr && disk_ioctl(pdrv, GET_SECTOR_COUNT, sectors) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

} // namespace

extern "C" FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    int vol = volume_number(&path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    // Any mounted volume on this drive number is marked unmounted first, so it has to be mounted
    // again after formatting.
    if (registered_volume(vol) != nullptr) {
        registered_volume(vol)->fs_type = 0;
    }
    if (work == nullptr || len < kSectorSize) {
        return FR_NOT_ENOUGH_CORE;
    }
    opt = opt != nullptr ? opt : &defaults;
    BYTE pdrv = VolToPart[vol].pd;
    BYTE part = VolToPart[vol].pt;
    LBA_t drive = 0;
    FRESULT res = prepare_drive(pdrv, &drive);
    if (res != FR_OK) {
        return res;
    }
    // Alignment comes from opt->align, or else from the drive's block size. A failed query, a
    // value that is not a power of two, or a value above 32768 falls back to 1.
    DWORD align = opt->align;
    if (align == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &align) != RES_OK) {
        align = 1;
    }
    if (!is_power_of_two(align) || align > 32768) {
        align = 1;
    }
    BYTE fmt = opt->fmt & FM_ANY;
    // An out-of-range n_fat becomes 1, and n_root must be a multiple of entries per sector within
    // 1..32768 or it becomes 512.
    BYTE n_fat = (opt->n_fat == 1 || opt->n_fat == 2) ? opt->n_fat : 1;
    UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && opt->n_root % kEntriesPerSector == 0)
                      ? opt->n_root
                      : 512;
    // au_size is in bytes, and 0 means automatic; any other value must be a whole number of
    // sectors that gives a power-of-two sector count.
    DWORD au = opt->au_size / kSectorSize;
    if (fmt == 0 ||
        (opt->au_size != 0 && (opt->au_size % kSectorSize != 0 || !is_power_of_two(au)))) {
        return FR_INVALID_PARAMETER;
    }

    Writer w{pdrv, static_cast<BYTE*>(work), len / kSectorSize};
    LBA_t base;
    DWORD volume;
    // A nonzero part formats existing MBR entry part (1 to 4). The MBR must carry its signature,
    // and the entry must have a nonzero type, start after sector 0 and end within the drive.
    if (part != 0) {
        if (disk_read(pdrv, w.buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE* entry = w.buf + kMbrTable + (part - 1) * kMbrEntrySize;
        if (part > kMbrEntries || ld16(w.buf + 510) != 0xAA55 || entry[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        base = ld32(entry + 8);
        volume = ld32(entry + 12);
        if (base == 0 || base + static_cast<QWORD>(volume) > drive) {
            return FR_MKFS_ABORTED;
        }
    } else {
        // FM_SFD puts the volume at sector 0 with no MBR; otherwise the volume starts after the
        // leading gap, leaving room for the MBR.
        base = (opt->fmt & FM_SFD) ? 0 : first_partition_start(drive);
        if (base >= drive) {
            return FR_MKFS_ABORTED;
        }
        volume = drive - base;
    }
    if (volume < kMinVolumeSectors) {
        return FR_MKFS_ABORTED;
    }

    BYTE type;
    // exFAT is used when it is the only format allowed, or when it is allowed and the volume has
    // 0x4000000 or more sectors.
    if ((fmt & FM_EXFAT) && (!(fmt & (FM_FAT | FM_FAT32)) || volume >= 0x4000000)) {
        if (au > kMaxExfatClusterSectors) {
            return FR_INVALID_PARAMETER;
        }
        type = FS_EXFAT;
        res = format_exfat(w, base, volume, au != 0 ? au : auto_exfat_cluster(volume), align);
    } else {
        // A FAT cluster size that is too large is clamped, whereas the exFAT branch rejects it.
        if (au > kMaxFatClusterSectors) {
            au = kMaxFatClusterSectors;
        }
        FatPlan plan{};
        res = choose_fat_plan(volume, fmt, au, n_fat, n_root, align, &plan);
        type = plan.type;
        if (res == FR_OK) {
            res = format_fat(w, base, volume, plan, n_fat, n_root);
        }
    }
    if (res != FR_OK) {
        return res;
    }

    // Without FM_SFD, a fresh MBR with one entry covering the volume is written. For an existing
    // partition the MBR is read again, since formatting overwrote the buffer, and only the entry's
    // type byte changes.
    if (part != 0 || !(opt->fmt & FM_SFD)) {
        if (part == 0) {
            std::memset(w.buf, 0, kSectorSize);
            put_mbr_entry(w.buf + kMbrTable, partition_type(type, volume), base, volume);
            st16(w.buf + 510, 0xAA55);
        } else {
            if (disk_read(pdrv, w.buf, 0, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
            w.buf[kMbrTable + (part - 1) * kMbrEntrySize + 4] = partition_type(type, volume);
        }
        if ((res = w.write(0)) != FR_OK) {
            return res;
        }
    }
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes a new MBR built from up to four ptbl values, stopping at the first zero or when the drive
// is used up; work must hold one sector.
extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (work == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    if (ptbl == nullptr) {
        return FR_INVALID_PARAMETER;
    }
    LBA_t drive = 0;
    FRESULT res = prepare_drive(pdrv, &drive);
    if (res != FR_OK) {
        return res;
    }
    auto* mbr = static_cast<BYTE*>(work);
    std::memset(mbr, 0, kSectorSize);
    // The first partition starts after the leading gap, and each later one at the next 2048-sector
    // boundary; sizes are cut at the drive's end. With 100000 sectors and {50, 50, 0}, the first
    // partition spans 50000 sectors from 2048, and the second starts at 53248 and is cut to 46752.
    LBA_t start = first_partition_start(drive);
    for (UINT i = 0; i < kMbrEntries && ptbl[i] != 0 && start < drive; i++) {
        // Up to 100 is a share of the drive in percent, anything larger a size in sectors.
        QWORD size = ptbl[i] <= 100 ? static_cast<QWORD>(drive) * ptbl[i] / 100 : ptbl[i];
        if (start + size > drive) {
            size = drive - start;
        }
        // Every entry gets the exFAT type code; f_mkfs rewrites the type byte when it formats that
        // partition.
        put_mbr_entry(
            mbr + kMbrTable + i * kMbrEntrySize, kPartExfat, start, static_cast<LBA_t>(size)
        );
        start = align_up(static_cast<LBA_t>(start + size), kPartitionAlignment);
    }
    st16(mbr + 510, 0xAA55);
    if (disk_write(pdrv, mbr, 0, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
