// Directory and volume operations: listing, status, removal, creation, renaming, free space and
// volume labels.

#include "ff_internal.h"

#include <cstring>

using namespace ff;

namespace {

// Implements the public directory and volume calls. Path calls resolve the volume with find_volume
// and walk the rest of the path with follow_path into a DIR, whose fn status byte shows when the
// path names a directory itself rather than an entry in it. FAT edits are made in the sector
// window fs->win and flagged through fs->wflag, while exFAT works on entry sets held in
// fs->dirbuf. Calls that change the volume finish with sync_fs.
constexpr UINT kFatLabelLength = 11;
constexpr UINT kExfatLabelLength = 11;
// Room for eleven characters at up to three UTF-8 bytes each, plus the terminator: 34 bytes.
constexpr UINT kExfatLabelBytes = kExfatLabelLength * 3 + 1;

// find_volume strips the drive prefix from path, so follow_path walks only the rest; writing asks
// for a volume that may be modified.
FRESULT find_object(const TCHAR* path, FATFS** fs, DIR* dir, bool writing) {
    FRESULT res = find_volume(&path, fs, writing);
    if (res != FR_OK) {
        return res;
    }
    dir->obj.fs = *fs;
    return follow_path(dir, path, 0);
}

// The sub-directory an entry refers to, as an open directory object.
void enter_directory(DIR* parent, DIR* child) {
    FATFS* fs = parent->obj.fs;
    init_object_from_entry(parent, &child->obj);
    // A start cluster of 0 on FS_FAT32 and above stands for the root directory, whose real cluster
    // is dirbase.
    if (child->obj.sclust == 0 && fs->fs_type >= FS_FAT32) {
        child->obj.sclust = fs->dirbase;
    }
}

// Fills the first two slots of a new FAT directory sector: "." points to self and ".." to parent,
// with names padded by spaces. kTimestamp supplies the time in its low 16 bits and the date in its
// high 16 bits.
void write_dot_entries(BYTE* sector, DWORD self, DWORD parent) {
    for (UINT i = 0; i < 2; i++) {
        BYTE* entry = sector + i * kEntrySize;
        std::memset(entry, ' ', 11);
        entry[0] = '.';
        if (i == 1) {
            entry[1] = '.';
        }
        entry[kDirAttr] = AM_DIR;
        st16(entry + kDirCrtTime, static_cast<WORD>(kTimestamp));
        st16(entry + kDirCrtDate, static_cast<WORD>(kTimestamp >> 16));
        st16(entry + kDirLstAccDate, static_cast<WORD>(kTimestamp >> 16));
        st16(entry + kDirWrtTime, static_cast<WORD>(kTimestamp));
        st16(entry + kDirWrtDate, static_cast<WORD>(kTimestamp >> 16));
        store_entry_cluster(entry, i == 0 ? self : parent);
    }
}

// ".." of a FAT directory names its parent, with 0 for the root directory.
DWORD dotdot_cluster(const FATFS* fs, const DIR* parent) {
    // On FAT32 the root has a real cluster, dirbase, which must be written as 0.
    return parent->obj.sclust == fs->dirbase && fs->fs_type == FS_FAT32 ? 0 : parent->obj.sclust;
}

// Repoints ".." of a moved FAT directory to its new parent. The directory's first sector is loaded
// into the window, and the second slot changes only when it starts with ".."; otherwise it is left
// as it is and FR_OK is returned.
FRESULT set_dotdot(FATFS* fs, DWORD dir_cluster, DWORD parent_cluster) {
    LBA_t sector = cluster_to_sector(fs, dir_cluster);
    if (sector == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = move_window(fs, sector);
    if (res != FR_OK) {
        return res;
    }
    BYTE* entry = fs->win + kEntrySize;
    if (entry[0] == '.' && entry[1] == '.') {
        store_entry_cluster(entry, parent_cluster);
        fs->wflag = 1;
    }
    return FR_OK;
}

// Characters a volume label may not hold.
bool is_forbidden_label_char(DWORD c) {
    // Values from 0x80 up pass here; parse_label rejects them itself on FAT.
    return c < 0x20 || c == 0x7F ||
           (c < 0x80 && std::strchr("\"*+,./:;<=>?[\\]|", static_cast<char>(c)) != nullptr);
}

// Converts UTF-8 into at most eleven UTF-16 units and rejects a failed conversion or text left
// over. Trailing spaces are dropped, so an empty or all-space label gives length 0, which
// f_setlabel treats as removal. FAT allows only ASCII and uppercases the letters.
FRESULT parse_label(FATFS* fs, const TCHAR* label, WCHAR* out, UINT* length) {
    const char* p = label;
    int n = utf8_segment_to_utf16(p, out, kExfatLabelLength);
    if (n < 0 || *p != 0) {
        return FR_INVALID_NAME;
    }
    while (n > 0 && out[n - 1] == ' ') {
        n--;
    }
    for (int i = 0; i < n; i++) {
        if (is_forbidden_label_char(out[i]) || (!is_exfat(fs) && out[i] >= 0x80)) {
            return FR_INVALID_NAME;
        }
        if (!is_exfat(fs)) {
            out[i] = to_upper(out[i]);
        }
    }
    *length = static_cast<UINT>(n);
    return FR_OK;
}

// FAT keeps a copy of the label in the boot sector (and its backup on FAT32).
FRESULT write_boot_label(FATFS* fs, const BYTE* label) {
    // Offsets 71 and 43 are where build_fat_boot_sector put the label (ext + 7). offset - 5 is its
    // 0x29 signature at ext + 2, and a sector without that signature is left untouched.
    UINT offset = fs->fs_type == FS_FAT32 ? 71 : 43;
    LBA_t sectors[2] = {fs->volbase, fs->volbase + 6};
    UINT count = fs->fs_type == FS_FAT32 ? 2 : 1;
    for (UINT i = 0; i < count; i++) {
        FRESULT res = move_window(fs, sectors[i]);
        if (res != FR_OK) {
            return res;
        }
        if (ld16(fs->win + 510) != 0xAA55 || fs->win[offset - 5] != 0x29) {
            continue;
        }
        std::memcpy(fs->win + offset, label, kFatLabelLength);
        fs->wflag = 1;
    }
    return FR_OK;
}

} // namespace

// A path that names the directory itself, such as the root, copies the found object; otherwise the
// entry must be a directory, and a file gives FR_NO_PATH. On success dp is rewound; on failure
// obj.fs is nulled so dp names no volume, and FR_NO_FILE is reported as FR_NO_PATH.
extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    FATFS* fs;
    DIR found;
    FRESULT res = find_object(path, &fs, &found, false);
    if (res == FR_OK) {
        if (found.fn[kNameStatus] & kNameNone) {
            *dp = found;
        } else if (entry_attributes(&found) & AM_DIR) {
            enter_directory(&found, dp);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp != nullptr ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

// A null fno rewinds the directory. At the end, fname and altname come back empty with FR_OK;
// otherwise dp moves past the entry, and reaching the end there is no error because the next call
// reports it.
extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp != nullptr ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fno == nullptr) {
        return dir_sdi(dp, 0);
    }
    WCHAR name[kMaxNameLength + 1];
    UINT length = 0;
    res = dir_read(dp, name, &length);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    get_fileinfo(dp, name, length, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    DIR dir;
    FRESULT res = find_object(path, &fs, &dir, false);
    if (res != FR_OK) {
        return res;
    }
    // The root, or any directory a path names itself, has no entry of its own, so it gives
    // FR_INVALID_NAME.
    if (dir.fn[kNameStatus] & kNameNone) {
        return FR_INVALID_NAME;
    }
    if (fno != nullptr) {
        WCHAR name[kMaxNameLength + 1];
        UINT length = 0;
        // Reading the entry again gives its stored name (the lookup may have used another case).
        DWORD position = (is_exfat(fs) || dir.blk_ofs != 0xFFFFFFFF) ? dir.blk_ofs : dir.dptr;
        res = dir_sdi(&dir, position);
        if (res == FR_OK) {
            res = dir_read(&dir, name, &length);
        }
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        get_fileinfo(&dir, name, length, fno);
    }
    return FR_OK;
}

extern "C" FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    DIR dir;
    FRESULT res = find_object(path, &fs, &dir, true);
    if (res != FR_OK) {
        return res;
    }
    if (dir.fn[kNameStatus] & kNameNone) {
        return FR_INVALID_NAME;
    }
    // Read-only objects are refused. A directory must have a valid start cluster other than the
    // root and must be empty. The entry is removed before its chain is freed, using the object
    // captured from it beforehand.
    FFOBJID obj;
    init_object_from_entry(&dir, &obj);
    if (obj.attr & AM_RDO) {
        return FR_DENIED;
    }
    if (obj.attr & AM_DIR) {
        DIR sub;
        enter_directory(&dir, &sub);
        if (!is_valid_cluster(fs, sub.obj.sclust) ||
            (fs->fs_type >= FS_FAT32 && sub.obj.sclust == fs->dirbase)) {
            return FR_INT_ERR;
        }
        bool empty = dir_is_empty(&sub, &res);
        if (res != FR_OK) {
            return res;
        }
        if (!empty) {
            return FR_DENIED;
        }
    }
    res = dir_remove(&dir);
    if (res == FR_OK && obj.sclust != 0) {
        res = remove_chain(&obj, obj.sclust, 0);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

extern "C" FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    DIR dir;
    FRESULT res = find_object(path, &fs, &dir, true);
    // Only FR_NO_FILE from the lookup means the name is free; FR_OK means it already exists.
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    FFOBJID obj{};
    obj.fs = fs;
    // Starts a new chain; a full volume gives FR_DENIED.
    DWORD clst = create_chain(&obj, 0);
    if (clst == kVolumeFull) {
        return FR_DENIED;
    }
    if (!is_valid_cluster(fs, clst)) {
        return clst == kChainDiskError ? FR_DISK_ERR : FR_INT_ERR;
    }
    obj.sclust = clst;
    obj.objsize = cluster_bytes(fs);
    res = clear_cluster(fs, clst);
    // The dot entries are written into fs->win, so fs->win must hold the new cluster's first
    // sector after clear_cluster.
    if (res == FR_OK && !is_exfat(fs)) {
        write_dot_entries(fs->win, clst, dotdot_cluster(fs, &dir));
        fs->wflag = 1;
    }
    if (res == FR_OK) {
        // exFAT records the directory's size and chain status in its entry; FAT records size 0.
        res = is_exfat(fs) ? dir_register(&dir, AM_DIR, clst, obj.objsize, obj.stat)
                           : dir_register(&dir, AM_DIR, clst, 0, kChainNone);
    }
    // Any failure after allocation frees the new cluster again.
    if (res != FR_OK) {
        remove_chain(&obj, clst, 0);
        return res;
    }
    return sync_fs(fs);
}

extern "C" FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    FATFS* fs;
    DIR old_dir;
    FRESULT res = find_object(path_old, &fs, &old_dir, true);
    if (res != FR_OK) {
        return res;
    }
    if (old_dir.fn[kNameStatus] & kNameNone) {
        return FR_INVALID_NAME;
    }
    FFOBJID obj;
    init_object_from_entry(&old_dir, &obj);
    // Saved before the new lookup reuses the window and dirbuf: for exFAT, the first two entries
    // of the set; for FAT, the single entry.
    BYTE saved[kExMaxSetEntries * kEntrySize];
    if (is_exfat(fs)) {
        std::memcpy(saved, fs->dirbuf, 2 * kEntrySize);
    } else {
        res = move_window(fs, old_dir.sect);
        if (res != FR_OK) {
            return res;
        }
        std::memcpy(saved, old_dir.dir, kEntrySize);
    }

    const TCHAR* new_path = path_new;
    int new_vol = volume_number(&new_path);
    // Both paths must be on the same mounted volume.
    if (new_vol < 0 || registered_volume(new_vol) != fs) {
        return FR_INVALID_DRIVE;
    }
    DIR new_dir;
    new_dir.obj.fs = fs;
    DWORD moved_dir = (obj.attr & AM_DIR) ? obj.sclust : 0;
    res = follow_path(&new_dir, new_path, moved_dir);
    if (res == FR_OK) {
        // A new path that resolves to the old entry itself, such as a change of letter case only,
        // counts as free so the rename can go ahead; any other match gives FR_EXIST.
        bool same =
            (new_dir.fn[kNameStatus] & kNameNone) == 0 &&
            new_dir.obj.sclust == old_dir.obj.sclust &&
            (is_exfat(fs) ? new_dir.blk_ofs == old_dir.blk_ofs : new_dir.dptr == old_dir.dptr);
        res = same ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (is_exfat(fs)) {
        res = dir_register(&new_dir, obj.attr, obj.sclust, obj.objsize, obj.stat);
        if (res == FR_OK) {
            // Keep the time stamps and the valid data length of the object.
            std::memcpy(fs->dirbuf + kExCrtTime, saved + kExCrtTime, 17);
            std::memcpy(fs->dirbuf + kExValidSize, saved + kExValidSize, 8);
            res = store_exfat_set(&new_dir);
        }
    } else {
        // The new name is registered before the old entry is removed, so a failure here leaves the
        // old entry in place.
        res = dir_register(&new_dir, obj.attr, obj.sclust, obj.objsize, kChainNone);
        if (res == FR_OK) {
            res = move_window(fs, new_dir.sect);
        }
        if (res == FR_OK) {
            // Bytes from 13 onward carry the old entry's time stamps, cluster and size; the
            // attribute is also taken from the saved copy.
            std::memcpy(new_dir.dir + 13, saved + 13, kEntrySize - 13);
            new_dir.dir[kDirAttr] = saved[kDirAttr];
            fs->wflag = 1;
            // A directory moved to another parent gets its ".." repointed.
            if ((obj.attr & AM_DIR) && new_dir.obj.sclust != old_dir.obj.sclust) {
                res = set_dotdot(fs, obj.sclust, dotdot_cluster(fs, &new_dir));
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&old_dir);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs, false);
    if (res != FR_OK) {
        return res;
    }
    // fatfs is set before counting, even when counting fails; nclst is set only on success.
    if (fatfs != nullptr) {
        *fatfs = fs;
    }
    DWORD count = 0;
    res = count_free_clusters(fs, &count);
    if (res == FR_OK && nclst != nullptr) {
        *nclst = count;
    }
    return res;
}

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = find_volume(&path, &fs, false);
    if (res != FR_OK) {
        return res;
    }
    // label must hold kExfatLabelBytes bytes, and it comes back empty when there is no label
    // entry. exFAT's length byte is clamped to eleven UTF-16 units read from offset 2; FAT's 11
    // bytes are widened one by one, and trailing spaces are trimmed.
    if (label != nullptr) {
        DIR dir;
        open_root(&dir, fs);
        res = find_label_entry(&dir);
        label[0] = 0;
        if (res == FR_OK) {
            WCHAR text[kExfatLabelLength];
            UINT length = 0;
            if (is_exfat(fs)) {
                length = dir.dir[1] <= kExfatLabelLength ? dir.dir[1] : kExfatLabelLength;
                for (UINT i = 0; i < length; i++) {
                    text[i] = ld16(dir.dir + 2 + i * 2);
                }
            } else {
                for (UINT i = 0; i < kFatLabelLength; i++) {
                    text[i] = dir.dir[i];
                }
                length = kFatLabelLength;
                while (length > 0 && text[length - 1] == ' ') {
                    length--;
                }
            }
            utf16_to_utf8(text, length, label, kExfatLabelBytes);
        } else if (res != FR_NO_FILE) {
            return res;
        }
        res = FR_OK;
    }
    if (vsn != nullptr) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            // The serial offsets match build_fat_boot_sector's ext + 3 (39 or 67) and offset 100
            // of the exFAT boot sector.
            UINT offset = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
            *vsn = ld32(fs->win + offset);
        }
    }
    return res;
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    const TCHAR* text = label;
    FRESULT res = find_volume(&text, &fs, true);
    if (res != FR_OK) {
        return res;
    }
    WCHAR name[kExfatLabelLength];
    UINT length = 0;
    res = parse_label(fs, text, name, &length);
    if (res != FR_OK) {
        return res;
    }
    DIR dir;
    open_root(&dir, fs);
    res = find_label_entry(&dir);
    // An existing label entry is reused; a new one is allocated only when the new label is
    // nonempty.
    bool have_entry = res == FR_OK;
    if (res == FR_NO_FILE) {
        res = FR_OK;
    }
    if (res == FR_OK && !have_entry && length != 0) {
        res = dir_alloc(&dir, 1);
        have_entry = res == FR_OK;
    }
    if (res == FR_OK && have_entry) {
        // The entry's sector is loaded before dir.dir is edited below.
        res = move_window(fs, dir.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    BYTE fat_label[kFatLabelLength];
    std::memset(fat_label, ' ', sizeof fat_label);
    // Only FAT uses fat_label; positions past length keep their padding spaces.
    for (UINT i = 0; i < length && !is_exfat(fs); i++) {
        fat_label[i] = static_cast<BYTE>(name[i]);
    }
    if (have_entry) {
        BYTE* entry = dir.dir;
        if (is_exfat(fs)) {
            std::memset(entry, 0, kEntrySize);
            // An empty exFAT label keeps the entry with its in-use bit cleared and length 0, while
            // an empty FAT label deletes the entry.
            entry[0] = length != 0 ? kExLabel : static_cast<BYTE>(kExLabel & ~kExInUse);
            entry[1] = static_cast<BYTE>(length);
            for (UINT i = 0; i < length; i++) {
                st16(entry + 2 + i * 2, name[i]);
            }
        } else if (length == 0) {
            entry[0] = kDeletedMark;
        } else {
            std::memset(entry, 0, kEntrySize);
            std::memcpy(entry, fat_label, kFatLabelLength);
            entry[kDirAttr] = kAttrVolume;
            st16(entry + kDirWrtTime, static_cast<WORD>(kTimestamp));
            st16(entry + kDirWrtDate, static_cast<WORD>(kTimestamp >> 16));
        }
        fs->wflag = 1;
    }
    // The FAT boot sector copy gets the new label, or "NO NAME    " when the label is cleared.
    if (!is_exfat(fs)) {
        res = write_boot_label(
            fs, length != 0 ? fat_label : reinterpret_cast<const BYTE*>("NO NAME    ")
        );
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}
