#pragma once

#include <applications/services/storage/storage.h>
#include <core/kovi_string.h>

#include <stdint.h>

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    KoviString* name; ///< path relative to "/ext", or the text of a version or time stamp line
    uint32_t size;    ///< files only
    uint8_t hash[16]; ///< files only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
/// May be called whether or not open succeeded.
void resource_manifest_reader_free(ResourceManifestReader* resource_manifest);
bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename);

/// The next entry, or null at the end of the file or at a file line whose size is not a number.
/// The entry is overwritten by the next call.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest);

/// The nearest entry before the one `next` returned last (the last entry at the end of the file),
/// or null when there is none.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest);

bool resource_manifest_rewind(ResourceManifestReader* resource_manifest);
