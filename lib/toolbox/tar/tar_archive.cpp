/*
 * Reads and writes tar archives on the storage service through microtar. It plugs in file
 * operations for plain archives and, for compressed archives, operations that decode a heatshrink
 * stream following a 7-byte header. Opening for reading first checks that a header can be read,
 * then rewinds. Unpacking walks the entries with mtar_foreach; each entry passes the optional
 * filter callback and name converter, is confined below the destination, and becomes a folder or a
 * file copied in chunks. Entry failures are logged where they happen, and a flag in the walk's
 * parameters separates them from failures of the walk itself.
 */
#include "tar_archive.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <lib/toolbox/compress/compress.h>
#include <lib/toolbox/path.h>

#include <microtar.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#define TAG "TarArch"

struct TarArchive {
    Storage* storage;
    // Allocated with the archive and freed in tar_archive_free; the microtar close operations only
    // close it.
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

constexpr uint16_t heatshrink_input_buffer_size = 16384;
constexpr size_t extract_buffer_size = 16384;
// A failed open of a destination file is retried this many times, with the delay below between
// attempts.
constexpr int extract_open_attempts = 10;
constexpr uint32_t extract_open_retry_delay_ms = 25;
constexpr uint32_t heatshrink_magic = 0x53445348; // "HSDS" read little-endian

// Packed so its size is exactly the 7 on-disk header bytes; that size is also the file offset
// where compressed data starts when the stream is rewound.
struct __attribute__((packed)) HeatshrinkStreamHeader {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};
static_assert(sizeof(HeatshrinkStreamHeader) == 7);

// Handed to microtar as its stream for a compressed archive; the close operation frees the decoder
// and this wrapper.
struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
};

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
    bool entry_failed; // the walk was stopped by an entry, which logged why
};

// The plain archive file.

int mtar_storage_file_read(void* stream, void* data, unsigned size) {
    const size_t got = storage_file_read(static_cast<File*>(stream), data, size);
    // Any short read is reported as a failure, so only a complete read returns the size.
    return got == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}

int mtar_storage_file_write(void* stream, const void* data, unsigned size) {
    const size_t written = storage_file_write(static_cast<File*>(stream), data, size);
    return written == size ? static_cast<int>(size) : MTAR_EWRITEFAIL;
}

int mtar_storage_file_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS
                                                                       : MTAR_ESEEKFAIL;
}

int mtar_storage_file_close(void* stream) {
    // The file is closed here but not freed; tar_archive_free frees it.
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

const mtar_ops_t filesystem_ops = {
    .read = mtar_storage_file_read,
    .write = mtar_storage_file_write,
    .seek = mtar_storage_file_seek,
    .close = mtar_storage_file_close,
};

// The compressed archive file: a heatshrink stream after the header.

int32_t file_read_cb(void* context, uint8_t* buffer, size_t size) {
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

int mtar_heatshrink_file_read(void* stream, void* data, unsigned size) {
    auto* heatshrink = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(heatshrink->decoder, static_cast<uint8_t*>(data), size)
               ? static_cast<int>(size)
               : MTAR_EREADFAIL;
}

int mtar_heatshrink_file_seek(void* stream, unsigned offset) {
    auto* heatshrink = static_cast<HeatshrinkStream*>(stream);
    bool result;
    // Offset 0 restarts decoding: the file goes back to just past the header and the decoder is
    // rewound. Any other offset is left to the decoder's own seek.
    if (offset == 0) {
        result = storage_file_seek(heatshrink->stream, sizeof(HeatshrinkStreamHeader), true) &&
                 compress_stream_decoder_rewind(heatshrink->decoder);
    } else {
        result = compress_stream_decoder_seek(heatshrink->decoder, offset);
    }
    return result ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int mtar_heatshrink_file_close(void* stream) {
    auto* heatshrink = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(heatshrink->decoder);
    storage_file_close(heatshrink->stream);
    free(heatshrink);
    return MTAR_ESUCCESS;
}

// No write operation is given, so compressed archives can only be read.
const mtar_ops_t heatshrink_ops = {
    .read = mtar_heatshrink_file_read,
    .write = nullptr,
    .seek = mtar_heatshrink_file_seek,
    .close = mtar_heatshrink_file_close,
};

/// Reads the stream header and sets up its decoder; false (file closed) for anything that is not
/// a heatshrink stream this decoder can take.
bool tar_archive_open_heatshrink(TarArchive* archive) {
    HeatshrinkStreamHeader header;
    // A header read that falls short or carries another magic is not a heatshrink stream; the file
    // is closed on this path, as on the decoder failure below.
    if (storage_file_read(archive->stream, &header, sizeof(header)) != sizeof(header) ||
        header.magic != heatshrink_magic) {
        storage_file_close(archive->stream);
        return false;
    }
    auto* heatshrink = static_cast<HeatshrinkStream*>(malloc(sizeof(HeatshrinkStream)));
    // Window and lookahead sizes come from the header, so each stream is decoded with the
    // parameters stored in its own header.
    heatshrink->heatshrink_config = {
        .window_sz2 = header.window_sz2,
        .lookahead_sz2 = header.lookahead_sz2,
        .input_buffer_sz = heatshrink_input_buffer_size,
    };
    heatshrink->stream = archive->stream;
    heatshrink->decoder = compress_stream_decoder_alloc(
        CompressTypeHeatshrink, &heatshrink->heatshrink_config, file_read_cb, archive->stream
    );
    if (!heatshrink->decoder) {
        free(heatshrink);
        storage_file_close(archive->stream);
        return false;
    }
    // From here on, microtar reads through the decoder, and the close operation frees the wrapper
    // and the decoder.
    mtar_init(&archive->tar, MTAR_READ, &heatshrink_ops, heatshrink);
    return true;
}

/// The entry's path below the destination, with "." and empty components dropped: "./a/b" is
/// "a/b", and "./" is the destination itself (empty). False for a path that would leave the
/// destination: an absolute one, or one with a ".." component.
bool tar_archive_relative_path(const char* name, KoviString* path) {
    kovi_string_reset(path);
    // An absolute name would leave the destination whatever its components are.
    if (name[0] == '/') {
        return false;
    }
    for (const char* component = name; *component;) {
        // Example: "./a//b/" splits into ".", "a", "", "b" and "", which yields "a/b"; "a/../b" is
        // refused as soon as the ".." component is met.
        const size_t length = strcspn(component, "/");
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return false;
        }
        if (length > 0 && !(length == 1 && component[0] == '.')) {
            if (kovi_string_size(path) > 0) {
                kovi_string_push_back(path, '/');
            }
            for (size_t i = 0; i < length; i++) {
                kovi_string_push_back(path, component[i]);
            }
        }
        component += length;
        // Steps over the one separator that ended this component, or stays on the terminating NUL.
        component += *component == '/';
    }
    return true;
}

/// The entry's path below the destination, or null (logged) for one that would leave it.
KoviString* tar_archive_entry_path(const char* name) {
    KoviString* path = kovi_string_alloc();
    if (!tar_archive_relative_path(name, path)) {
        kovi_log_print_format(
            KoviLogLevelWarn, TAG, "refusing entry outside the destination \"%s\"", name
        );
        kovi_string_free(path);
        return nullptr;
    }
    return path;
}

/// Copies the current entry's data into `dst_path`, opening it with a few attempts.
bool archive_extract_current_file(TarArchive* archive, const char* dst_path) {
    File* out = storage_file_alloc(archive->storage);
    auto* buffer = static_cast<uint8_t*>(malloc(extract_buffer_size));

    bool opened = false;
    for (int attempt = 1; attempt <= extract_open_attempts; attempt++) {
        opened = storage_file_open(out, dst_path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if (opened) {
            break;
        }
        kovi_log_print_format(
            KoviLogLevelWarn,
            TAG,
            "Failed to open '%s', reties: %d",
            dst_path,
            extract_open_attempts - attempt
        );
        // Each failed attempt closes the file object before waiting, so the next open starts
        // fresh; after the last attempt the extraction reports failure.
        storage_file_close(out);
        kovi_delay_ms(extract_open_retry_delay_ms);
    }

    bool success = opened;
    // Copies in chunks of at most 16384 bytes, so a 40000-byte entry takes 16384, 16384 and 7232;
    // the first failed read or write ends the copy with failure.
    while (success && mtar_data_remaining(&archive->tar) > 0) {
        const auto chunk = static_cast<unsigned>(
            std::min<size_t>(extract_buffer_size, mtar_data_remaining(&archive->tar))
        );
        success = mtar_read_data(&archive->tar, buffer, chunk) == MTAR_ESUCCESS &&
                  storage_file_write(out, buffer, chunk) > 0;
    }

    storage_file_free(out);
    free(buffer);
    return success;
}

bool tar_archive_extract_file(const TarArchiveDirectoryOpParams* op, const mtar_header_t* header) {
    kovi_log_print_format(
        KoviLogLevelDebug, TAG, "Extracting %u bytes to '%s'", header->size, header->name
    );
    // The converter edits a copy, and the path checks run on the converted name, so a converted
    // name still cannot reach outside the destination; the logs show the name as stored.
    KoviString* name = kovi_string_alloc_set_str(header->name);
    if (op->converter) {
        op->converter(name);
    }
    KoviString* path = tar_archive_entry_path(kovi_string_get_cstr(name));
    bool result = false;
    // A file entry whose path reduces to the destination itself, such as "./", has nothing to be
    // named and is refused.
    if (path && kovi_string_size(path) == 0) {
        kovi_log_print_format(
            KoviLogLevelWarn, TAG, "refusing file entry without a name \"%s\"", header->name
        );
    } else if (path) {
        KoviString* dst_path = kovi_string_alloc();
        path_concat(op->work_dir, kovi_string_get_cstr(path), dst_path);
        result = archive_extract_current_file(op->archive, kovi_string_get_cstr(dst_path));
        if (!result) {
            kovi_log_print_format(
                KoviLogLevelError, TAG, "cannot extract '%s'", kovi_string_get_cstr(dst_path)
            );
        }
        kovi_string_free(dst_path);
    }
    if (path) {
        kovi_string_free(path);
    }
    kovi_string_free(name);
    return result;
}

/// Creates the folder; an entry that names the destination itself ("./") has nothing to create.
bool tar_archive_make_directory(const TarArchiveDirectoryOpParams* op, const char* name) {
    KoviString* path = tar_archive_entry_path(name);
    if (!path) {
        return false;
    }
    bool result = true;
    if (kovi_string_size(path) > 0) {
        KoviString* dst_path = kovi_string_alloc();
        path_concat(op->work_dir, kovi_string_get_cstr(path), dst_path);
        result = storage_simply_mkdir(op->archive->storage, kovi_string_get_cstr(dst_path));
        if (!result) {
            kovi_log_print_format(
                KoviLogLevelError, TAG, "cannot create folder '%s'", kovi_string_get_cstr(dst_path)
            );
        }
        kovi_string_free(dst_path);
    }
    kovi_string_free(path);
    return result;
}

int tar_archive_unpack_one(const TarArchiveDirectoryOpParams* op, const mtar_header_t* header) {
    TarArchive* archive = op->archive;
    const bool is_directory = header->type == MTAR_TDIR;

    // An entry rejected by the filter counts as success, so the walk carries on.
    if (archive->unpack_cb &&
        !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        kovi_log_print_format(KoviLogLevelWarn, TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    if (is_directory) {
        // A bare "/" directory entry is skipped before the path check, which would otherwise
        // refuse it as absolute and fail the walk.
        if (strcmp(header->name, "/") == 0) {
            return MTAR_ESUCCESS;
        }
        return tar_archive_make_directory(op, header->name) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }
    // Type 0 is taken as a regular file, just like MTAR_TREG.
    if (header->type == MTAR_TREG || header->type == 0) {
        return tar_archive_extract_file(op, header) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }
    // Entries of any other type are logged and skipped without stopping the walk.
    kovi_log_print_format(
        KoviLogLevelWarn, TAG, "not extracting unsupported type \"%s\"", header->name
    );
    return MTAR_ESUCCESS;
}

int tar_archive_unpack_entry(mtar_t*, const mtar_header_t* header, void* param) {
    auto* op = static_cast<TarArchiveDirectoryOpParams*>(param);
    const int result = tar_archive_unpack_one(op, header);
    // Overwritten at every entry, so after the walk it tells whether the last entry visited
    // failed; tar_archive_unpack_to uses it to avoid logging that failure a second time.
    op->entry_failed = result != MTAR_ESUCCESS;
    return result;
}

bool tar_archive_is_open(const TarArchive* archive) {
    // A zero access mode is read as "not open".
    return archive->tar.access != 0;
}

/// Reads the first header of an archive opened for reading and stands at its start again; closes
/// the archive (false) when the file does not begin with a header or the end of an archive, so
/// that nothing is done on the promise of an archive that is not there.
bool tar_archive_check_first_header(TarArchive* archive, const char* path) {
    int result = mtar_read_header(&archive->tar, nullptr);
    // An end-of-archive record is accepted as well, so an empty archive opens successfully.
    if (result == MTAR_ESUCCESS || result == MTAR_ENULLRECORD) {
        result = mtar_rewind(&archive->tar);
    }
    if (result == MTAR_ESUCCESS) {
        return true;
    }
    kovi_log_print_format(
        KoviLogLevelError, TAG, "'%s' is not a tar archive: %s", path, mtar_strerror(result)
    );
    mtar_close(&archive->tar);
    return false;
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    kovi_check(storage);
    auto* archive = static_cast<TarArchive*>(malloc(sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    kovi_check(archive);
    if (tar_archive_is_open(archive)) {
        mtar_close(&archive->tar);
    }
    storage_file_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kovi_check(archive);
    switch (mode) {
    case TarOpenModeRead:
        if (!storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            return false;
        }
        mtar_init(&archive->tar, MTAR_READ, &filesystem_ops, archive->stream);
        return tar_archive_check_first_header(archive, path);
    case TarOpenModeWrite:
        if (!storage_file_open(archive->stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            return false;
        }
        // An archive opened for writing has no header to check yet.
        mtar_init(&archive->tar, MTAR_WRITE, &filesystem_ops, archive->stream);
        return true;
    case TarOpenModeReadHeatshrink:
        if (!storage_file_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            return false;
        }
        // When the heatshrink header is refused, the file is already closed and microtar was never
        // initialised.
        return tar_archive_open_heatshrink(archive) &&
               tar_archive_check_first_header(archive, path);
    }
    return false;
}

void tar_archive_set_file_callback(
    TarArchive* archive, tar_unpack_file_cb callback, void* context
) {
    kovi_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter
) {
    kovi_check(archive);
    kovi_log_print_format(KoviLogLevelInfo, TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams op = {
        .archive = archive, .work_dir = destination, .converter = converter, .entry_failed = false};
    // Rewinding first makes unpacking start at the first entry, whatever was read before.
    int result = mtar_rewind(&archive->tar);
    if (result == MTAR_ESUCCESS) {
        result = mtar_foreach(&archive->tar, tar_archive_unpack_entry, &op);
    }
    // An error that no entry reported came from reading the archive itself, so it is logged here
    // together with the offset of the last header.
    if (result != MTAR_ESUCCESS && !op.entry_failed) {
        // The walker keeps the entry's name once its header was readable (the beginning of a name
        // too long to keep).
        const char* name = archive->tar.header.name;
        const unsigned at = archive->tar.last_header;
        if (name[0]) {
            kovi_log_print_format(
                KoviLogLevelError,
                TAG,
                "cannot read the entry at byte %u: %s: \"%s\"",
                at,
                mtar_strerror(result),
                name
            );
        } else {
            kovi_log_print_format(
                KoviLogLevelError,
                TAG,
                "cannot read the entry at byte %u: %s",
                at,
                mtar_strerror(result)
            );
        }
    }
    return result == MTAR_ESUCCESS;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    kovi_check(archive);
    // Progress is reported only for archives opened for reading.
    if (archive->tar.access == MTAR_WRITE) {
        return false;
    }
    // For a compressed archive both numbers count bytes of the compressed file, not unpacked data.
    if (processed) {
        *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    }
    if (total) {
        *total = static_cast<int32_t>(storage_file_size(archive->stream));
    }
    return true;
}
