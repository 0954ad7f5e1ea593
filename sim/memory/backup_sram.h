#pragma once
// The backup SRAM: 2 KiB at 0x40036400 that keep their contents while the backup domain has
// power. Firmware reads and writes it as plain memory at the device address.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "device_mapping.h"
#include "image_file.h"

namespace sim {

inline constexpr uint32_t kBackupSramBase = 0x40036400;
inline constexpr uint32_t kBackupSramSize = 2048;

class BackupSram {
  public:
    /// Maps the memory, zeroed, at its device address; on failure answers null with the reason
    /// in `error`.
    static std::unique_ptr<BackupSram> create(std::string* error);

    /// The memory as firmware sees it at kBackupSramBase.
    std::span<uint8_t> bytes() { return {mapping_->model_view(), kBackupSramSize}; }
    std::span<const uint8_t> bytes() const { return {mapping_->model_view(), kBackupSramSize}; }

    /// The image file is exactly kBackupSramSize bytes.
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error) const;

  private:
    explicit BackupSram(std::unique_ptr<DeviceMapping> mapping) : mapping_(std::move(mapping)) {}

    std::unique_ptr<DeviceMapping> mapping_;
};

} // namespace sim
