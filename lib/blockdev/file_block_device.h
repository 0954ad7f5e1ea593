// An image file as block device: each transfer is one pread() or pwrite() of all its sectors.
#pragma once

#include "block_device.h"

#include <cstdint>
#include <string>

class FileBlockDevice final : public BlockDevice {
  public:
    FileBlockDevice() = default;
    ~FileBlockDevice();

    // Opens the image (read-only unless writable) and registers it as the next free drive;
    // answers false with errno set when the file cannot be opened or no drive is free. The
    // sector count is the file's size in whole sectors.
    bool open(const std::string& file, bool writable);

    // Creates (or truncates) a sparse image file of the given size.
    static bool create(const std::string& file, uint64_t bytes);

    DiskGeometry geometry() const override;
    uint64_t sectors() const { return sectors_; }

  protected:
    bool read_sectors(BYTE* buff, LBA_t sector, UINT count) override;
    bool write_sectors(const BYTE* buff, LBA_t sector, UINT count) override;
    bool read_only() const override { return !writable_; }

  private:
    int fd_ = -1;
    bool writable_ = false;
    uint64_t sectors_ = 0;
};
