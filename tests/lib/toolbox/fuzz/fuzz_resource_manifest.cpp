// Any bytes as a resource manifest: walked forwards to its end, then backwards to its start.

#include "memory_storage.h"

#include <lib/toolbox/update_lib/resources/manifest.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_storage::clear();
    memory_storage::put_file("/ext/Manifest", data, size);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(memory_storage::storage());
    if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
        // Every entry takes at least one line, so neither walk may return more entries than
        // the file has bytes.
        size_t calls = 0;
        while (resource_manifest_reader_next(reader)) {
            if (++calls > size) {
                __builtin_trap();
            }
        }
        calls = 0;
        while (resource_manifest_reader_previous(reader)) {
            if (++calls > size) {
                __builtin_trap();
            }
        }
    }
    resource_manifest_reader_free(reader);
    return 0;
}
