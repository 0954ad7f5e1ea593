/*
 * Runs one storage service per test process on a scratch card image and gives the toolbox tests
 * file helpers on top of it. storage() builds the image and the service on its first call through
 * function-local statics, and every helper goes through it, so all tests share one card.
 * FileRequestCounter swaps the external volume's table of file operations for a copy whose entries
 * bump a shared counter before forwarding to the saved table, and its destructor puts the saved
 * table back.
 */
#include "toolbox_test_support.h"

#include "storage_i.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

namespace toolbox_test {

namespace {

// 320 MiB is used for a high-capacity test card; kStandardCardBytes, 1 GiB, is used when the test
// card identity is not high capacity.
constexpr uint64_t kCardBytes = uint64_t{320} << 20;
constexpr uint64_t kStandardCardBytes = uint64_t{1} << 30;
constexpr uint64_t kBackupSectors = 524288;

// Shared by the counting table and FileRequestCounter. Each counted call forwards through
// original_api, so the constructor must set it before the first counted call.
const FS_Api* original_api = nullptr;
uint32_t file_requests = 0;

// One entry of the counting table. Member picks a function of FS_File_Api; the call bumps
// file_requests, then passes the same arguments to that function in the saved table.
template <auto Member, typename... Args> auto counted(void* ctx, Args... args) {
    ++file_requests;
    return (original_api->file.*Member)(ctx, args...);
}

const FS_Api* counting_api() {
    // Built once, on the first call, so its dir, common and storage parts are taken from whatever
    // original_api held then; only the file operations are wrapped. The designated initializers
    // follow the member order, as C++ requires.
    static const FS_Api api = {
        .file =
            {
                .open = counted<&FS_File_Api::open, File*, const char*, FS_AccessMode, FS_OpenMode>,
                .close = counted<&FS_File_Api::close, File*>,
                .read = counted<&FS_File_Api::read, File*, void*, uint32_t>,
                .write = counted<&FS_File_Api::write, File*, const void*, uint32_t>,
                .seek = counted<&FS_File_Api::seek, File*, uint32_t, bool>,
                .tell = counted<&FS_File_Api::tell, File*>,
                .truncate = counted<&FS_File_Api::truncate, File*>,
                .size = counted<&FS_File_Api::size, File*>,
                .sync = counted<&FS_File_Api::sync, File*>,
                .eof = counted<&FS_File_Api::eof, File*>,
            },
        .dir = original_api->dir,
        .common = original_api->common,
        .storage = original_api->storage,
    };
    return &api;
}

} // namespace

Storage* storage() {
    // An SDHC card, or a standard-capacity card of 1 GiB.
    static storage_test::ScratchImage image(
        storage_test::test_card_identity().high_capacity ? kCardBytes : kStandardCardBytes
    );
    // Runs once, after the image above exists, so the card is laid out with its tools before the
    // service opens it.
    static Storage* service = [] {
        storage_test::prepare_card_with_tools(image.path(), kBackupSectors);
        // The chip's flash size register, for the flash geometry the DFU walk asks for: 4 MiB,
        // so page numbers above 255 exist.
        sim::BoardOptions options;
        options.flash_kib = 4096;
        return storage_test::start_storage_service(image.path(), options);
    }();
    return service;
}

void write_file(const std::string& path, const std::string& content) {
    write_file(path, std::vector<uint8_t>(content.begin(), content.end()));
}

// ASSERT_TRUE inside a helper returns only from this function, not from the calling test.
// Comparing the written count with the size reports a short write.
void write_file(const std::string& path, const std::vector<uint8_t>& content) {
    File* file = storage_file_alloc(storage());
    ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    EXPECT_EQ(storage_file_write(file, content.data(), content.size()), content.size());
    storage_file_free(file);
}

std::string read_file(const std::string& path, bool* exists) {
    File* file = storage_file_alloc(storage());
    std::string content;
    // A file that cannot be opened gives an empty string, so a caller that must tell an empty file
    // from a missing one passes exists.
    const bool opened = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        content.resize(storage_file_size(file));
        EXPECT_EQ(storage_file_read(file, content.data(), content.size()), content.size());
    }
    storage_file_free(file);
    if (exists) {
        *exists = opened;
    }
    return content;
}

bool file_exists(const std::string& path) {
    return storage_file_exists(storage(), path.c_str());
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    File* dir = storage_file_alloc(storage());
    // A folder that cannot be opened gives an empty list. Entries are read into a 256-byte buffer,
    // with no file info, until the read reports no more.
    if (storage_dir_open(dir, path.c_str())) {
        char name[256];
        while (storage_dir_read(dir, nullptr, name, sizeof(name))) {
            names.emplace_back(name);
        }
    }
    storage_file_free(dir);
    return names;
}

FileRequestCounter::FileRequestCounter() {
    StorageData& ext = storage()->storage[ST_EXT];
    original_api = ext.fs_api;
    ext.fs_api = counting_api();
    file_requests = 0;
}

FileRequestCounter::~FileRequestCounter() {
    storage()->storage[ST_EXT].fs_api = original_api;
}

uint32_t FileRequestCounter::count() const {
    return file_requests;
}

void FileRequestCounter::reset() {
    file_requests = 0;
}

} // namespace toolbox_test
