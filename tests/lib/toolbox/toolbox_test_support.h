#pragma once
// What the toolbox tests share: the real storage service on a sparse card, file helpers, and a
// counter of the file requests that reach the external volume's backend.

#include "storage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toolbox_test {

/// The storage service on a 320 MiB card laid out like the device's, started once per process.
Storage* storage();

void write_file(const std::string& path, const std::string& content);
void write_file(const std::string& path, const std::vector<uint8_t>& content);
/// The file's content, or nullopt-like empty with `exists` false when it cannot be opened.
std::string read_file(const std::string& path, bool* exists = nullptr);
bool file_exists(const std::string& path);
/// Names in a folder (files and folders), in directory order.
std::vector<std::string> list_dir(const std::string& path);

/// While alive, counts every file operation the service hands to the external volume's backend
/// (read, write, seek, tell, size, eof, truncate, sync, open, close) — one per storage request.
class FileRequestCounter {
  public:
    FileRequestCounter();
    ~FileRequestCounter();
    FileRequestCounter(const FileRequestCounter&) = delete;
    FileRequestCounter& operator=(const FileRequestCounter&) = delete;
    uint32_t count() const;
    void reset();
};

} // namespace toolbox_test
