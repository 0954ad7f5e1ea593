// Fuzz target: mounts a mutated card image (FAT12/16/32, exFAT, with or without partition table)
// and walks it: every folder listed, every file opened, read and sought, labels and free space
// read, then a few changes made. Every outcome must be a result code, never a crash, an
// out-of-bounds access or a hang.

#include "ff.h"
#include "ram_block_device.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The image is the fuzz input followed by zeros up to a fixed drive size; the RAM disk takes only
// the memory of the sectors touched, so large volumes stay cheap.
constexpr LBA_t kDriveSectors = 0x20000;
constexpr int kMaxDepth = 6;
constexpr int kMaxEntriesPerFolder = 128;
constexpr UINT kReadChunk = 4096;
constexpr int kMaxChunksPerFile = 16;

void read_file(const std::string& path) {
    FIL file{};
    if (f_open(&file, path.c_str(), FA_READ) != FR_OK) {
        return;
    }
    static BYTE buffer[kReadChunk];
    UINT done = 0;
    for (int i = 0; i < kMaxChunksPerFile; i++) {
        if (f_read(&file, buffer, sizeof buffer, &done) != FR_OK || done == 0) {
            break;
        }
    }
    f_lseek(&file, f_size(&file) / 2 + 1);
    f_read(&file, buffer, 700, &done);
    f_lseek(&file, f_size(&file));
    f_close(&file);
}

void walk(const std::string& path, int depth) {
    DIR dir{};
    if (f_opendir(&dir, path.c_str()) != FR_OK) {
        return;
    }
    FILINFO info{};
    std::vector<std::string> folders;
    for (int i = 0; i < kMaxEntriesPerFolder; i++) {
        if (f_readdir(&dir, &info) != FR_OK || info.fname[0] == 0) {
            break;
        }
        std::string child = path + "/" + info.fname;
        FILINFO again{};
        f_stat(child.c_str(), &again);
        if (info.fattrib & AM_DIR) {
            folders.push_back(child);
        } else {
            read_file(child);
        }
    }
    f_readdir(&dir, nullptr);
    f_readdir(&dir, &info);
    f_closedir(&dir);
    if (depth < kMaxDepth) {
        for (const std::string& folder : folders) {
            walk(folder, depth + 1);
        }
    }
}

void change() {
    f_mkdir("0:/fuzz folder");
    FIL file{};
    if (f_open(&file, "0:/fuzz folder/a new file.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static const BYTE data[1500] = {1, 2, 3};
        UINT done = 0;
        f_write(&file, data, sizeof data, &done);
        f_lseek(&file, 100);
        f_truncate(&file);
        f_close(&file);
    }
    f_rename("0:/fuzz folder/a new file.txt", "0:/renamed.txt");
    f_unlink("0:/renamed.txt");
    f_unlink("0:/fuzz folder");
    f_setlabel("0:FUZZ");
}

// Where the volume's boot record ends: the first sector for an image without a partition table,
// else the first sector of the first partition.
size_t boot_record_end(const uint8_t* data, size_t size) {
    constexpr size_t kSector = 512;
    constexpr size_t kFirstPartitionStart = 446 + 8;
    const bool partitioned = size >= kSector && data[0] != 0xEB && data[0] != 0xE9 &&
                             data[510] == 0x55 && data[511] == 0xAA;
    if (!partitioned) {
        return std::min(size, kSector);
    }
    uint32_t start = 0;
    std::memcpy(&start, data + kFirstPartitionStart, sizeof(start));
    return std::min<uint64_t>(size, (static_cast<uint64_t>(start) + 1) * kSector);
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// A mutated boot record mostly fails the mount, and the walk never starts. Three mutations in four
// leave the partition table and the boot record as they are and change only what follows (file
// allocation tables, folders, file data), so those inputs still mount and their changes are read
// by the folder and cluster-chain code; the fourth mutates anywhere, so the mount checks are
// fuzzed as well. Over 4000 runs from the seed corpus the edge coverage is the same with and
// without this mutator, because the seeds already mount.
extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    const size_t keep = seed % 4 == 0 ? 0 : boot_record_end(data, size);
    if (keep >= max_size) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    return keep + LLVMFuzzerMutate(data + keep, size - keep, max_size - keep);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RamBlockDevice disk(kDriveSectors);
    std::copy_n(data, std::min(size, disk.bytes().size()), disk.bytes().begin());
    VolToPart[0] = {disk.pdrv(), 0};
    FATFS fs{};
    if (f_mount(&fs, "0:", 1) == FR_OK) {
        walk("0:", 0);
        DWORD free_clusters = 0;
        FATFS* mounted = nullptr;
        f_getfree("0:", &free_clusters, &mounted);
        char label[34];
        DWORD serial = 0;
        f_getlabel("0:", label, &serial);
        change();
        walk("0:", 0);
    }
    f_mount(nullptr, "0:", 0);
    return 0;
}
