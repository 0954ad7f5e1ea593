#pragma once

#include <applications/services/storage/storage.h>
#include <core/kovi_string.h>

#include <stddef.h>
#include <stdint.h>

/// The parsed JSON manifest of an update package.
typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    KoviString* updater_stage;
    KoviString* updater_resources;
    KoviString* updater_sil_fw;
    KoviString* updater_sil_radio_fw;
    KoviString* updater_dfu;
    KoviString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* config);

/// Reads the whole open `file` and parses it.
bool updater_manifest_init_from_file(UpdateManifest* config, File* file);

/// Parses `json_size` bytes of JSON and fills every field, missing or mistyped ones with their
/// defaults; the values are not checked here.
bool updater_manifest_init_from_memory(
    UpdateManifest* config, const char* json_data, size_t json_size
);

/// Joins every non-empty image path to `prefix` with exactly one "/".
void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* config);
uint8_t updater_manifest_get_target(const UpdateManifest* config);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config);
/// The path field selected by `field`, or null for a value outside the enumeration.
KoviString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field);
