/*
 * Implements the storage client functions over in-memory containers, so the fuzz targets can link
 * the parsers without the storage service. File contents live in a map keyed by path and folders
 * in a separate set. Each open File handle maps to its path and a shared read/write position. All
 * the functions work on these globals, so state lasts between calls until clear(). The Storage
 * pointer handed out is only a token aimed at the file map and is never dereferenced here. Every
 * handle operation records its outcome in error_id through finish, and storage_file_get_error
 * reports it.
 */
#include "memory_storage.h"

#include <core/kernel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

struct OpenFile {
    std::string path;
    size_t position = 0;
};

std::map<std::string, std::vector<uint8_t>> files;
std::set<std::string> folders;
// Keyed by handle address. An entry is added on open and erased on close or free; clear() does not
// touch it.
std::map<const File*, OpenFile> open_files;
Storage* fake_storage = reinterpret_cast<Storage*>(&files);

// Uses at() for the handle but operator[] for the path. A file removed while still open therefore
// comes back empty instead of throwing.
std::vector<uint8_t>& content(File* file) {
    return files[open_files.at(file).path];
}

// Returns ok unchanged, so callers can set the error and return in one statement. The failure code
// defaults to FSE_INTERNAL.
bool finish(File* file, bool ok, FS_Error error = FSE_INTERNAL) {
    file->error_id = ok ? FSE_OK : error;
    return ok;
}

} // namespace

namespace memory_storage {

Storage* storage() {
    return fake_storage;
}

void put_file(const std::string& path, const uint8_t* data, size_t size) {
    files[path].assign(data, data + size);
}

void clear() {
    files.clear();
    folders.clear();
}

std::vector<std::string> paths() {
    std::vector<std::string> all(folders.begin(), folders.end());
    for (const auto& [path, data] : files) {
        all.push_back(path);
    }
    return all;
}

} // namespace memory_storage

File* storage_file_alloc(Storage* storage) {
    auto* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    open_files.erase(file);
    free(file);
}

bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    file->type = FileTypeOpenFile;
    // A missing file is created empty in every mode except open-existing, which fails.
    // Create-always also empties a file that exists. The access mode is ignored, so a handle
    // opened for reading can still write.
    const bool exists = files.count(path) > 0;
    if (!exists && open_mode == FSOM_OPEN_EXISTING) {
        return finish(file, false, FSE_NOT_EXIST);
    }
    if (!exists || open_mode == FSOM_CREATE_ALWAYS) {
        files[path].clear();
    }
    (void)access_mode;
    // Reopening a handle without closing it first replaces its entry and resets the position to 0.
    open_files[file] = OpenFile{path, 0};
    return finish(file, true);
}

bool storage_file_close(File* file) {
    file->type = FileTypeClosed;
    return finish(file, open_files.erase(file) > 0, FSE_INVALID_PARAMETER);
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    if (!open_files.count(file)) {
        // The comma expression records FSE_INTERNAL on the handle and then returns 0 bytes.
        return finish(file, false), 0;
    }
    const std::vector<uint8_t>& data = content(file);
    size_t& position = open_files[file].position;
    // For example, in a 10-byte file at position 8, a request for 5 bytes gives 2 and leaves the
    // position at 10. A position already at or past the end gives 0.
    const size_t count =
        position < data.size() ? std::min(bytes_to_read, data.size() - position) : 0;
    if (count > 0) {
        std::memcpy(buff, data.data() + position, count);
    }
    position += count;
    finish(file, true);
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    if (!open_files.count(file)) {
        return finish(file, false), 0;
    }
    std::vector<uint8_t>& data = content(file);
    size_t& position = open_files[file].position;
    // Writing past the end grows the file. At position 8 of a 10-byte file, 5 bytes overwrite 2
    // and append 3, leaving 13 bytes.
    data.resize(std::max(data.size(), position + bytes_to_write));
    if (bytes_to_write > 0) {
        std::memcpy(data.data() + position, buff, bytes_to_write);
    }
    position += bytes_to_write;
    finish(file, true);
    return bytes_to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    if (!open_files.count(file)) {
        return finish(file, false);
    }
    size_t& position = open_files[file].position;
    // offset is unsigned, so a relative seek can only move forward. A target past the end leaves
    // the position at the end and reports failure: size 10 with offset 12 gives position 10 and
    // false.
    const size_t target = from_start ? offset : position + offset;
    position = std::min(target, content(file).size());
    return finish(file, target <= content(file).size());
}

uint64_t storage_file_tell(File* file) {
    return open_files.count(file) ? open_files[file].position : 0;
}

uint64_t storage_file_size(File* file) {
    return open_files.count(file) ? content(file).size() : 0;
}

bool storage_file_truncate(File* file) {
    if (!open_files.count(file)) {
        return finish(file, false);
    }
    content(file).resize(open_files[file].position);
    return finish(file, true);
}

bool storage_file_eof(File* file) {
    return storage_file_tell(file) == storage_file_size(file);
}

bool storage_file_is_open(File* file) {
    return file->type != FileTypeClosed;
}

FS_Error storage_file_get_error(File* file) {
    return static_cast<FS_Error>(file->error_id);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return error_id == FSE_OK ? "OK" : "error";
}

FS_Error storage_common_remove(Storage*, const char* path) {
    // Both containers are erased because a path can be in either one. The call succeeds if at
    // least one of them held it.
    return files.erase(path) + folders.erase(path) > 0 ? FSE_OK : FSE_NOT_EXIST;
}

FS_Error storage_common_stat(Storage*, const char* path, FileInfo* fileinfo) {
    const bool is_file = files.count(path) > 0;
    if (!is_file && !folders.count(path)) {
        return FSE_NOT_EXIST;
    }
    if (fileinfo) {
        // A folder is reported with the directory flag and size 0.
        fileinfo->flags = is_file ? 0 : FSF_DIRECTORY;
        fileinfo->size = is_file ? files[path].size() : 0;
    }
    return FSE_OK;
}

bool storage_simply_mkdir(Storage*, const char* path) {
    // Parent folders need not exist, and inserting a folder that already exists still returns
    // true.
    folders.insert(path);
    return true;
}

void storage_get_next_filename(
    Storage*, const char*, const char* filename, const char*, char* nextfilename, uint8_t max_len
) {
    // Never chooses a new name. It copies filename, cut to max_len characters plus the terminator.
    std::snprintf(nextfilename, size_t{max_len} + 1, "%s", filename);
}

// Opening for writing never fails in memory, so nothing here ever waits to retry; a wait would
// mean the harness no longer models what it claims to.
void kovi_delay_ms(uint32_t) {
    std::abort();
}

// The system heap hands out zeroed blocks and the firmware relies on it (a fresh object starts
// with every field zero); the fuzz targets link with --wrap=malloc to keep that promise.
extern "C" void* __wrap_malloc(size_t size) {
    return calloc(1, size);
}
