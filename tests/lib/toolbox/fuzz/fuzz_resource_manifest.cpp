// Any bytes as a resource manifest. Walked forwards, it gives no more entries than it has lines,
// names no longer than the file, sizes and hashes on file entries only, and the same entries again
// after a rewind; walked backwards from where the forward walk ended, it gives those entries again
// in reverse order.

#include "memory_storage.h"

#include <lib/toolbox/update_lib/resources/manifest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Entry {
    ResourceManifestEntryType type;
    std::string name;
    uint32_t size;
    std::array<uint8_t, 16> hash;

    bool operator==(const Entry& other) const {
        return type == other.type && name == other.name && size == other.size && hash == other.hash;
    }
};

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

Entry copy_of(const ResourceManifestEntry* entry) {
    Entry copy{entry->type, kovi_string_get_cstr(entry->name), entry->size, {}};
    std::copy(std::begin(entry->hash), std::end(entry->hash), copy.hash.begin());
    return copy;
}

void require_well_formed(const Entry& entry, size_t size) {
    require(entry.type >= ResourceManifestEntryTypeVersion);
    require(entry.type <= ResourceManifestEntryTypeFile);
    require(entry.name.size() <= size);
    if (entry.type != ResourceManifestEntryTypeFile) {
        require(entry.size == 0);
        require(std::all_of(entry.hash.begin(), entry.hash.end(), [](uint8_t b) { return b == 0; })
        );
    }
}

std::vector<Entry> walk_forwards(ResourceManifestReader* reader, size_t lines, size_t size) {
    std::vector<Entry> entries;
    while (const ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        entries.push_back(copy_of(entry));
        require_well_formed(entries.back(), size);
        require(entries.size() <= lines);
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_storage::clear();
    memory_storage::put_file("/ext/Manifest", data, size);
    const size_t lines = std::count(data, data + size, '\n') + 1;
    ResourceManifestReader* reader = resource_manifest_reader_alloc(memory_storage::storage());
    if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
        const std::vector<Entry> forwards = walk_forwards(reader, lines, size);
        require(resource_manifest_rewind(reader));
        require(walk_forwards(reader, lines, size) == forwards);

        // Walked backwards from where the forward walk ended, every entry comes back once, last
        // first; a walk that takes more steps than the file has lines has lost its way.
        std::vector<Entry> backwards;
        while (const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader)) {
            backwards.push_back(copy_of(entry));
            require(backwards.size() <= lines);
        }
        require(std::equal(backwards.begin(), backwards.end(), forwards.rbegin(), forwards.rend()));
    }
    resource_manifest_reader_free(reader);
    return 0;
}
