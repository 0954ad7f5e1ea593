#pragma once

#include <cjson/cJSON.h>

#include <stdbool.h>
#include <stdint.h>

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

/// A JSON configuration file held in memory; written back on free when it changed.
typedef struct {
    char* file_path;
    cJSON* root;
    bool write_pending;
} JsonConfig;

JsonConfig* json_config_alloc(void);

/// Reads the file (created empty when missing). A missing, empty or unparsable file gives an empty
/// document that will be written back, and `JsonConfigStatusMissing`.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

/// Reads an integer member (keys match ignoring letter case). When it is missing and `val_default`
/// is given, the default is stored into the document and into `val`.
JsonConfigStatus
json_config_read_int(JsonConfig* inst, const char* key, int32_t* val, const int32_t* val_default);

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val);

/// Writes the document back when it changed, then frees everything.
JsonConfigStatus json_config_free(JsonConfig* inst);

JsonConfigStatus json_config_read_single_int(
    const char* file_path, const char* key, int32_t* val, const int32_t* val_default
);

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);
