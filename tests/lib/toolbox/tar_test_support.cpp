/*
 * Holds the helpers the tar archive tests share: remove_tree clears a card folder depth-first, and
 * extract runs one whole extraction from a clean start. extract writes the bytes to
 * "/ext/archive.tar", recreates the destination empty, opens the archive and unpacks it only if
 * the open succeeded. It returns what happened along with the console output printed during those
 * steps.
 */
#include "tar_test_support.h"

#include "storage_test_support.h"
#include "toolbox_test_support.h"

#include <gtest/gtest.h>

namespace toolbox_test {

// Each child is stat'ed first: folders are emptied by recursion, and anything else, including a
// child whose stat fails, is removed as a file. The folder itself is removed last.
void remove_tree(const std::string& path) {
    for (const std::string& name : list_dir(path)) {
        const std::string child = path + "/" + name;
        FileInfo info{};
        if (storage_common_stat(storage(), child.c_str(), &info) == FSE_OK &&
            file_info_is_dir(&info)) {
            remove_tree(child);
        } else {
            storage_common_remove(storage(), child.c_str());
        }
    }
    storage_common_remove(storage(), path.c_str());
}

Extraction extract(
    const std::vector<uint8_t>& archive_bytes,
    TarOpenMode mode,
    const std::string& destination,
    TarArchive** keep
) {
    write_file("/ext/archive.tar", archive_bytes);
    remove_tree(destination);
    EXPECT_TRUE(storage_simply_mkdir(storage(), destination.c_str()));
    // Marks where the console stands now, so the returned log holds only what this open and unpack
    // printed.
    const size_t log_start = storage_test::console_log().size();
    TarArchive* archive = tar_archive_alloc(storage());
    Extraction extraction{};
    extraction.opened = tar_archive_open(archive, "/ext/archive.tar", mode);
    // Unpacking a failed open would be meaningless, so result stays false from the
    // value-initialised struct.
    if (extraction.opened) {
        extraction.result = tar_archive_unpack_to(archive, destination.c_str(), nullptr);
    }
    // The archive is handed over even when the open failed, so the caller can check the card
    // file's state first and then must free it.
    if (keep) {
        *keep = archive;
    } else {
        tar_archive_free(archive);
    }
    extraction.log = storage_test::console_log().substr(log_start);
    return extraction;
}

} // namespace toolbox_test
