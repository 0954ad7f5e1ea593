#pragma once
// Virtual paths: which storage a path names, and whether the part below the storage's root is a
// path the file system can take without leaving the volume.

#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/// ST_EXT for "/ext" or "/ext/...", ST_BKP for "/bkp" or "/bkp/...", ST_MAX for anything else
/// (case-sensitive: "/extra" and "/EXT/a" name no storage).
StorageType storage_get_type_by_path(const char* path);

/// Whether the path below the storage root (the text after "/ext" or "/bkp") names something
/// inside the volume that the file system can store: no "." or ".." component (with either
/// separator), no drive designator, no character a long file name cannot hold, no component
/// longer than 255 bytes. Empty components (doubled separators) are harmless.
bool storage_path_is_safe(const char* path_below_root);

#ifdef __cplusplus
}
#endif
