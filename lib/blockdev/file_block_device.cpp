/*
 * Backs a block device with a host image file. open() keeps the file's descriptor, sizes the drive
 * from the file's length and attaches it. The sector transfers turn sector numbers into byte
 * offsets at 512 bytes a sector for host_file_read_at and host_file_write_at. create() only makes
 * and sizes a file and leaves no descriptor open, so the image still has to be opened before it is
 * a drive.
 */
#include "file_block_device.h"

#include "host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileBlockDevice::~FileBlockDevice() {
    // Detaching comes before the descriptor is closed, so the drive is never left attached to a
    // closed descriptor.
    detach();
    if (fd_ >= 0) {
        if (writable_) {
            fsync(fd_);
        }
        close(fd_);
    }
}

bool FileBlockDevice::open(const std::string& file, bool writable) {
    fd_ = ::open(file.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd_ < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        return false;
    }
    writable_ = writable;
    // Integer division drops a trailing partial sector: a 1000-byte file gives 1 sector.
    sectors_ = static_cast<uint64_t>(info.st_size) / 512;
    if (!attach()) {
        // A failed attach() sets EBUSY, so every false answer from open() comes with errno set.
        errno = EBUSY;
        return false;
    }
    return true;
}

bool FileBlockDevice::create(const std::string& file, uint64_t bytes) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    return close(fd) == 0 && ok;
}

// The file system counts sectors in 32 bits; a larger image shows its first 2^32 - 1 sectors.
// Formatted data areas start on 256 KiB boundaries, as on the device's card.
DiskGeometry FileBlockDevice::geometry() const {
    // An image of exactly 2^32 sectors reports 0xFFFFFFFF.
    LBA_t count = sectors_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<LBA_t>(sectors_);
    return {count, 512, 512};
}

bool FileBlockDevice::read_sectors(BYTE* buff, LBA_t sector, UINT count) {
    // Count and sector are widened before multiplying, so the byte length and offset are computed
    // in size_t and off_t rather than in the narrower sector types.
    return host_file_read_at(
        fd_, buff, static_cast<size_t>(count) * 512, static_cast<off_t>(sector) * 512
    );
}

bool FileBlockDevice::write_sectors(const BYTE* buff, LBA_t sector, UINT count) {
    return host_file_write_at(
        fd_, buff, static_cast<size_t>(count) * 512, static_cast<off_t>(sector) * 512
    );
}
