#pragma once
// What the tar archive tests share: extracting archive bytes onto the card through the storage
// service and seeing what the extraction logged.

#include <lib/toolbox/tar/tar_archive.h>

#include <cstdint>
#include <string>
#include <vector>

namespace toolbox_test {

/// Removes a folder tree on the card.
void remove_tree(const std::string& path);

struct Extraction {
    bool opened;
    bool result;
    std::string log; // what the log printed while opening and extracting
};

/// Writes the archive to "/ext/archive.tar", empties `destination` and extracts into it. The
/// archive stays open in `keep` when given, and is freed otherwise.
Extraction extract(
    const std::vector<uint8_t>& archive_bytes,
    TarOpenMode mode,
    const std::string& destination = "/ext/res",
    TarArchive** keep = nullptr
);

} // namespace toolbox_test
