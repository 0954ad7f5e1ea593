// Any bytes as an update manifest: parsing gives a manifest or false, never a fault. What is
// accepted holds no more text than the input had, reads back the same when written out as JSON
// and parsed again, and every image path it names becomes one under the package folder.

#include <lib/toolbox/update_lib/update_manifest.h>

#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Pairs a JSON key with the manifest member that holds its text, so the loops below can bound,
// serialize and compare every string field in the same way.
struct StringField {
    const char* key;
    KoviString* UpdateManifest::*member;
};

// The order matters: index 5 must stay update_name, because the prefix check reads it as
// kStringFields[5].
constexpr StringField kStringFields[] = {
    {"updater_stage", &UpdateManifest::updater_stage},
    {"updater_resources", &UpdateManifest::updater_resources},
    {"updater_sil_fw", &UpdateManifest::updater_sil_fw},
    {"updater_sil_radio_fw", &UpdateManifest::updater_sil_radio_fw},
    {"updater_dfu", &UpdateManifest::updater_dfu},
    {"update_name", &UpdateManifest::update_name},
};

// These are the path kinds passed to updater_manifest_get_path. update_name is not among them; it
// is checked on its own, since prefixing must leave it unchanged.
constexpr UpdateManifestPath kPathFields[] = {
    UpdateManifestPathStage,
    UpdateManifestPathResources,
    UpdateManifestPath917,
    UpdateManifestPath917Radio,
    UpdateManifestPathDfu,
};

// Traps instead of returning, so the fuzzer records any broken property as a crash.
void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

std::string text(const UpdateManifest* manifest, const StringField& field) {
    return kovi_string_get_cstr(manifest->*field.member);
}

// The manifest written out as the JSON a package builder would produce for it.
char* to_json(const UpdateManifest* manifest) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", manifest->version);
    cJSON_AddNumberToObject(root, "target", manifest->target);
    cJSON_AddNumberToObject(root, "updater_stage_crc32", manifest->updater_stage_crc32);
    for (const StringField& field : kStringFields) {
        cJSON_AddStringToObject(root, field.key, text(manifest, field).c_str());
    }
    // cJSON_PrintUnformatted returns a heap string that the caller releases with free. The tree
    // can be deleted at once because the text no longer depends on it.
    char* json = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return json;
}

void require_same(const UpdateManifest* a, const UpdateManifest* b) {
    require(a->version == b->version);
    require(a->target == b->target);
    require(a->updater_stage_crc32 == b->updater_stage_crc32);
    for (const StringField& field : kStringFields) {
        require(text(a, field) == text(b, field));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Empty input is returned early, before anything is allocated or parsed.
    if (size == 0) {
        return 0;
    }
    UpdateManifest* manifest = updater_manifest_alloc();
    if (updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        for (const StringField& field : kStringFields) {
            // Parsed text can only come from the input, so no field may be longer than the whole
            // input.
            require(kovi_string_size(manifest->*field.member) <= size);
        }

        char* json = to_json(manifest);
        UpdateManifest* reread = updater_manifest_alloc();
        // Writing the accepted manifest out and parsing it again must succeed and give equal
        // fields; otherwise the parser and the writer disagree.
        require(updater_manifest_init_from_memory(reread, json, strlen(json)));
        require_same(manifest, reread);
        updater_manifest_free(reread);
        free(json);

        const std::string name = text(manifest, kStringFields[5]);
        // The paths are recorded before prefixing, because an empty path must stay empty while a
        // non-empty one must afterwards start with "/ext/update/".
        std::string before[std::size(kPathFields)];
        for (size_t i = 0; i < std::size(kPathFields); i++) {
            before[i] = kovi_string_get_cstr(updater_manifest_get_path(manifest, kPathFields[i]));
        }
        updater_manifest_prefix_paths(manifest, "/ext/update");
        for (size_t i = 0; i < std::size(kPathFields); i++) {
            const std::string after =
                kovi_string_get_cstr(updater_manifest_get_path(manifest, kPathFields[i]));
            require(before[i].empty() ? after.empty() : after.rfind("/ext/update/", 0) == 0);
        }
        // Prefixing may touch only the paths, so the update name must come through byte for byte.
        require(text(manifest, kStringFields[5]) == name);
    }
    updater_manifest_free(manifest);
    return 0;
}
