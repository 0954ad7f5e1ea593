// A block device in memory, registered as the next free drive when it is made. Its memory is
// taken zero-filled from the system on demand, so a large disk costs only the sectors written.
#pragma once

#include "block_device.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class RamBlockDevice final : public BlockDevice {
  public:
    explicit RamBlockDevice(LBA_t sectors, DWORD erase_block_sectors = 1);
    ~RamBlockDevice() = default;

    DiskGeometry geometry() const override { return {sectors_, 512, erase_block_sectors_}; }

    std::span<uint8_t> bytes() { return {storage_.get(), static_cast<size_t>(sectors_) * 512}; }
    uint8_t* sector(LBA_t lba) { return storage_.get() + static_cast<size_t>(lba) * 512; }

    // The whole disk as an image file, and back; a shorter file leaves the rest zero, a longer
    // one is cut to the disk's size. False when the file cannot be written or read.
    bool save(const std::string& file) const;
    bool load(const std::string& file);

  protected:
    bool read_sectors(BYTE* buff, LBA_t sector, UINT count) override;
    bool write_sectors(const BYTE* buff, LBA_t sector, UINT count) override;

  private:
    struct FreeStorage {
        void operator()(uint8_t* storage) const;
    };
    LBA_t sectors_;
    DWORD erase_block_sectors_;
    std::unique_ptr<uint8_t, FreeStorage> storage_;
};
