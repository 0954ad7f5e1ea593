// Writes the seed images of the file system fuzz target: small volumes of each type with folders,
// long names and files, trailing zero sectors cut off (the target supplies them again).

#include "ram_block_device.h"

#include "ff.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// One seed image: output file name, format flags for f_mkfs, disk size in sectors and allocation
// unit size in bytes; with 512 bytes each cluster is a single sector.
struct Seed {
    const char* name;
    BYTE fmt;
    uint32_t sectors;
    DWORD au_size;
};

// Entries without FM_SFD get a partition table in front of the volume. The FAT32 seed needs its
// 66700 sectors because FAT32 wants at least 65525 clusters.
constexpr Seed kSeeds[] = {
    {"fat12.img", FM_FAT | FM_SFD, 256, 512},
    {"fat12_partitioned.img", FM_FAT, 384, 512},
    {"fat16.img", FM_FAT | FM_SFD, 4200, 512},
    {"fat32.img", FM_FAT32 | FM_SFD, 66700, 512},
    {"exfat.img", FM_EXFAT | FM_SFD, 256, 512},
    {"exfat_partitioned.img", FM_EXFAT, 400, 512},
};

// Builds the same tree on each freshly mounted drive 0: two nested folders (the inner one with a
// long name), a 1500-byte file with a non-ASCII name inside them, a short-named file at the root,
// and a label. The && chain stops at the first call that fails and returns false.
bool fill() {
    FIL file{};
    UINT done = 0;
    std::string text(1500, 'x');
    return f_mkdir("0:/Folder") == FR_OK &&
           f_mkdir("0:/Folder/Sub folder with a long name") == FR_OK &&
           f_open(
               &file, "0:/Folder/Sub folder with a long name/Grüße.txt", FA_WRITE | FA_CREATE_NEW
           ) == FR_OK &&
           f_write(&file, text.data(), static_cast<UINT>(text.size()), &done) == FR_OK &&
           f_close(&file) == FR_OK &&
           f_open(&file, "0:/SHORT.TXT", FA_WRITE | FA_CREATE_NEW) == FR_OK &&
           f_write(&file, "hi", 2, &done) == FR_OK && f_close(&file) == FR_OK &&
           f_setlabel("0:Seed") == FR_OK;
}

} // namespace

// Takes one argument, the folder the images go to. It exits with 2 on wrong usage and with 1 when
// an image cannot be made or written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
        return 2;
    }
    for (const Seed& seed : kSeeds) {
        RamBlockDevice disk(seed.sectors);
        // Drive 0 is pointed at this disk's physical drive, so the "0:" paths below reach the disk
        // made in this round.
        VolToPart[0] = {disk.pdrv(), 0};
        MKFS_PARM opt{seed.fmt, 1, 1, 0, seed.au_size};
        BYTE work[512];
        FATFS fs{};
        if (f_mkfs("0:", &opt, work, sizeof work) != FR_OK || f_mount(&fs, "0:", 1) != FR_OK ||
            !fill()) {
            std::fprintf(stderr, "make_fuzz_corpus: cannot make %s\n", seed.name);
            return 1;
        }
        f_mount(nullptr, "0:", 0);
        size_t used = disk.bytes().size();
        // Trailing zero bytes are cut. For example, if the last nonzero byte is at offset 70000,
        // 70001 bytes are written.
        while (used > 0 && disk.bytes()[used - 1] == 0) {
            used--;
        }
        std::ofstream out(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
        out.write(
            reinterpret_cast<const char*>(disk.bytes().data()), static_cast<std::streamsize>(used)
        );
        // The stream state covers both the open and the write.
        if (!out) {
            return 1;
        }
    }
    return 0;
}
