// A block device in memory for the file system tests: 512-byte sectors, optional write
// protection and failure injection, registered through the disk driver table.
#pragma once

#include "fatfs_driver.h"

#include <cstdint>
#include <string>
#include <vector>

class RamDisk {
  public:
    explicit RamDisk(uint32_t sectors, uint32_t block_size = 1);
    ~RamDisk();
    RamDisk(const RamDisk&) = delete;
    RamDisk& operator=(const RamDisk&) = delete;

    // Drive path the disk was registered under ("0:/" or "1:/").
    const char* path() const { return path_; }
    uint8_t pdrv() const { return static_cast<uint8_t>(path_[0] - '0'); }

    std::vector<uint8_t>& bytes() { return bytes_; }
    uint8_t* sector(uint32_t lba) { return bytes_.data() + static_cast<size_t>(lba) * 512; }

    bool save(const std::string& file) const;
    bool load(const std::string& file);

    bool write_protected = false;
    bool not_ready = false;
    // Number of further successful transfers before every transfer fails (negative: never).
    int64_t fail_after = -1;
    uint32_t block_size;
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint32_t initialise_calls = 0;
    uint32_t syncs = 0;

  private:
    friend struct RamDiskDriver;
    std::vector<uint8_t> bytes_;
    char path_[4] = {};
    uint8_t lun_;
};
