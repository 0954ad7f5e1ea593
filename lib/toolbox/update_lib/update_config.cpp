/*
 * Locates and checks an update manifest before an update runs. A pointer file on external storage
 * holds the manifest's path; update_config_load opens that manifest, parses it into the
 * UpdateManifest owned by UpdateConfig, prefixes its paths with the manifest's folder, then checks
 * version, hardware target and the updater stage file's presence and CRC-32. UpdateConfig holds
 * the storage record, one reusable File and the manifest; the file is closed after each use so the
 * next open starts fresh.
 */
#include "update_config.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/version/version.h>
#include <lib/toolbox/crc32_calc.h>
#include <lib/toolbox/path.h>

#include <stdlib.h>

#define TAG "Updater"

namespace {

constexpr const char* update_pointer_path = "/ext/.sys_update.txt";
// Longest path taken from the pointer file; any longer content is cut off after 255 bytes.
constexpr size_t update_pointer_max_length = 255;
constexpr uint32_t update_manifest_supported_version = 1;

/// Reads the pointer file from the open `file` into `manifest_path_output`.
bool update_config_read_pointer(File* file, KoviString* manifest_path_output) {
    if (!storage_file_open(file, update_pointer_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Ptr open failed: %s, Err: %s",
            update_pointer_path,
            storage_error_get_desc(storage_file_get_error(file))
        );
        return false;
    }
    // One byte beyond the limit leaves room for the terminator written after the read.
    char buffer[update_pointer_max_length + 1];
    const size_t read = storage_file_read(file, buffer, update_pointer_max_length);
    // An empty pointer file fails just as a read error does.
    if (storage_file_get_error(file) != FSE_OK || read == 0) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Ptr read failed: %s, Bytes: %d",
            storage_error_get_desc(storage_file_get_error(file)),
            static_cast<int>(read)
        );
        return false;
    }
    buffer[read] = '\0';
    kovi_string_set_str(manifest_path_output, buffer);
    kovi_log_print_format(KoviLogLevelDebug, TAG, "Update path read: '%s'", buffer);
    return true;
}

/// The checks after the manifest is parsed, in order; the manifest's paths are absolute by now.
UpdateConfigValidation update_config_validate(UpdateConfig* state) {
    const UpdateManifest* manifest = state->config;
    // Checks run in this order and the first failure decides the result: a manifest of another
    // version is refused before its target or stage is examined.
    if (manifest->version != update_manifest_supported_version) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Manifest version mismatch: expected %d, got %lu",
            static_cast<int>(update_manifest_supported_version),
            static_cast<unsigned long>(manifest->version)
        );
        return UpdateConfigValidationOutdatedManifestVersion;
    }

    const uint8_t device_target = kovi_hal_version_get_hw_target();
    if (manifest->target != device_target) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Target mismatch: manifest for '%u', device is '%u'",
            static_cast<unsigned>(manifest->target),
            static_cast<unsigned>(device_target)
        );
        return UpdateConfigValidationTargetMismatch;
    }

    const char* stage_path = kovi_string_get_cstr(manifest->updater_stage);
    if (kovi_string_empty(manifest->updater_stage)) {
        kovi_log_print_format(KoviLogLevelError, TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if (!storage_file_open(state->file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The file is closed even when open failed, so state->file can be opened again by later
        // calls.
        storage_file_close(state->file);
        kovi_log_print_format(KoviLogLevelError, TAG, "Failed to open stage file %s", stage_path);
        return UpdateConfigValidationStageMissing;
    }
    // The stage file's CRC-32 must equal the value recorded in the manifest; the file is closed
    // before the comparison.
    const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
    storage_file_close(state->file);
    if (crc != manifest->updater_stage_crc32) {
        kovi_log_print_format(
            KoviLogLevelError,
            TAG,
            "Stage %s CRC mismatch: expected %08lX, got %08lX",
            stage_path,
            static_cast<unsigned long>(manifest->updater_stage_crc32),
            static_cast<unsigned long>(crc)
        );
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

} // namespace

UpdateConfig* update_config_alloc(void) {
    auto* state = static_cast<UpdateConfig*>(malloc(sizeof(UpdateConfig)));
    // The storage record stays open as long as the state lives; update_config_free closes it only
    // after freeing the file that uses it.
    state->storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    kovi_check(state);
    updater_manifest_free(state->config);
    storage_file_free(state->file);
    kovi_record_close(RECORD_STORAGE);
    free(state);
}

bool update_config_read_pointer_file(Storage* storage, KoviString* manifest_path_output) {
    kovi_check(storage);
    kovi_check(manifest_path_output);
    // Reset first so a failed read leaves the output empty instead of holding an earlier path.
    kovi_string_reset(manifest_path_output);
    kovi_log_print_format(KoviLogLevelDebug, TAG, "Reading ptr: %s", update_pointer_path);

    // Uses a File of its own, so the pointer can be read without an UpdateConfig.
    File* file = storage_file_alloc(storage);
    const bool result = update_config_read_pointer(file, manifest_path_output);
    storage_file_free(file);
    return result;
}

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    kovi_check(state);
    kovi_check(update_manifest_path);
    KoviString* manifest_folder = kovi_string_alloc();
    // The folder part of the manifest path becomes the prefix for the manifest's relative paths,
    // so files it names are looked up beside it.
    path_extract_dirname(update_manifest_path, manifest_folder);

    UpdateConfigValidation result = UpdateConfigValidationOK;
    // Each branch closes state->file, which validation then reopens for the stage file;
    // manifest_folder is freed on every path.
    if (!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(state->file);
        kovi_log_print_format(
            KoviLogLevelError, TAG, "Failed to open manifest '%s'", update_manifest_path
        );
        result = UpdateConfigValidationManifestPathInvalid;
    } else if (!updater_manifest_init_from_file(state->config, state->file)) {
        kovi_log_print_format(
            KoviLogLevelError, TAG, "Failed to read manifest '%s'", update_manifest_path
        );
        storage_file_close(state->file);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        storage_file_close(state->file);
        // Prefixing must precede validation, which opens the stage path exactly as stored.
        updater_manifest_prefix_paths(state->config, kovi_string_get_cstr(manifest_folder));
        kovi_log_print_format(
            KoviLogLevelInfo,
            TAG,
            "Updater stage from manifest: %s",
            kovi_string_get_cstr(state->config->updater_stage)
        );
        result = update_config_validate(state);
    }
    kovi_string_free(manifest_folder);
    return result;
}

// The manifest stays owned by the state: its contents come from the last update_config_load, and
// it is freed by update_config_free.
UpdateManifest* update_config_get_manifest(UpdateConfig* state) {
    kovi_check(state);
    return state->config;
}
