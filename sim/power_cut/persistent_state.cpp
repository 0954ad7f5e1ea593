/*
 * Creates, loads, saves and copies a board's state folder. Loading and saving walk the files in
 * the same order (flash, backup SRAM, backup domain, option bytes, SD image) and stop at the first
 * failure, leaving its message in *error. Files written before that failure stay written. A null
 * model pointer is skipped. The SD card is handled apart: loading points the card at the folder's
 * image instead of reading it, which is why saving can skip the image when the card already runs
 * on that file.
 */
#include "persistent_state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "image_file.h"
#include "settings_text.h"
#include "sd_card.h"

namespace sim {
namespace {

bool make_folder(const std::string& folder, std::string* error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        *error = "cannot create " + folder + ": " + code.message();
        return false;
    }
    return true;
}

// Sets the file's length with ftruncate instead of writing zeros, so the filesystem may keep the
// image sparse. The block count is widened to off_t before the multiply so that a large count does
// not overflow 32 bits. Close is still attempted when sizing failed, and any failure is reported
// with errno's text.
bool create_sd_image(const std::string& path, uint32_t blocks, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized =
        fd >= 0 && ftruncate(fd, static_cast<off_t>(blocks) * kSimSdCardBlockSize) == 0;
    if (fd < 0 || close(fd) != 0 || !sized) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

PersistentModels persistent_models(Board& board) {
    return {
        &board.flash(),
        &board.backup_sram(),
        &board.backup_domain(),
        &board.sd_card(),
        &board.flash_controller()};
}

std::string state_file(const std::string& folder, const char* name) {
    return folder + "/" + name;
}

bool state_create(const std::string& folder, uint32_t sd_blocks, std::string* error) {
    // A zero-block card is refused before the folder is created or touched.
    if (sd_blocks == 0) {
        *error = "an SD card holds at least one block";
        return false;
    }
    if (!make_folder(folder, error)) {
        return false;
    }
    // Erased flash is every byte set to kFlashErased and the backup SRAM starts zeroed. A
    // default-constructed BackupDomain and default FlashControllerOptions supply the other two
    // text files.
    const std::vector<uint8_t> flash(kFlashSize, kFlashErased);
    const std::vector<uint8_t> sram(kBackupSramSize, 0);
    return save_image_file(
               state_file(folder, kStateFlashFile), flash.data(), flash.size(), error
           ) &&
           save_image_file(
               state_file(folder, kStateBackupSramFile), sram.data(), sram.size(), error
           ) &&
           BackupDomain().save(state_file(folder, kStateBackupDomainFile), error) &&
           write_text_file(
               state_file(folder, kStateOptionBytesFile),
               option_bytes_text(FlashControllerOptions{}.option_bytes),
               error
           ) &&
           create_sd_image(state_file(folder, kStateSdCardFile), sd_blocks, error);
}

bool state_load(const std::string& folder, const PersistentModels& models, std::string* error) {
    if (models.flash && !models.flash->load(state_file(folder, kStateFlashFile), error)) {
        return false;
    }
    if (models.backup_sram &&
        !models.backup_sram->load(state_file(folder, kStateBackupSramFile), error)) {
        return false;
    }
    if (models.backup_domain &&
        !models.backup_domain->load(state_file(folder, kStateBackupDomainFile), error)) {
        return false;
    }
    if (models.flash_controller && !models.flash_controller->load_option_bytes(
                                       state_file(folder, kStateOptionBytesFile), error
                                   )) {
        return false;
    }
    if (models.sd_card) {
        SdCard& card = *models.sd_card;
        // A card already present keeps its identity across the reload; otherwise the default
        // identity is used.
        const SimSdCardIdentity identity =
            card.present() ? card.identity() : sim_sd_card_default_identity();
        if (!card.insert(state_file(folder, kStateSdCardFile).c_str(), identity)) {
            *error = card.last_error();
            return false;
        }
    }
    return true;
}

bool state_save(const std::string& folder, const PersistentModels& models, std::string* error) {
    if (!make_folder(folder, error)) {
        return false;
    }
    if (models.flash && !models.flash->save(state_file(folder, kStateFlashFile), error)) {
        return false;
    }
    if (models.backup_sram &&
        !models.backup_sram->save(state_file(folder, kStateBackupSramFile), error)) {
        return false;
    }
    if (models.backup_domain &&
        !models.backup_domain->save(state_file(folder, kStateBackupDomainFile), error)) {
        return false;
    }
    if (models.flash_controller && !models.flash_controller->save_option_bytes(
                                       state_file(folder, kStateOptionBytesFile), error
                                   )) {
        return false;
    }
    if (models.sd_card) {
        const std::string image = state_file(folder, kStateSdCardFile);
        // equivalent() returns false and sets code when either path does not exist, as on the
        // first save into a new folder, so the image is then written out.
        std::error_code code;
        // A card running on the folder's own image has already written every block there.
        if (!std::filesystem::equivalent(models.sd_card->image_path(), image, code) &&
            !models.sd_card->save_image(image, error)) {
            return false;
        }
    }
    return true;
}

bool state_copy(const std::string& from, const std::string& to, std::string* error) {
    if (!make_folder(to, error)) {
        return false;
    }
    std::error_code code;
    // Only regular files are copied, through copy_image_file; subfolders are skipped. If the
    // source cannot be read, the loop runs zero times and the failure is reported from code
    // afterwards.
    for (const auto& entry : std::filesystem::directory_iterator(from, code)) {
        if (entry.is_regular_file() &&
            !copy_image_file(
                entry.path().string(),
                (std::filesystem::path(to) / entry.path().filename()).string(),
                error
            )) {
            return false;
        }
    }
    if (code) {
        *error = "cannot read " + from + ": " + code.message();
        return false;
    }
    return true;
}

} // namespace sim
