/*
 * Wraps a read-write device mapping of kBackupSramSize bytes at kBackupSramBase, zeroed when
 * created, and moves its whole image between a file and the model's view.
 */
#include "backup_sram.h"

namespace sim {

std::unique_ptr<BackupSram> BackupSram::create(std::string* error) {
    auto mapping = DeviceMapping::create(
        "backup SRAM",
        kBackupSramBase,
        kBackupSramSize,
        DeviceMapping::FirmwareAccess::read_write,
        0,
        error
    );
    return mapping ? std::unique_ptr<BackupSram>(new BackupSram(std::move(mapping))) : nullptr;
}

bool BackupSram::load(const std::string& path, std::string* error) {
    // The file goes into the model's writable view, which shares its pages with the device
    // address, so firmware sees the loaded bytes at once.
    return load_image_file(path, mapping_->model_view(), kBackupSramSize, error);
}

bool BackupSram::save(const std::string& path, std::string* error) const {
    return save_image_file(path, mapping_->model_view(), kBackupSramSize, error);
}

} // namespace sim
