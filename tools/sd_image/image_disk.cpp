/*
 * Lets the FAT library use an image file on the host as a disk. open opens the file, derives the
 * sector count from its size, takes the first free slot in the drive table and links the static
 * ImageDiskDriver callbacks for that drive number. The callbacks find their disk through that
 * table and map 512-byte sector requests onto pread and pwrite. The destructor flushes, closes and
 * frees the slot.
 */
#include "image_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One slot per physical drive number. open fills the first empty slot and the destructor empties
// it, so the static callbacks, which receive only the drive number, find their disk here.
ImageDisk* drives[FATFS_MAX_DRIVERS];
} // namespace

struct ImageDiskDriver {
    // Nothing is left to set up because open already opened the file, so initializing only reports
    // the same status.
    static DSTATUS initialize(BYTE lun) { return status(lun); }

    // Reports not initialised for an empty slot or a closed file, write-protected for an image
    // opened read-only, and ready otherwise.
    static DSTATUS status(BYTE lun) {
        ImageDisk* disk = drives[lun];
        if (disk == nullptr || disk->fd_ < 0) {
            return STA_NOINIT;
        }
        return disk->writable_ ? 0 : STA_PROTECT;
    }

    // The sum is taken in 64 bits so a large sector plus count cannot wrap to a small in-range
    // value; the last allowed sector is sectors_ - 1.
    static bool in_range(ImageDisk* disk, LBA_t sector, UINT count) {
        return static_cast<uint64_t>(sector) + count <= disk->sectors_;
    }

    static DRESULT read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
        ImageDisk* disk = drives[lun];
        if (!in_range(disk, sector, count)) {
            return RES_PARERR;
        }
        size_t bytes = static_cast<size_t>(count) * 512;
        // Sectors are fixed at 512 bytes, so sector 3 with count 2 reads 1024 bytes from offset
        // 1536; a short read counts as an error.
        ssize_t done = pread(disk->fd_, buff, bytes, static_cast<off_t>(sector) * 512);
        return done == static_cast<ssize_t>(bytes) ? RES_OK : RES_ERROR;
    }

    static DRESULT write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
        ImageDisk* disk = drives[lun];
        // Write protection is checked before the range, so a read-only image answers RES_WRPRT
        // even for an out-of-range request.
        if (!disk->writable_) {
            return RES_WRPRT;
        }
        if (!in_range(disk, sector, count)) {
            return RES_PARERR;
        }
        size_t bytes = static_cast<size_t>(count) * 512;
        ssize_t done = pwrite(disk->fd_, buff, bytes, static_cast<off_t>(sector) * 512);
        return done == static_cast<ssize_t>(bytes) ? RES_OK : RES_ERROR;
    }

    static DRESULT ioctl(BYTE lun, BYTE cmd, void* buff) {
        ImageDisk* disk = drives[lun];
        switch (cmd) {
        // Writes go straight to the file through pwrite, so nothing is held here to flush; the
        // destructor's fsync pushes them to storage.
        case CTRL_SYNC:
            return RES_OK;
        // The count is clamped to the largest 32-bit value, so a very large image reports
        // 0xFFFFFFFF sectors rather than a wrapped count.
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) =
                disk->sectors_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<LBA_t>(disk->sectors_);
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            // Like the device's card: formatted data areas start on 256 KiB boundaries.
            *static_cast<DWORD*>(buff) = 512;
            return RES_OK;
        default:
            return RES_PARERR;
        }
    }
};

namespace {
const FatfsDiskDriver image_driver = {
    ImageDiskDriver::initialize,
    ImageDiskDriver::status,
    ImageDiskDriver::read,
    ImageDiskDriver::write,
    ImageDiskDriver::ioctl,
};
} // namespace

ImageDisk::~ImageDisk() {
    if (fd_ >= 0) {
        // Flushes before closing so written sectors reach storage, then frees the slot and the
        // driver link.
        fsync(fd_);
        close(fd_);
        drives[lun_] = nullptr;
        fatfs_unlink_driver(path_);
    }
}

bool ImageDisk::open(const std::string& file, bool writable) {
    fd_ = ::open(file.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd_ < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        return false;
    }
    writable_ = writable;
    // A trailing partial sector is ignored, so a 1000-byte file has 1 sector.
    sectors_ = static_cast<uint64_t>(info.st_size) / 512;
    uint8_t lun = 0;
    // The first free slot becomes the drive number; with every slot taken, open fails.
    while (lun < FATFS_MAX_DRIVERS && drives[lun] != nullptr) {
        lun++;
    }
    if (lun == FATFS_MAX_DRIVERS || fatfs_link_driver(&image_driver, path_, lun) != 0) {
        return false;
    }
    lun_ = lun;
    drives[lun] = this;
    return true;
}

bool ImageDisk::create(const std::string& file, uint64_t bytes) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    // close runs even when ftruncate failed, because it is evaluated first in the return; the size
    // comes from ftruncate alone, with no data written.
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    return close(fd) == 0 && ok;
}
