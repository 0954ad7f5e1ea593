/*
 * Keeps a JSON configuration file in memory as a cJSON tree, loaded and saved through the storage
 * record. Open loads the tree, read and write change it, and free writes it back and releases
 * everything. write_pending is set on any change or when the file had to start empty, and it alone
 * decides whether free saves. The single-int helpers run the whole open, access and free sequence
 * for one key.
 */
#include "json_helper.h"

#include <applications/services/storage/storage.h>
#include <core/check.h>
#include <core/record.h>

#include <stdlib.h>
#include <string.h>

namespace {

/// Reads the whole file into a NUL-terminated heap buffer; null on a short read.
char* json_config_read_text(File* file, size_t size) {
    // The extra byte holds the terminator that cJSON_Parse needs.
    auto* text = static_cast<char*>(malloc(size + 1));
    if (storage_file_read(file, text, size) != size) {
        free(text);
        return nullptr;
    }
    text[size] = '\0';
    return text;
}

void json_config_start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    inst->write_pending = true;
}

JsonConfigStatus json_config_load(JsonConfig* inst, File* file) {
    // FSOM_OPEN_ALWAYS creates a missing file, so a missing file arrives here as size 0.
    if (!storage_file_open(file, inst->file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        return JsonConfigStatusError;
    }
    const auto size = static_cast<size_t>(storage_file_size(file));
    if (size == 0) {
        json_config_start_empty(inst);
        return JsonConfigStatusMissing;
    }
    char* text = json_config_read_text(file, size);
    if (!text) {
        return JsonConfigStatusError;
    }
    inst->root = cJSON_Parse(text);
    free(text);
    // Unparsable text is replaced by an empty object marked for writing, so free later overwrites
    // the file.
    if (!inst->root) {
        json_config_start_empty(inst);
        return JsonConfigStatusMissing;
    }
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_save(const JsonConfig* inst, Storage* storage) {
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    // FSOM_CREATE_ALWAYS truncates the file, so it ends up holding only the new text.
    if (storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        status = JsonConfigStatusOk;
        char* text = cJSON_Print(inst->root);
        if (text) {
            const size_t length = strlen(text);
            // A short write reports an error after the file has already been truncated.
            if (storage_file_write(file, text, length) < length) {
                status = JsonConfigStatusError;
            }
            cJSON_free(text);
        }
    }
    storage_file_free(file);
    return status;
}

} // namespace

JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(malloc(sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    kovi_check(inst);
    kovi_check(file_path);
    kovi_check(!inst->file_path);
    // The path is copied, so the caller's string need not outlive the config; free releases the
    // copy.
    inst->file_path = strdup(file_path);

    // The storage record is held only while loading.
    auto* storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    const JsonConfigStatus status = json_config_load(inst, file);
    storage_file_free(file);
    kovi_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus
json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default) {
    kovi_check(inst);
    kovi_check(inst->root);
    kovi_check(key);
    kovi_check(val);
    const cJSON* member = cJSON_GetObjectItem(inst->root, key);
    if (cJSON_IsNumber(member)) {
        *val = member->valueint;
        return JsonConfigStatusOk;
    }
    if (val_default) {
        // Writing the default marks the document for saving, so the key appears in the file after
        // free.
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val) {
    kovi_check(inst);
    kovi_check(inst->root);
    kovi_check(key);
    // Deleting first keeps one member per key instead of adding a duplicate.
    cJSON_DeleteItemFromObject(inst->root, key);
    cJSON_AddNumberToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    kovi_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    // An unchanged document is not rewritten. The status returned is the save's status.
    if (inst->write_pending) {
        auto* storage = static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
        status = json_config_save(inst, storage);
        kovi_record_close(RECORD_STORAGE);
    }
    free(inst->file_path);
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}

JsonConfigStatus json_config_read_single_int(
    const char* file_path, const char* key, int32_t* val, const int32_t* val_default
) {
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, file_path);
    // Missing still goes on to read, so the default can be applied and saved.
    if (status != JsonConfigStatusError) {
        status = json_config_read_int(config, key, val, val_default);
    } else if (val_default) {
        kovi_check(val);
        *val = *val_default;
    }
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, val);
    // Returns the save result, since saving is the only step here that can fail.
    return json_config_free(config);
}
