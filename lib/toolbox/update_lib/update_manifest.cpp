/*
 * Parses an update package's JSON manifest into an UpdateManifest and hands its fields back
 * through getters. The expected call order is alloc, then an init call, optionally prefix_paths,
 * then the getters, and finally free. updater_manifest_init_from_file reads the whole open file
 * into a NUL-terminated heap buffer and passes it to updater_manifest_init_from_memory. That
 * function overwrites every field from the parsed tree, using 0 or an empty string where a member
 * is missing or has the wrong type. prefix_paths reaches the five image paths through
 * updater_manifest_get_path and rewrites each non-empty one in place.
 */
#include "update_manifest.h"

#include <core/check.h>
#include <lib/toolbox/path.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <stdlib.h>

namespace {

/// A number member as an unsigned 32-bit integer: the integer part taken modulo 2^32, the way an
/// integer converts, so any value in the file (negative, huge, not finite) has a defined result.
uint32_t manifest_number(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing member, a non-number, NaN or infinity yields 0. The finiteness test matters
    // because fmod of an infinite value is NaN, and converting NaN to an integer is undefined.
    if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) {
        return 0;
    }
    constexpr double modulus = 4294967296.0;
    // Worked example: -1.7 truncates to -1, fmod keeps -1, and adding 2^32 below gives 4294967295.
    // 4294967297.9 truncates to 4294967297 and fmod gives 1.
    double value = std::fmod(std::trunc(item->valuedouble), modulus);
    if (value < 0) {
        value += modulus;
    }
    return static_cast<uint32_t>(value);
}

void manifest_string(const cJSON* root, const char* key, KoviString* value) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing or non-string member sets the string to empty instead of leaving it alone, so
    // parsing into a reused manifest leaves no stale path behind.
    kovi_string_set_str(value, cJSON_IsString(item) ? item->valuestring : "");
}

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    // Only the six strings are set here; version, target and the CRC stay indeterminate until an
    // init call fills them.
    auto* config = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    config->updater_stage = kovi_string_alloc();
    config->updater_resources = kovi_string_alloc();
    config->updater_sil_fw = kovi_string_alloc();
    config->updater_sil_radio_fw = kovi_string_alloc();
    config->updater_dfu = kovi_string_alloc();
    config->update_name = kovi_string_alloc();
    return config;
}

// A null manifest is accepted and ignored.
void updater_manifest_free(UpdateManifest* config) {
    if (!config) {
        return;
    }
    kovi_string_free(config->updater_stage);
    kovi_string_free(config->updater_resources);
    kovi_string_free(config->updater_sil_fw);
    kovi_string_free(config->updater_sil_radio_fw);
    kovi_string_free(config->updater_dfu);
    kovi_string_free(config->update_name);
    free(config);
}

bool updater_manifest_init_from_file(UpdateManifest* config, File* file) {
    kovi_check(config);
    // An empty file fails before anything is allocated. This also keeps
    // updater_manifest_init_from_memory's json_size > 0 check from firing.
    const auto size = static_cast<size_t>(storage_file_size(file));
    if (size == 0) {
        return false;
    }
    auto* json = static_cast<char*>(malloc(size + 1));
    bool result = false;
    // A short read leaves the result false. The terminator goes after the last read byte so the
    // buffer is a C string, though parsing is bounded by size anyway.
    if (storage_file_read(file, json, size) == size) {
        json[size] = '\0';
        result = updater_manifest_init_from_memory(config, json, size);
    }
    free(json);
    return result;
}

bool updater_manifest_init_from_memory(
    UpdateManifest* config, const char* json_data, size_t json_size
) {
    kovi_check(config);
    kovi_check(json_data);
    kovi_check(json_size > 0);
    // If parsing fails, config is left exactly as it was; on success, every field below is
    // overwritten.
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    if (!root) {
        return false;
    }
    config->version = manifest_number(root, "version");
    // Only the low 8 bits are kept, so a target of 258 is stored as 2.
    config->target = static_cast<uint8_t>(manifest_number(root, "target"));
    config->updater_stage_crc32 = manifest_number(root, "updater_stage_crc32");
    manifest_string(root, "updater_stage", config->updater_stage);
    manifest_string(root, "updater_resources", config->updater_resources);
    manifest_string(root, "updater_sil_fw", config->updater_sil_fw);
    manifest_string(root, "updater_sil_radio_fw", config->updater_sil_radio_fw);
    manifest_string(root, "updater_dfu", config->updater_dfu);
    manifest_string(root, "update_name", config->update_name);
    cJSON_Delete(root);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* config, const char* prefix) {
    kovi_check(config);
    kovi_check(prefix);
    // The loop walks the enumeration numerically from Stage to Dfu. update_name is therefore never
    // prefixed, and any new path kind must fall inside this range.
    for (int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
        KoviString* path =
            updater_manifest_get_path(config, static_cast<UpdateManifestPath>(field));
        // Empty paths stay empty, so an image the manifest does not name still reads as absent
        // after prefixing.
        if (kovi_string_empty(path)) {
            continue;
        }
        // The relative path is copied out first because the next line overwrites the string it
        // lives in.
        KoviString* relative = kovi_string_alloc_set_str(kovi_string_get_cstr(path));
        kovi_string_set_str(path, prefix);
        path_append(path, kovi_string_get_cstr(relative));
        kovi_string_free(relative);
    }
}

uint32_t updater_manifest_get_version(const UpdateManifest* config) {
    kovi_check(config);
    return config->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* config) {
    kovi_check(config);
    return config->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* config) {
    kovi_check(config);
    return config->updater_stage_crc32;
}

KoviString* updater_manifest_get_path(const UpdateManifest* config, UpdateManifestPath field) {
    kovi_check(config);
    switch (field) {
    case UpdateManifestPathStage:
        return config->updater_stage;
    case UpdateManifestPathResources:
        return config->updater_resources;
    case UpdateManifestPath917:
        return config->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return config->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return config->updater_dfu;
    }
    // This is reached only for a value cast from outside the enumeration.
    return nullptr;
}
