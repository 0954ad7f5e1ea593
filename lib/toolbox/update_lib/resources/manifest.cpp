#include "manifest.h"

#include <core/check.h>
#include <lib/toolbox/hex.h>
#include <lib/toolbox/stream/buffered_file_stream.h>
#include <lib/toolbox/strint.h>

#include <stdlib.h>
#include <string.h>

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    KoviString* linebuf;
    ResourceManifestEntry entry;
    // `previous` returned the last entry and stepped one byte back from the end of the file: the
    // stream stands on the last byte, which belongs to that entry's line. Without a final line
    // feed the byte before it may already belong to the line above, so the position alone does
    // not tell which line was returned.
    bool stepped_back_from_end;
};

namespace {

constexpr const char* manifest_white_space = "  \n\r\t";
// "F:<32 hexadecimal digits>:<size>:<path>"
constexpr size_t manifest_hash_digits = 32;

void resource_manifest_entry_reset(ResourceManifestEntry* entry) {
    kovi_string_reset(entry->name);
    entry->type = ResourceManifestEntryTypeUnknown;
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

ResourceManifestEntryType resource_manifest_entry_type(char c) {
    switch (c) {
    case 'V':
        return ResourceManifestEntryTypeVersion;
    case 'T':
        return ResourceManifestEntryTypeTimestamp;
    case 'D':
        return ResourceManifestEntryTypeDirectory;
    case 'F':
        return ResourceManifestEntryTypeFile;
    default:
        return ResourceManifestEntryTypeUnknown;
    }
}

enum class FileLine { Entry, PassOver, BadSize };

/// Parses the value of a file line (after "F:"): hash, size and path.
FileLine resource_manifest_parse_file(KoviString* value, ResourceManifestEntry* entry) {
    if (kovi_string_search_char(value, ':', 0) != manifest_hash_digits) {
        return FileLine::PassOver;
    }
    hex_chars_to_uint8(kovi_string_get_cstr(value), entry->hash);
    kovi_string_right(value, manifest_hash_digits + 1);
    if (strint_to_uint32(kovi_string_get_cstr(value), nullptr, &entry->size, 10) !=
        StrintParseNoError) {
        return FileLine::BadSize;
    }
    const size_t path_separator = kovi_string_search_char(value, ':', 0);
    kovi_string_right(
        value, path_separator == KOVI_STRING_FAILURE ? kovi_string_size(value) : path_separator + 1
    );
    return FileLine::Entry;
}

/// Start of the line that holds the byte before `position` (0 when none is before it).
size_t resource_manifest_line_start_before(Stream* stream, size_t position) {
    stream_seek(stream, static_cast<int32_t>(position - 1), StreamOffsetFromStart);
    if (!stream_seek_to_char(stream, '\n', StreamDirectionBackward)) {
        return 0;
    }
    return stream_tell(stream) + 1;
}

} // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    auto* reader = static_cast<ResourceManifestReader*>(malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = kovi_string_alloc();
    reader->entry.name = kovi_string_alloc();
    resource_manifest_entry_reset(&reader->entry);
    reader->stepped_back_from_end = false;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* resource_manifest) {
    kovi_check(resource_manifest);
    kovi_string_free(resource_manifest->linebuf);
    kovi_string_free(resource_manifest->entry.name);
    buffered_file_stream_close(resource_manifest->stream);
    stream_free(resource_manifest->stream);
    free(resource_manifest);
}

bool resource_manifest_reader_open(
    ResourceManifestReader* resource_manifest, const char* filename
) {
    kovi_check(resource_manifest);
    return buffered_file_stream_open(
        resource_manifest->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING
    );
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest) {
    kovi_check(resource_manifest);
    ResourceManifestEntry* entry = &resource_manifest->entry;
    KoviString* line = resource_manifest->linebuf;
    resource_manifest_entry_reset(entry);
    resource_manifest->stepped_back_from_end = false;

    while (stream_read_line(resource_manifest->stream, line)) {
        kovi_string_trim(line, manifest_white_space);
        if (kovi_string_empty(line)) {
            continue;
        }
        const ResourceManifestEntryType type =
            resource_manifest_entry_type(kovi_string_get_char(line, 0));
        if (type == ResourceManifestEntryTypeUnknown) {
            continue;
        }
        kovi_string_right(line, 2);
        if (type == ResourceManifestEntryTypeFile) {
            const FileLine file_line = resource_manifest_parse_file(line, entry);
            if (file_line == FileLine::PassOver) {
                continue;
            }
            if (file_line == FileLine::BadSize) {
                resource_manifest_entry_reset(entry);
                return nullptr;
            }
        }
        entry->type = type;
        kovi_string_set(entry->name, line);
        return entry;
    }
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest
) {
    kovi_check(resource_manifest);
    Stream* stream = resource_manifest->stream;
    const size_t position = stream_tell(stream);
    const bool at_end = stream_eof(stream);

    // Entries must end where the line `next` returned last begins; at the end of the file any line
    // qualifies. Lines are tried from there backwards, so empty, unknown and malformed lines are
    // passed over and every call returns the nearest earlier entry.
    const size_t limit =
        at_end ? position
               : resource_manifest_line_start_before(
                     stream, resource_manifest->stepped_back_from_end ? position + 1 : position
                 );
    size_t line_end = limit;
    while (line_end > 0) {
        const size_t line_start = resource_manifest_line_start_before(stream, line_end);
        stream_seek(stream, static_cast<int32_t>(line_start), StreamOffsetFromStart);
        ResourceManifestEntry* entry = resource_manifest_reader_next(resource_manifest);
        if (entry && stream_tell(stream) <= limit) {
            if (at_end) {
                // From inside the file, the next call starts from this entry's line.
                stream_seek(stream, -1, StreamOffsetFromCurrent);
                resource_manifest->stepped_back_from_end = true;
            }
            return entry;
        }
        line_end = line_start;
    }
    stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
    resource_manifest_entry_reset(&resource_manifest->entry);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* resource_manifest) {
    kovi_check(resource_manifest);
    resource_manifest->stepped_back_from_end = false;
    return stream_rewind(resource_manifest->stream);
}
