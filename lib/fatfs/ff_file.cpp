// Files: open, read, write, seek, truncate, sync and close.

#include "ff_internal.h"

#include <cstring>

using namespace ff;

namespace {

// Open flags outside this mask are dropped from the caller's mode before any test below.
constexpr BYTE kOpenModeMask =
    FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
constexpr BYTE kCreateModes = FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS;
constexpr QWORD kMaxFatFileSize = 0xFFFFFFFF;

// Stores the error in fp->err. f_read, f_write, f_lseek, f_truncate and f_sync check it first and
// return it again, so the file stays failed after one error.
FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

// Writes the one-sector buffer back to fp->sect only when kFileDirty is set. The flag is cleared
// only after the disk write succeeds, so a failed write is tried again on the next flush.
FRESULT flush_buffer(FIL* fp, FATFS* fs) {
    if (fp->flag & kFileDirty) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= static_cast<BYTE>(~kFileDirty);
    }
    return FR_OK;
}

// Asking for the sector already held costs nothing. Any other sector first flushes pending
// changes, because the read overwrites fp->buf. fp->sect is updated only after the read succeeds.
FRESULT load_buffer(FIL* fp, FATFS* fs, LBA_t sector) {
    if (fp->sect == sector) {
        return FR_OK;
    }
    FRESULT res = flush_buffer(fp, fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->pdrv, fp->buf, sector, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fp->sect = sector;
    return FR_OK;
}

// Turns a non-cluster result of next_cluster or create_chain into an error code: kChainDiskError
// becomes FR_DISK_ERR, and anything else, such as kChainBroken or kChainEnd, becomes FR_INT_ERR.
FRESULT chain_result(DWORD clst) {
    return clst == kChainDiskError ? FR_DISK_ERR : FR_INT_ERR;
}

// Sectors from sector_in_cluster of fp->clust on that lie one after another on the disk, up to
// wanted: the rest of the cluster, then every following cluster of the chain that is the next one
// on the disk. fp->clust moves to the last cluster of the run. With allocate the chain grows where
// it ends, and a new cluster lands right after the last one whenever that one is free. The run
// stops early at a cluster elsewhere on the disk or at any chain problem; the next cluster step
// of the caller meets it again and reports it.
UINT contiguous_sectors(FIL* fp, FATFS* fs, UINT sector_in_cluster, UINT wanted, bool allocate) {
    // For example, with csize 8, sector_in_cluster 3 and wanted 10, run starts at 5. If the next
    // cluster is adjacent, run becomes 13, and the function returns 10.
    UINT run = fs->csize - sector_in_cluster;
    while (run < wanted) {
        DWORD next =
            allocate ? create_chain(&fp->obj, fp->clust) : next_cluster(&fp->obj, fp->clust);
        // kChainEnd, kVolumeFull, the error values and any non-adjacent cluster all differ from
        // clust+1, so each of them ends the run.
        if (next != fp->clust + 1) {
            break;
        }
        fp->clust = next;
        run += fs->csize;
    }
    return run < wanted ? run : wanted;
}

// Writes the file's size and first cluster into its directory entry.
FRESULT update_entry(FIL* fp, FATFS* fs) {
    if (is_exfat(fs)) {
        return update_exfat_entry(&fp->obj);
    }
    FRESULT res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return res;
    }
    // fp->dir_ofs is the entry's byte offset inside sector fp->dir_sect, as set by f_open.
    BYTE* entry = fs->win + fp->dir_ofs;
    entry[kDirAttr] |= AM_ARC;
    store_entry_cluster(entry, fp->obj.sclust);
    // The size is cut to 32 bits. f_write and f_lseek keep FAT files at or below kMaxFatFileSize.
    st32(entry + kDirFileSize, static_cast<DWORD>(fp->obj.objsize));
    st16(entry + kDirWrtTime, static_cast<WORD>(kTimestamp));
    st16(entry + kDirWrtDate, static_cast<WORD>(kTimestamp >> 16));
    st16(entry + kDirLstAccDate, static_cast<WORD>(kTimestamp >> 16));
    fs->wflag = 1;
    return FR_OK;
}

// Empties an existing file opened with FA_CREATE_ALWAYS: the entry first, then the clusters.
FRESULT empty_file(FIL* fp, FATFS* fs) {
    DWORD first = fp->obj.sclust;
    // A copy is kept because fp->obj is cleared for the entry update, while remove_chain still
    // needs the old chain description. The clusters are freed only after the entry no longer
    // points at them.
    FFOBJID old = fp->obj;
    fp->obj.sclust = 0;
    fp->obj.objsize = 0;
    fp->obj.stat = kChainNone;
    FRESULT res = update_entry(fp, fs);
    if (res == FR_OK && first != 0) {
        res = remove_chain(&old, first, 0);
    }
    return res;
}

// Moves the position within the existing content (ofs <= size).
FRESULT seek_within(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    // The position rule is that fp->clust holds the byte at fptr-1, or is sclust when fptr is 0.
    // For example, with 4096-byte clusters and ofs 8192, target is 1: the second cluster, not the
    // third.
    DWORD bytes = cluster_bytes(fs);
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = fp->obj.sclust;
        return FR_OK;
    }
    QWORD target = (ofs - 1) / bytes;
    QWORD index = 0;
    DWORD clst = fp->obj.sclust;
    // When the current position lies in or before the target cluster, the walk goes on from
    // fp->clust. This avoids restarting at sclust.
    if (fp->fptr > 0 && (fp->fptr - 1) / bytes <= target) {
        index = (fp->fptr - 1) / bytes;
        clst = fp->clust;
    }
    if (!is_valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    for (DWORD guard = 0; index < target; index++) {
        // More steps than the volume has FAT entries means the chain loops, so the walk stops with
        // FR_INT_ERR.
        if (++guard >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        clst = next_cluster(&fp->obj, clst);
        if (!is_valid_cluster(fs, clst)) {
            return chain_result(clst);
        }
    }
    fp->clust = clst;
    fp->fptr = ofs;
    // At a sector boundary, f_read and f_write load the sector themselves. Only a mid-sector
    // position needs fp->buf to hold its sector. The mask assumes csize is a power of two.
    if (ofs % kSectorSize != 0) {
        LBA_t sector = cluster_to_sector(fs, clst) +
                       static_cast<DWORD>((ofs / kSectorSize) & (fs->csize - 1u));
        return load_buffer(fp, fs, sector);
    }
    return FR_OK;
}

// Writes zeros from the position up to end. A full volume stops the writing where the space ended,
// as it does for f_write; the caller sees the position reached.
FRESULT write_zeros_until(FIL* fp, FSIZE_t end) {
    // One sector of zeros serves every chunk.
    static const BYTE zeros[kSectorSize] = {};
    FRESULT res = FR_OK;
    while (res == FR_OK && fp->fptr < end) {
        QWORD gap = end - fp->fptr;
        UINT chunk = gap < kSectorSize ? static_cast<UINT>(gap) : kSectorSize;
        UINT written = 0;
        res = f_write(fp, zeros, chunk, &written);
        // A short write means the volume filled up. The loop ends with f_write's FR_OK and the
        // position left where the space ran out.
        if (written < chunk) {
            break;
        }
    }
    return res;
}

// An exFAT file may have fewer bytes written than its size; the rest reads as zeros. Before such a
// file is written to, the rest is written with zeros, so that the whole size is valid again.
FRESULT write_zeros_to_end(FIL* fp, FATFS* fs) {
    // Starts at the first invalid byte. After zeroing, valid covers the whole size, and the
    // position goes back to 0 for the caller.
    FRESULT res = seek_within(fp, fs, fp->valid);
    if (res == FR_OK) {
        res = write_zeros_until(fp, fp->obj.objsize);
    }
    fp->valid = fp->obj.objsize;
    return res == FR_OK ? seek_within(fp, fs, 0) : res;
}

// Grows the file to ofs with zeros (old content of the clusters it takes must not show).
FRESULT grow_with_zeros(FIL* fp, FSIZE_t ofs) {
    // f_lseek to the current size never grows the file, so this call and grow_with_zeros cannot
    // recurse into each other.
    FRESULT res = f_lseek(fp, fp->obj.objsize);
    return res == FR_OK ? write_zeros_until(fp, ofs) : res;
}

} // namespace

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    // Until the end of a successful open the FIL has no volume. Every error return below leaves fs
    // null.
    fp->obj.fs = nullptr;
    mode &= kOpenModeMask;
    FATFS* fs;
    // The volume is asked for writing whenever any mode bit other than FA_READ is set.
    FRESULT res = find_volume(&path, &fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) {
        return res;
    }
    DIR dir;
    dir.obj.fs = fs;
    res = follow_path(&dir, path, 0);
    // A path naming the root directory itself cannot be opened as a file.
    if (res == FR_OK && (dir.fn[kNameStatus] & kNameNone)) {
        res = FR_INVALID_NAME;
    }
    bool created = false;
    bool emptied = false;
    if (mode & kCreateModes) {
        // A missing file is created only in the create modes. An existing read-only file or a
        // directory is refused. FA_CREATE_NEW also refuses any existing file.
        if (res == FR_NO_FILE) {
            res = dir_register(&dir, AM_ARC, 0, 0, kChainNone);
            created = res == FR_OK;
        } else if (res == FR_OK) {
            BYTE attr = entry_attributes(&dir);
            if (attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
        // FA_CREATE_ALWAYS empties a file only when it already existed. A file created just now is
        // empty already.
        emptied = res == FR_OK && !created && (mode & FA_CREATE_ALWAYS);
    } else if (res == FR_OK) {
        BYTE attr = entry_attributes(&dir);
        if (attr & AM_DIR) {
            // Without a create mode, a directory is reported as FR_NO_FILE, and a read-only file
            // may still be opened for reading only.
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (created && !is_exfat(fs)) {
        // For a new FAT entry, sector dir.sect is passed to move_window before the entry is read
        // into fp->obj.
        res = move_window(fs, dir.sect);
        if (res != FR_OK) {
            return res;
        }
    }
    init_object_from_entry(&dir, &fp->obj);
    fp->dir_sect = dir.sect;
    fp->dir_ofs = dir.dptr % kSectorSize;
    // Only FA_READ and FA_WRITE survive into fp->flag. The create and append bits matter only
    // during open.
    fp->flag = static_cast<BYTE>(mode & (FA_READ | FA_WRITE));
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = fp->obj.sclust;
    fp->sect = 0;
    fp->valid = fp->obj.objsize;
    // For example, with an exFAT valid size of 1000 and a size of 4096, reads return zeros past
    // byte 1000. Opening for writing zero-fills bytes 1000 to 4096 first.
    if (is_exfat(fs) && !emptied && ld64(fs->dirbuf + kExValidSize) < fp->obj.objsize) {
        fp->valid = ld64(fs->dirbuf + kExValidSize);
        if (mode & FA_WRITE) {
            res = write_zeros_to_end(fp, fs);
            if (res != FR_OK) {
                fp->obj.fs = nullptr;
                return res;
            }
        }
    }
    if (emptied) {
        res = empty_file(fp, fs);
        if (res == FR_OK) {
            res = sync_fs(fs);
        }
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    if (created || emptied) {
        fp->flag |= kFileModified;
    }
    // Appending needs every bit of FA_OPEN_APPEND. An empty file already sits at its end.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj.objsize > 0) {
        res = seek_within(fp, fs, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    FATFS* fs;
    *br = 0;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || (res = static_cast<FRESULT>(fp->err)) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    // Reads stop at the file size. For example, at fptr 90 of 100, a request of 50 becomes 10.
    QWORD remaining = fp->obj.objsize - fp->fptr;
    if (btr > remaining) {
        btr = static_cast<UINT>(remaining);
    }
    auto* out = static_cast<BYTE*>(buff);
    BYTE* const start = out;
    const FSIZE_t start_position = fp->fptr;
    const UINT requested = btr;
    while (btr > 0) {
        UINT in_sector = static_cast<UINT>(fp->fptr % kSectorSize);
        UINT sector_in_cluster = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
        if (in_sector == 0) {
            if (sector_in_cluster == 0) {
                // At a cluster boundary, fp->clust holds the previous byte, so the next cluster
                // follows it. Position 0 starts at sclust instead.
                DWORD clst = fp->fptr == 0 ? fp->obj.sclust : next_cluster(&fp->obj, fp->clust);
                if (!is_valid_cluster(fs, clst)) {
                    return abort_file(fp, chain_result(clst));
                }
                fp->clust = clst;
            }
            LBA_t sector = cluster_to_sector(fs, fp->clust);
            // A cluster_to_sector result of 0 is treated as an invalid cluster.
            if (sector == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            sector += sector_in_cluster;
            UINT whole = btr / kSectorSize;
            if (whole > 0) {
                // Whole sectors go straight into the caller's buffer, one disk_read per contiguous
                // run. A trailing partial sector is left to the next pass.
                whole = contiguous_sectors(fp, fs, sector_in_cluster, whole, false);
                if (disk_read(fs->pdrv, out, sector, whole) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The unsigned difference wraps when fp->sect is below sector, so one comparison
                // tests whether the sector lies inside the run. For example, with sector 100 and
                // whole 4, fp->sect 102 lands at offset 2. A dirty buffer is newer than the disk,
                // so it replaces that sector's bytes.
                if ((fp->flag & kFileDirty) && fp->sect - sector < whole) {
                    std::memcpy(out + (fp->sect - sector) * kSectorSize, fp->buf, kSectorSize);
                }
                UINT done = whole * kSectorSize;
                out += done;
                fp->fptr += done;
                *br += done;
                btr -= done;
                continue;
            }
            res = load_buffer(fp, fs, sector);
            if (res != FR_OK) {
                return abort_file(fp, res);
            }
        }
        // When in_sector is not 0, fp->buf already holds the current sector, loaded by an earlier
        // pass or by seek_within.
        UINT chunk = kSectorSize - in_sector;
        if (chunk > btr) {
            chunk = btr;
        }
        std::memcpy(out, fp->buf + in_sector, chunk);
        out += chunk;
        fp->fptr += chunk;
        *br += chunk;
        btr -= chunk;
    }
    // Bytes at or past the valid size read as zeros. For example, with valid 1000, start 900 and
    // 300 requested, output bytes 100 to 299 are zeroed.
    if (start_position + requested > fp->valid) {
        FSIZE_t zero_from = start_position > fp->valid ? start_position : fp->valid;
        std::memset(
            start + (zero_from - start_position),
            0,
            static_cast<size_t>(start_position + requested - zero_from)
        );
    }
    return FR_OK;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    FATFS* fs;
    *bw = 0;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || (res = static_cast<FRESULT>(fp->err)) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    // FAT caps file size at kMaxFatFileSize. For example, with fptr 0xFFFFFF00 and btw 0x200, btw
    // becomes 0xFF.
    if (!is_exfat(fs) && fp->fptr + btw > kMaxFatFileSize) {
        btw = static_cast<UINT>(kMaxFatFileSize - fp->fptr);
    }
    const auto* in = static_cast<const BYTE*>(buff);
    while (btw > 0) {
        UINT in_sector = static_cast<UINT>(fp->fptr % kSectorSize);
        UINT sector_in_cluster = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
        if (in_sector == 0) {
            if (sector_in_cluster == 0) {
                DWORD clst;
                // An empty file's first write calls create_chain with 0, which starts a new chain.
                // That cluster then becomes sclust.
                if (fp->fptr == 0 && fp->obj.sclust != 0) {
                    clst = fp->obj.sclust;
                } else {
                    clst = create_chain(&fp->obj, fp->fptr == 0 ? 0 : fp->clust);
                }
                // A full volume ends the write with FR_OK. *bw tells the caller how much was
                // written.
                if (clst == kVolumeFull) {
                    break;
                }
                if (!is_valid_cluster(fs, clst)) {
                    return abort_file(fp, chain_result(clst));
                }
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
                fp->clust = clst;
            }
            LBA_t sector = cluster_to_sector(fs, fp->clust);
            if (sector == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            sector += sector_in_cluster;
            UINT whole = btw / kSectorSize;
            if (whole > 0) {
                whole = contiguous_sectors(fp, fs, sector_in_cluster, whole, true);
                if (disk_write(fs->pdrv, in, sector, whole) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The same wrap test as in f_read. Copying the sector just written into fp->buf
                // makes the buffer match the disk, so the dirty flag is cleared.
                if (fp->sect - sector < whole) {
                    std::memcpy(fp->buf, in + (fp->sect - sector) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~kFileDirty);
                }
                UINT done = whole * kSectorSize;
                in += done;
                fp->fptr += done;
                *bw += done;
                btw -= done;
                // Growth beyond the old size is real data, so valid follows the size.
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                    fp->valid = fp->fptr;
                }
                fp->flag |= kFileModified;
                continue;
            }
            if (fp->sect != sector) {
                res = flush_buffer(fp, fs);
                // A partial write inside the file merges with the sector's current contents. Past
                // the end, the old bytes lie outside the file, so no read is needed.
                if (res == FR_OK && fp->fptr < fp->obj.objsize &&
                    disk_read(fs->pdrv, fp->buf, sector, 1) != RES_OK) {
                    res = FR_DISK_ERR;
                }
                if (res != FR_OK) {
                    return abort_file(fp, res);
                }
                fp->sect = sector;
            }
        }
        UINT chunk = kSectorSize - in_sector;
        if (chunk > btw) {
            chunk = btw;
        }
        std::memcpy(fp->buf + in_sector, in, chunk);
        fp->flag |= kFileDirty | kFileModified;
        in += chunk;
        fp->fptr += chunk;
        *bw += chunk;
        btw -= chunk;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
            fp->valid = fp->fptr;
        }
    }
    return FR_OK;
}

extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || (res = static_cast<FRESULT>(fp->err)) != FR_OK) {
        return res;
    }
    if (ofs > fp->obj.objsize) {
        // A file without write access cannot grow, so the position stops at its size.
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            if (!is_exfat(fs) && ofs > kMaxFatFileSize) {
                ofs = kMaxFatFileSize;
            }
            // Growing writes zeros through f_write. The position ends at ofs, or earlier if the
            // volume fills.
            return grow_with_zeros(fp, ofs);
        }
    }
    res = seek_within(fp, fs, ofs);
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}

extern "C" FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || (res = static_cast<FRESULT>(fp->err)) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    // Truncation cuts at the position. At or past the end there is nothing to remove.
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    if (fp->fptr == 0) {
        if (fp->obj.sclust != 0) {
            res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        }
        fp->obj.sclust = 0;
        fp->obj.stat = kChainNone;
    } else {
        // fp->clust holds byte fptr-1, so every cluster after it goes. kChainEnd means there is
        // none to free.
        DWORD next = next_cluster(&fp->obj, fp->clust);
        if (is_valid_cluster(fs, next)) {
            res = remove_chain(&fp->obj, next, fp->clust);
        } else if (next != kChainEnd) {
            res = chain_result(next);
        }
    }
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    fp->obj.objsize = fp->fptr;
    // The valid size never exceeds the new size.
    if (fp->valid > fp->fptr) {
        fp->valid = fp->fptr;
    }
    fp->flag |= kFileModified;
    res = flush_buffer(fp, fs);
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}

extern "C" FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || (res = static_cast<FRESULT>(fp->err)) != FR_OK) {
        return res;
    }
    // Nothing changed since the last sync, so the disk is already current.
    if (!(fp->flag & kFileModified)) {
        return FR_OK;
    }
    res = flush_buffer(fp, fs);
    if (res == FR_OK) {
        res = update_entry(fp, fs);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    if (res == FR_OK) {
        // The modified flag stays set after any failure, so a later f_sync or f_close retries the
        // whole sequence.
        fp->flag &= static_cast<BYTE>(~kFileModified);
    }
    return res;
}

extern "C" FRESULT f_close(FIL* fp) {
    // The FIL is released only when syncing succeeds. After a failure it stays open for another
    // attempt.
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}
