// An SD card image file as physical drive for the file system library.
#pragma once

#include "fatfs_driver.h"

#include <cstdint>
#include <string>

class ImageDisk {
  public:
    ImageDisk() = default;
    ~ImageDisk();
    ImageDisk(const ImageDisk&) = delete;
    ImageDisk& operator=(const ImageDisk&) = delete;

    // Opens the image and registers it as a drive; answers false with errno set on failure.
    bool open(const std::string& file, bool writable);
    uint8_t pdrv() const { return static_cast<uint8_t>(path_[0] - '0'); }
    uint64_t sectors() const { return sectors_; }

    // Creates (or truncates) a sparse image file of the given size.
    static bool create(const std::string& file, uint64_t bytes);

  private:
    friend struct ImageDiskDriver;
    int fd_ = -1;
    bool writable_ = false;
    uint64_t sectors_ = 0;
    char path_[4] = {};
    uint8_t lun_ = 0;
};
