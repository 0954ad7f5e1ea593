#pragma once

#include "update_manifest.h"

#include <applications/services/storage/storage.h>
#include <core/kovi_string.h>

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct {
    Storage* storage;
    File* file;
    UpdateManifest* config;
} UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

/// Reads the manifest path from the pointer file "/ext/.sys_update.txt", byte for byte.
bool update_config_read_pointer_file(Storage* storage, KoviString* manifest_path_output);

/// Loads the manifest and checks, in order: format version, hardware target, the stage file and
/// its CRC-32. The first failure ends the load.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

UpdateManifest* update_config_get_manifest(UpdateConfig* state);
