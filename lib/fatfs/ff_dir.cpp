// Directories: walking entries, long and short names, exFAT entry sets, path lookup, creating and
// removing entries.

#include "ff_internal.h"

#include <cstring>

namespace ff {

namespace {

// Byte offsets of the 13 UTF-16 characters inside a 32-byte long-name entry: five at 1..9, six at
// 14..24 and two at 28..30.
constexpr BYTE kLfnCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr UINT kCharsPerLfnEntry = 13;
// Ceiling division: a name of 26 characters needs 2 entries and one of 27 needs 3; pick_lfn
// rejects any sequence number above this.
constexpr UINT kMaxLfnEntries = (kMaxNameLength + kCharsPerLfnEntry - 1) / kCharsPerLfnEntry;
// Stored in DIR::blk_ofs when a short entry has no valid long name ahead of it; dir_remove then
// deletes only the short entry.
constexpr DWORD kNoLfn = 0xFFFFFFFF;
// dir_register tries tails 1 to this count for a lossy short name and answers FR_DENIED when all
// of them are taken.
constexpr UINT kNumericTailAttempts = 100;

// Upper bound on a directory's byte offset; dir_sdi rejects offsets at or past it and dir_next
// ends the walk there.
DWORD max_dir_bytes(const FATFS* fs) {
    return is_exfat(fs) ? kMaxExfatDirBytes : kMaxDirBytes;
}

// Rotates the sum right by one bit and adds each of the 11 name bytes, e.g. a sum of 0x03 becomes
// 0x81 before the next byte is added. Every long-name entry stores this at byte 13 so it can be
// tied to its short entry.
BYTE sfn_checksum(const BYTE* name) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Counts UTF-16 units up to the terminator that create_name writes after trimming.
UINT name_length(const WCHAR* name) {
    UINT n = 0;
    while (name[n] != 0) {
        n++;
    }
    return n;
}

// Lengths are compared first, then each unit through to_upper, so matching ignores letter case as
// ff.h promises.
bool names_equal(const WCHAR* a, UINT alen, const WCHAR* b, UINT blen) {
    if (alen != blen) {
        return false;
    }
    for (UINT i = 0; i < alen; i++) {
        if (to_upper(a[i]) != to_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Control characters and DEL are always rejected; the punctuation list is checked only below 0x80,
// and 0 never reaches strchr (which would match the string's terminator) because the first test
// already catches it.
bool is_forbidden_char(WCHAR c) {
    return c < 0x20 || c == 0x7F ||
           (c < 0x80 && std::strchr("\"*:<>?|", static_cast<char>(c)) != nullptr);
}

// Short names hold the characters of code page 437 that need no translation: ASCII.
void decode_sfn(const BYTE* entry, bool apply_case, WCHAR* name, UINT* length) {
    UINT n = 0;
    // get_fileinfo passes false so the short name it reports keeps the stored upper case.
    BYTE flags = apply_case ? entry[kDirNtRes] : 0;
    for (UINT i = 0; i < 11; i++) {
        WCHAR c = entry[i];
        // A first byte of 0x05 stands for a real first character equal to the deleted marker,
        // which cannot be stored there without marking the entry deleted.
        if (i == 0 && c == 0x05) {
            c = kDeletedMark;
        }
        // Spaces are padding, so "A       TXT" decodes to "A.TXT".
        if (c == ' ') {
            continue;
        }
        // The dot is only emitted when the extension holds a non-space character, because spaces
        // are skipped before this test; "README     " decodes to "README".
        if (i == 8) {
            name[n++] = '.';
        }
        // The body and the extension have separate lower-case flags in the reserved byte.
        BYTE lower = i < 8 ? kNtResLowerBody : kNtResLowerExt;
        if ((flags & lower) && c >= 'A' && c <= 'Z') {
            c = static_cast<WCHAR>(c + 0x20);
        }
        name[n++] = c;
    }
    *length = n;
}

// Collects the characters of one long name entry; answers false when the entry is malformed.
bool pick_lfn(const BYTE* entry, WCHAR* name, UINT* length) {
    // The low 6 bits are the sequence number; a long-name entry must also have zero in its
    // first-cluster field.
    UINT ord = entry[0] & 0x3F;
    if (ord == 0 || ord > kMaxLfnEntries || ld16(entry + kDirFstClusLo) != 0) {
        return false;
    }
    // Entry number ord holds characters (ord - 1) * 13 onward, so entry 2 starts at character 13.
    UINT i = (ord - 1) * kCharsPerLfnEntry;
    bool ended = false;
    for (BYTE offset : kLfnCharOffsets) {
        WCHAR wc = ld16(entry + offset);
        // After the 0 terminator every remaining slot must be 0xFFFF padding, or the entry is
        // treated as damaged.
        if (ended) {
            if (wc != 0xFFFF) {
                return false;
            }
        } else if (wc == 0) {
            ended = true;
        } else {
            // A character beyond kMaxNameLength rejects the entry so name[] is never written past
            // its bounds.
            if (i >= kMaxNameLength) {
                return false;
            }
            name[i++] = wc;
        }
    }
    // Only the entry flagged as last, read first on disk, may end early and fixes the length; its
    // final index already equals the whole name length because its characters come last. A
    // terminator in any other entry is malformed.
    if (entry[0] & kLfnLast) {
        *length = i;
    } else if (ended) {
        return false;
    }
    return true;
}

void put_lfn(const WCHAR* name, UINT length, BYTE* entry, UINT ord, BYTE sum, bool last) {
    // Zeroing leaves the first-cluster field at 0, which pick_lfn requires when reading the entry
    // back.
    std::memset(entry, 0, kEntrySize);
    entry[0] = static_cast<BYTE>(ord | (last ? kLfnLast : 0));
    entry[kDirAttr] = kAttrLfn;
    entry[13] = sum;
    UINT i = (ord - 1) * kCharsPerLfnEntry;
    for (BYTE offset : kLfnCharOffsets) {
        // Characters of the name, then one 0 terminator, then 0xFFFF padding: for a 15-character
        // name, entry 2 holds characters 13 and 14, a 0 and ten 0xFFFF.
        WCHAR wc = i < length ? name[i] : (i == length ? 0 : 0xFFFF);
        st16(entry + offset, wc);
        i++;
    }
}

// The 8.3 form of a long name and what storing the name needs.
void make_sfn(const WCHAR* name, UINT length, BYTE* fn) {
    // Short name bytes are space-padded; fn[kNameStatus] gets the status flags after the 11 name
    // bytes.
    std::memset(fn, ' ', 11);
    BYTE status = 0;
    UINT start = 0;
    while (start < length && name[start] == ' ') {
        start++;
    }
    // Leading spaces or a leading dot cannot be kept in an 8.3 name, so the short form is lossy
    // and the long name is required.
    if (start > 0 || name[start] == '.') {
        status |= kNameLossy | kNameNeedsLfn;
    }
    // Only the last dot separates the extension; earlier dots are dropped below, so "a.b.txt"
    // becomes "AB      TXT" and is lossy.
    UINT dot = length;
    for (UINT i = length; i > start; i--) {
        if (name[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    UINT out = 0;
    // out counts bytes of the body (limit 8); at the dot it jumps to 8 and the limit becomes 11
    // for the extension.
    UINT limit = 8;
    for (UINT i = start; i < length; i++) {
        WCHAR c = name[i];
        if (i == dot) {
            out = 8;
            limit = 11;
            continue;
        }
        // Surplus body characters are skipped but scanning continues to reach the dot; once the
        // extension is full the rest is dropped.
        if (c == ' ' || c == '.' || out >= limit) {
            status |= kNameLossy | kNameNeedsLfn;
            if (out >= limit && limit == 11) {
                break;
            }
            continue;
        }
        // Non-ASCII and these punctuation characters become '_' and make the name lossy;
        // lower-case letters are upper-cased, which needs a long name to keep the case but loses
        // nothing, so "readme.txt" gets no numeric tail.
        if (c >= 0x80 || std::strchr("+,;=[]", static_cast<char>(c)) != nullptr) {
            c = '_';
            status |= kNameLossy | kNameNeedsLfn;
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<WCHAR>(c - 0x20);
            status |= kNameNeedsLfn;
        }
        fn[out++] = static_cast<BYTE>(c);
    }
    // An empty body cannot be stored as a short name.
    if (fn[0] == ' ') {
        status |= kNameLossy | kNameNeedsLfn;
    }
    fn[kNameStatus] = status;
}

// Bitwise CRC-16 with the reflected polynomial 0xA001, folding in each 16-bit unit whole; used
// only to vary numeric tails.
WORD name_crc(const WCHAR* name, UINT length) {
    WORD crc = 0;
    for (UINT i = 0; i < length; i++) {
        crc = static_cast<WORD>(crc ^ name[i]);
        for (int bit = 0; bit < 16; bit++) {
            crc = static_cast<WORD>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

// "NAME~N": the first tails count up; later ones mix in a checksum of the long name so that many
// similar names do not probe a long sequence.
void make_numbered_sfn(BYTE* sn, const BYTE* base, UINT seq, const WCHAR* name, UINT length) {
    std::memcpy(sn, base, 11);
    char tail[8];
    UINT tail_length = 0;
    UINT keep = 8;
    // Tails 1 to 4 are "~N"; from 5 on, four hex digits of the name CRC plus seq followed by "~1"
    // leave only 2 body characters. Example for base "LONGFILE": seq 2 gives "LONGFI~2", seq 5
    // gives "LO" then four hex digits then "~1".
    if (seq <= 4) {
        tail[tail_length++] = '~';
        tail[tail_length++] = static_cast<char>('0' + seq);
    } else {
        WORD value = static_cast<WORD>(name_crc(name, length) + seq);
        for (int shift = 12; shift >= 0; shift -= 4) {
            tail[tail_length++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
        }
        tail[tail_length++] = '~';
        tail[tail_length++] = '1';
        keep = 2;
    }
    UINT body = 0;
    while (body < 8 && base[body] != ' ') {
        body++;
    }
    // Keeps at most keep body characters, then moves the tail left so it ends by byte 8: with an
    // 8-character body and "~2", at = 8 - 2 = 6.
    UINT at = body < keep ? body : keep;
    if (at + tail_length > 8) {
        at = 8 - tail_length;
    }
    for (UINT i = 0; i < tail_length; i++) {
        sn[at + i] = static_cast<BYTE>(tail[i]);
    }
    // Pads the rest of the body when the base was shorter than the tail's end; the extension stays
    // as copied from base.
    for (UINT i = at + tail_length; i < 8; i++) {
        sn[i] = ' ';
    }
}

// Moves dp to offset 0 and scans it, so the caller must reposition dp afterwards; dir_register
// does so through dir_alloc.
FRESULT sfn_exists(DIR* dp, const BYTE* sn, bool* exists) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        const BYTE* entry = dp->dir;
        // A first byte of 0 marks the end of used entries, so nothing beyond it is searched.
        if (entry[0] == 0) {
            break;
        }
        if (entry[0] != kDeletedMark && (entry[kDirAttr] & kAttrMask) != kAttrLfn &&
            std::memcmp(entry, sn, 11) == 0) {
            *exists = true;
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    *exists = false;
    // Reaching the end of the directory means the name is free, not an error.
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT load_exfat_set(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* set = fs->dirbuf;
    // Copies the file entry and its secondary entries into fs->dirbuf, leaving dp on the last
    // entry of the set.
    std::memcpy(set, dp->dir, kEntrySize);
    // The file entry counts its secondary entries; a valid set has at least a stream entry and one
    // name entry, hence the minimum of 3.
    UINT count = set[kExSetCount] + 1u;
    if (set[0] != kExFile || count < 3 || count > kExMaxSetEntries) {
        return FR_INT_ERR;
    }
    for (UINT i = 1; i < count; i++) {
        FRESULT res = dir_next(dp, false);
        if (res == FR_OK) {
            res = move_window(fs, dp->sect);
        }
        if (res != FR_OK) {
            // A set that runs past the end of the directory counts as inconsistent volume content.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        std::memcpy(set + i * kEntrySize, dp->dir, kEntrySize);
    }
    UINT length = set[kExNameLength];
    UINT name_entries = (length + kExCharsPerNameEntry - 1) / kExCharsPerNameEntry;
    // The set must start with a stream entry and have enough entries after the first two to hold
    // all name characters.
    if (set[kEntrySize] != kExStream || length == 0 || count - 2 < name_entries) {
        return FR_INT_ERR;
    }
    for (UINT i = 0; i < name_entries; i++) {
        if (set[(2 + i) * kEntrySize] != kExName) {
            return FR_INT_ERR;
        }
    }
    // The set checksum covers every byte of the set except its own two bytes.
    WORD sum = 0;
    for (UINT i = 0; i < count * kEntrySize; i++) {
        if (i != kExSetSum && i != kExSetSum + 1) {
            sum = checksum16_add(sum, set[i]);
        }
    }
    return sum == ld16(set + kExSetSum) ? FR_OK : FR_INT_ERR;
}

void exfat_set_name(const BYTE* set, WCHAR* name, UINT* length) {
    UINT n = set[kExNameLength];
    for (UINT i = 0; i < n; i++) {
        // Name entries start at the third entry of the set and carry their characters from byte 2
        // onward.
        name[i] = ld16(
            set + (2 + i / kExCharsPerNameEntry) * kEntrySize + 2 + (i % kExCharsPerNameEntry) * 2
        );
    }
    *length = n;
}

FRESULT dir_read_exfat(DIR* dp, WCHAR* name, UINT* length) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // dp->sect of 0 means an earlier call already reached the end, so the answer is FR_NO_FILE at
    // once.
    while (dp->sect != 0) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE type = dp->dir[0];
        if (type == 0) {
            res = FR_NO_FILE;
            break;
        }
        // Only file entries start an object; other entry types, including ones without this exact
        // type byte, are skipped.
        if (type == kExFile) {
            // blk_ofs remembers where the set begins so store_exfat_set, dir_remove and
            // init_object_from_entry can return to it; dp is left on the last entry of the set.
            dp->blk_ofs = dp->dptr;
            res = load_exfat_set(dp);
            if (res == FR_OK) {
                exfat_set_name(fs->dirbuf, name, length);
            }
            return res;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    // Clearing sect makes later reads and dir_next calls end immediately.
    dp->sect = 0;
    return res;
}

FRESULT dir_read_fat(DIR* dp, WCHAR* name, UINT* length) {
    FATFS* fs = dp->obj.fs;
    // ord holds the next expected long-name sequence number and sum its checksum; 0xFF means no
    // long name is being collected.
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    FRESULT res = FR_NO_FILE;
    while (dp->sect != 0) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        const BYTE* entry = dp->dir;
        BYTE c = entry[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE attr = entry[kDirAttr] & kAttrMask;
        // Deleted entries, dot entries and volume labels break any long name in progress and are
        // not returned.
        if (c == kDeletedMark || c == '.' || (attr != kAttrLfn && (attr & kAttrVolume))) {
            ord = 0xFF;
        } else if (attr == kAttrLfn) {
            // The last-flagged entry comes first on disk and starts a new sequence, so its offset
            // becomes blk_ofs.
            if (c & kLfnLast) {
                sum = entry[13];
                c &= static_cast<BYTE>(~kLfnLast);
                ord = c;
                dp->blk_ofs = dp->dptr;
            }
            // Each following piece must carry the expected number and the same checksum; after the
            // piece numbered 1, ord reaches 0.
            ord = (c == ord && sum == entry[13] && pick_lfn(entry, name, length))
                      ? static_cast<BYTE>(ord - 1)
                      : 0xFF;
        } else {
            // A long name is used only when its sequence finished at 0 and its checksum matches
            // this short entry; otherwise the short name replaces it and blk_ofs marks that no
            // long entries belong to it.
            if (ord != 0 || sum != sfn_checksum(entry)) {
                decode_sfn(entry, true, name, length);
                dp->blk_ofs = kNoLfn;
            }
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    dp->sect = 0;
    return res;
}

} // namespace

void open_root(DIR* dp, FATFS* fs) {
    std::memset(&dp->obj, 0, sizeof dp->obj);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    // FAT12/16 roots are a fixed sector region marked by cluster 0; FAT32 and exFAT roots are a
    // cluster chain starting at dirbase.
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.stat = is_exfat(fs) ? kChainFat : kChainNone;
}

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    // Offsets must be whole entries and under the directory limit.
    if (ofs >= max_dir_bytes(fs) || ofs % kEntrySize != 0) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    LBA_t sector;
    if (clst == 0) {
        // The fixed root holds only n_rootdir entries.
        if (fs->fs_type >= FS_FAT32 || ofs / kEntrySize >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        sector = fs->dirbase;
    } else {
        DWORD bytes = cluster_bytes(fs);
        // Follows the chain a cluster at a time. With 512-byte sectors and 2048-byte clusters,
        // offset 5000 passes two clusters and leaves 904: sector 1 of the third cluster, byte 392
        // in the window.
        while (ofs >= bytes) {
            clst = next_cluster(&dp->obj, clst);
            if (clst == kChainDiskError) {
                return FR_DISK_ERR;
            }
            if (!is_valid_cluster(fs, clst)) {
                return FR_INT_ERR;
            }
            ofs -= bytes;
        }
        sector = cluster_to_sector(fs, clst);
        if (sector == 0) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect = sector + ofs / kSectorSize;
    // dir points into the shared window, so it is only meaningful after move_window has brought in
    // dp->sect.
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + kEntrySize;
    // A walk that already ended stays ended.
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs >= max_dir_bytes(fs)) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    // Only a step onto a new sector can cross into a new cluster or end the fixed root.
    if (ofs % kSectorSize == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / kEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / kSectorSize) % fs->csize == 0) {
            DWORD clst = next_cluster(&dp->obj, dp->clust);
            if (clst == kChainDiskError) {
                return FR_DISK_ERR;
            }
            if (clst == kChainBroken) {
                return FR_INT_ERR;
            }
            if (clst == kChainEnd) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // When stretching, a new cluster is chained on and cleared, so its entries start
                // with 0 and read as the end of the directory.
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == kVolumeFull) {
                    return FR_DENIED;
                }
                if (clst == kChainBroken) {
                    return FR_INT_ERR;
                }
                if (clst == kChainDiskError) {
                    return FR_DISK_ERR;
                }
                FRESULT res = clear_cluster(fs, clst);
                // exFAT directories keep their allocated size in their parent's entry, so the size
                // grows by one cluster and the parent entry is rewritten; an object with no
                // recorded parent, such as the root from open_root, has none to update.
                if (res == FR_OK && is_exfat(fs)) {
                    dp->obj.objsize += cluster_bytes(fs);
                    if (dp->obj.c_scl != 0) {
                        res = update_exfat_entry(&dp->obj);
                    }
                }
                if (res != FR_OK) {
                    return res;
                }
            }
            dp->clust = clst;
            dp->sect = cluster_to_sector(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Looks for count consecutive free entries, growing the directory when needed; on success dp is on
// the last of them.
FRESULT dir_alloc(DIR* dp, UINT count) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT run = 0;
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[0];
        // On exFAT any entry with the in-use bit clear is free; on FAT both deleted entries and
        // the end marker are.
        bool free = is_exfat(fs) ? (c & kExInUse) == 0 : (c == kDeletedMark || c == 0);
        run = free ? run + 1 : 0;
        if (run == count) {
            return FR_OK;
        }
        res = dir_next(dp, true);
    }
    // Running out of room, whether a full fixed root or the size limit, is reported as access
    // denied.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

FRESULT dir_read(DIR* dp, WCHAR* name, UINT* length) {
    return is_exfat(dp->obj.fs) ? dir_read_exfat(dp, name, length) : dir_read_fat(dp, name, length);
}

// Matches the name create_name left in fs->lfnbuf and dp->fn; on success dp is on the found entry,
// the short entry on FAT or the last entry of the set on exFAT.
FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    UINT target_length = name_length(fs->lfnbuf);
    WORD hash = is_exfat(fs) ? exfat_name_hash(fs->lfnbuf, target_length) : 0;
    WCHAR name[kMaxNameLength + 1];
    UINT length = 0;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = dir_read(dp, name, &length);
        if (res != FR_OK) {
            break;
        }
        if (is_exfat(fs)) {
            // The stored name hash is a cheap filter before comparing the names themselves.
            if (ld16(fs->dirbuf + kExNameHash) == hash &&
                names_equal(name, length, fs->lfnbuf, target_length)) {
                return FR_OK;
            }
        } else {
            if (names_equal(name, length, fs->lfnbuf, target_length)) {
                return FR_OK;
            }
            // A path segment can also match the stored 8.3 bytes directly, e.g. "PROGRA~1", but
            // only when its own short form lost nothing.
            res = move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            if (!(dp->fn[kNameStatus] & kNameLossy) && std::memcmp(dp->dir, dp->fn, 11) == 0) {
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Recomputes the set checksum and writes the set back from blk_ofs; the entries must already
// exist, so dir_next is not allowed to stretch.
FRESULT store_exfat_set(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* set = fs->dirbuf;
    UINT count = set[kExSetCount] + 1u;
    WORD sum = 0;
    for (UINT i = 0; i < count * kEntrySize; i++) {
        if (i != kExSetSum && i != kExSetSum + 1) {
            sum = checksum16_add(sum, set[i]);
        }
    }
    st16(set + kExSetSum, sum);
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK && i < count; i++) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        std::memcpy(dp->dir, set + i * kEntrySize, kEntrySize);
        // Marks win[] as holding unwritten changes for each entry copied in.
        fs->wflag = 1;
        if (i + 1 < count) {
            res = dir_next(dp, false);
        }
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT dir_register(DIR* dp, BYTE attr, DWORD sclust, FSIZE_t size, BYTE stat) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* name = fs->lfnbuf;
    UINT length = name_length(name);
    if (is_exfat(fs)) {
        // One file entry, one stream entry and enough name entries for the name.
        UINT count = 2 + (length + kExCharsPerNameEntry - 1) / kExCharsPerNameEntry;
        FRESULT res = dir_alloc(dp, count);
        if (res != FR_OK) {
            return res;
        }
        // dir_alloc leaves dp on the last free entry, so the set starts count - 1 entries earlier;
        // for count 3 that is 64 bytes back.
        dp->blk_ofs = dp->dptr - (count - 1) * kEntrySize;
        BYTE* set = fs->dirbuf;
        std::memset(set, 0, count * kEntrySize);
        set[0] = kExFile;
        set[kExSetCount] = static_cast<BYTE>(count - 1);
        st16(set + kExAttr, attr);
        st32(set + kExCrtTime, kTimestamp);
        st32(set + kExModTime, kTimestamp);
        st32(set + kExAccTime, kTimestamp);
        set[kEntrySize] = kExStream;
        set[kExStreamFlags] =
            static_cast<BYTE>(kExAllocPossible | (stat == kChainContiguous ? kExNoFatChain : 0));
        set[kExNameLength] = static_cast<BYTE>(length);
        st16(set + kExNameHash, exfat_name_hash(name, length));
        // A new object's valid size equals its data size.
        st64(set + kExValidSize, size);
        st32(set + kExFirstCluster, sclust);
        st64(set + kExDataSize, size);
        for (UINT i = 0; i < length; i++) {
            BYTE* entry = set + (2 + i / kExCharsPerNameEntry) * kEntrySize;
            entry[0] = kExName;
            st16(entry + 2 + (i % kExCharsPerNameEntry) * 2, name[i]);
        }
        return store_exfat_set(dp);
    }

    BYTE* sn = dp->fn;
    FRESULT res = FR_OK;
    // A lossy short name gets the first free numeric tail; exists starts true so the loop runs at
    // least once.
    if (sn[kNameStatus] & kNameLossy) {
        BYTE base[11];
        std::memcpy(base, sn, 11);
        bool exists = true;
        for (UINT seq = 1; exists && seq <= kNumericTailAttempts; seq++) {
            make_numbered_sfn(sn, base, seq, name, length);
            res = sfn_exists(dp, sn, &exists);
            if (res != FR_OK) {
                return res;
            }
        }
        if (exists) {
            return FR_DENIED;
        }
    }
    // Names that fit 8.3 exactly in upper case need no long entries; "readme.txt" needs one, so
    // two entries are allocated.
    UINT lfn_entries = (sn[kNameStatus] & kNameNeedsLfn)
                           ? (length + kCharsPerLfnEntry - 1) / kCharsPerLfnEntry
                           : 0;
    res = dir_alloc(dp, lfn_entries + 1);
    if (res != FR_OK) {
        return res;
    }
    if (lfn_entries != 0) {
        // Moves back to the first allocated entry; the long-name pieces are written highest number
        // first, and the first one carries the last flag.
        res = dir_sdi(dp, dp->dptr - lfn_entries * kEntrySize);
        BYTE sum = sfn_checksum(sn);
        for (UINT ord = lfn_entries; res == FR_OK && ord >= 1; ord--) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            put_lfn(name, length, dp->dir, ord, sum, ord == lfn_entries);
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
    }
    // After the loop dp is on the slot reserved for the short entry.
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
    }
    if (res != FR_OK) {
        return res;
    }
    BYTE* entry = dp->dir;
    std::memset(entry, 0, kEntrySize);
    std::memcpy(entry, sn, 11);
    entry[kDirAttr] = attr;
    // kTimestamp packs the time in its low 16 bits and the date in its high 16 bits.
    st16(entry + kDirCrtTime, static_cast<WORD>(kTimestamp));
    st16(entry + kDirCrtDate, static_cast<WORD>(kTimestamp >> 16));
    st16(entry + kDirLstAccDate, static_cast<WORD>(kTimestamp >> 16));
    st16(entry + kDirWrtTime, static_cast<WORD>(kTimestamp));
    st16(entry + kDirWrtDate, static_cast<WORD>(kTimestamp >> 16));
    store_entry_cluster(entry, sclust);
    // The FAT size field holds only 32 bits.
    st32(entry + kDirFileSize, static_cast<DWORD>(size));
    fs->wflag = 1;
    return FR_OK;
}

// Expects dp positioned on the entry as left by dir_find or dir_read, with blk_ofs set by that
// read.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (is_exfat(fs)) {
        FRESULT res = dir_sdi(dp, dp->blk_ofs);
        if (res == FR_OK) {
            res = move_window(fs, dp->sect);
        }
        // The count is read from the file entry at blk_ofs; only the in-use bits are cleared, so
        // the entries read as free.
        UINT count = res == FR_OK ? dp->dir[kExSetCount] + 1u : 0;
        if (count > kExMaxSetEntries) {
            return FR_INT_ERR;
        }
        for (UINT i = 0; res == FR_OK && i < count; i++) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            dp->dir[0] &= static_cast<BYTE>(~kExInUse);
            fs->wflag = 1;
            if (i + 1 < count) {
                res = dir_next(dp, false);
            }
        }
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    DWORD last = dp->dptr;
    // Deletes from the first long-name piece, or only the short entry when there is none, up to
    // and including the short entry at the old dptr.
    FRESULT res = dir_sdi(dp, dp->blk_ofs == kNoLfn ? last : dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        dp->dir[0] = kDeletedMark;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Converts the next path segment into fs->lfnbuf, derives the short form in dp->fn and advances
// *path past the separators that follow.
static FRESULT create_name(DIR* dp, const TCHAR** path) {
    FATFS* fs = dp->obj.fs;
    const char* p = *path;
    int length = utf8_segment_to_utf16(p, fs->lfnbuf, kMaxNameLength);
    if (length < 0) {
        return FR_INVALID_NAME;
    }
    for (int i = 0; i < length; i++) {
        if (is_forbidden_char(fs->lfnbuf[i])) {
            return FR_INVALID_NAME;
        }
    }
    while (*p == '/' || *p == '\\') {
        p++;
    }
    *path = p;
    // Trailing spaces and dots are dropped, so "a." names "a", and names made only of dots, such
    // as "." and "..", become empty and are rejected.
    while (length > 0 && (fs->lfnbuf[length - 1] == ' ' || fs->lfnbuf[length - 1] == '.')) {
        length--;
    }
    if (length == 0) {
        return FR_INVALID_NAME;
    }
    fs->lfnbuf[length] = 0;
    // exFAT has no short names, so only the status flags are set.
    if (is_exfat(fs)) {
        dp->fn[kNameStatus] = 0;
    } else {
        make_sfn(fs->lfnbuf, static_cast<UINT>(length), dp->fn);
    }
    // kNameLast tells follow_path and its callers that this is the final segment.
    if (*p == 0) {
        dp->fn[kNameStatus] |= kNameLast;
    }
    return FR_OK;
}

FRESULT follow_path(DIR* dp, const TCHAR* path, DWORD forbidden_dir) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') {
        path++;
    }
    open_root(dp, fs);
    // An empty path names the root itself, positioned at its first entry with no name to look up.
    if (*path == 0) {
        dp->fn[kNameStatus] = kNameNone;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        res = dir_find(dp);
        bool last = (dp->fn[kNameStatus] & kNameLast) != 0;
        if (res != FR_OK) {
            // A missing final segment is FR_NO_FILE, which lets callers create it; a missing
            // intermediate one is FR_NO_PATH.
            return res == FR_NO_FILE && !last ? FR_NO_PATH : res;
        }
        if (last) {
            return FR_OK;
        }
        // Attributes of 0, as entry_attributes answers on a read failure, also stop the walk here.
        if (!(entry_attributes(dp) & AM_DIR)) {
            return FR_NO_PATH;
        }
        FFOBJID child;
        init_object_from_entry(dp, &child);
        // Entering the directory whose first cluster equals forbidden_dir is refused.
        if (forbidden_dir != 0 && child.sclust == forbidden_dir) {
            return FR_DENIED;
        }
        dp->obj = child;
        // On FAT32 and exFAT a first cluster of 0 denotes the root, whose chain starts at dirbase.
        if (dp->obj.sclust == 0 && fs->fs_type >= FS_FAT32) {
            dp->obj.sclust = fs->dirbase;
        }
    }
}

BYTE entry_attributes(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (is_exfat(fs)) {
        // exFAT attributes come from the set dir_read loaded into fs->dirbuf.
        return static_cast<BYTE>(ld16(fs->dirbuf + kExAttr) & kAttrMask);
    }
    return move_window(fs, dp->sect) == FR_OK ? static_cast<BYTE>(dp->dir[kDirAttr] & kAttrMask)
                                              : 0;
}

DWORD load_entry_cluster(const FATFS* fs, const BYTE* entry) {
    DWORD clst = ld16(entry + kDirFstClusLo);
    // Only FAT32 uses the high word of the first cluster; FAT12/16 ignore it.
    if (fs->fs_type == FS_FAT32) {
        clst |= static_cast<DWORD>(ld16(entry + kDirFstClusHi)) << 16;
    }
    return clst;
}

void store_entry_cluster(BYTE* entry, DWORD clst) {
    st16(entry + kDirFstClusLo, static_cast<WORD>(clst));
    st16(entry + kDirFstClusHi, static_cast<WORD>(clst >> 16));
}

void init_object_from_entry(DIR* dp, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    std::memset(obj, 0, sizeof *obj);
    obj->fs = fs;
    obj->id = fs->id;
    if (is_exfat(fs)) {
        const BYTE* set = fs->dirbuf;
        obj->attr = static_cast<BYTE>(ld16(set + kExAttr) & kAttrMask);
        obj->sclust = ld32(set + kExFirstCluster);
        obj->objsize = ld64(set + kExDataSize);
        // A zero first cluster means no allocation; otherwise the stream flags tell a contiguous
        // run from a FAT chain.
        obj->stat = obj->sclust == 0                        ? kChainNone
                    : (set[kExStreamFlags] & kExNoFatChain) ? kChainContiguous
                                                            : kChainFat;
        // Records where the entry lives so load_object_entry can find it again. exFAT directory
        // sizes count whole clusters, so the parent's size has zero low bits and its chain state
        // fits in the low byte of c_size.
        obj->c_scl = dp->obj.sclust;
        obj->c_size = static_cast<DWORD>(dp->obj.objsize & 0xFFFFFF00u) | dp->obj.stat;
        obj->c_ofs = dp->blk_ofs;
        return;
    }
    // On a read failure the object stays zeroed apart from fs and id.
    if (move_window(fs, dp->sect) != FR_OK) {
        return;
    }
    obj->attr = static_cast<BYTE>(dp->dir[kDirAttr] & kAttrMask);
    obj->sclust = load_entry_cluster(fs, dp->dir);
    obj->objsize = ld32(dp->dir + kDirFileSize);
}

// Rebuilds a DIR on the containing directory from c_scl, c_size and c_ofs and loads the entry set
// into fs->dirbuf, replacing whatever set it held.
FRESULT load_object_entry(DIR* dp, const FFOBJID* obj) {
    FATFS* fs = obj->fs;
    std::memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = static_cast<BYTE>(obj->c_size & 0xFF);
    dp->obj.objsize = obj->c_size & 0xFFFFFF00u;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
    }
    if (res != FR_OK) {
        return res;
    }
    dp->blk_ofs = obj->c_ofs;
    return load_exfat_set(dp);
}

FRESULT update_exfat_entry(FFOBJID* obj) {
    DIR dir;
    FRESULT res = load_object_entry(&dir, obj);
    if (res != FR_OK) {
        return res;
    }
    BYTE* set = obj->fs->dirbuf;
    // Rewrites the stream entry from the object, with valid size equal to the data size, and sets
    // the archive bit on files.
    set[kExStreamFlags] =
        static_cast<BYTE>(kExAllocPossible | (obj->stat == kChainContiguous ? kExNoFatChain : 0));
    st32(set + kExFirstCluster, obj->sclust);
    st64(set + kExValidSize, obj->objsize);
    st64(set + kExDataSize, obj->objsize);
    st32(set + kExModTime, kTimestamp);
    st32(set + kExAccTime, kTimestamp);
    if (!(obj->attr & AM_DIR)) {
        st16(set + kExAttr, static_cast<WORD>(ld16(set + kExAttr) | AM_ARC));
    }
    return store_exfat_set(&dir);
}

void get_fileinfo(DIR* dp, const WCHAR* name, UINT length, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    if (is_exfat(fs)) {
        const BYTE* set = fs->dirbuf;
        // A name that cannot be converted is shown as "?".
        if (!utf16_to_utf8(name, length, fno->fname, sizeof fno->fname)) {
            std::strcpy(fno->fname, "?");
        }
        fno->altname[0] = 0;
        fno->fattrib = static_cast<BYTE>(ld16(set + kExAttr) & kAttrMask);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(set + kExDataSize);
        DWORD stamp = ld32(set + kExModTime);
        fno->fdate = static_cast<WORD>(stamp >> 16);
        fno->ftime = static_cast<WORD>(stamp);
        return;
    }
    if (move_window(fs, dp->sect) != FR_OK) {
        fno->fname[0] = 0;
        return;
    }
    const BYTE* entry = dp->dir;
    WCHAR short_name[13];
    UINT short_length;
    decode_sfn(entry, false, short_name, &short_length);
    // The short name is reported without the lower-case flags; if the long name does not convert,
    // the short name stands in for it.
    utf16_to_utf8(short_name, short_length, fno->altname, sizeof fno->altname);
    if (!utf16_to_utf8(name, length, fno->fname, sizeof fno->fname)) {
        std::strcpy(fno->fname, fno->altname);
    }
    fno->fattrib = static_cast<BYTE>(entry[kDirAttr] & kAttrMask);
    // Directories are reported with size 0.
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(entry + kDirFileSize);
    fno->fdate = ld16(entry + kDirWrtDate);
    fno->ftime = ld16(entry + kDirWrtTime);
}

// Sets *res and answers true only when reading from the first entry finds nothing; dot entries do
// not count because dir_read skips them. A found entry answers false with FR_OK.
bool dir_is_empty(DIR* dp, FRESULT* res) {
    WCHAR name[kMaxNameLength + 1];
    UINT length;
    *res = dir_sdi(dp, 0);
    if (*res != FR_OK) {
        return false;
    }
    *res = dir_read(dp, name, &length);
    if (*res == FR_NO_FILE) {
        *res = FR_OK;
        return true;
    }
    return false;
}

FRESULT find_label_entry(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const BYTE* entry = dp->dir;
        if (entry[0] == 0) {
            return FR_NO_FILE;
        }
        // On FAT the label is the volume-bit entry with at most the archive bit besides; long-name
        // entries carry other bits too, so the exact comparison excludes them.
        if (is_exfat(fs) ? entry[0] == kExLabel
                         : entry[0] != kDeletedMark &&
                               (entry[kDirAttr] & kAttrMask & ~AM_ARC) == kAttrVolume) {
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res;
}

} // namespace ff
