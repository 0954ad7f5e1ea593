/*
 * Reads and writes whole ranges at an offset of a host file; host_file_move_range repeats each
 * pread or pwrite until every byte has moved.
 */
#include "host_file.h"

#include <unistd.h>

bool host_file_read_at(int fd, void* data, size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(data);
    return host_file_move_range(size, [&](size_t done) {
        // Both the buffer position and the file offset advance by `done`, so a resumed call
        // continues right after the bytes already moved.
        return pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    });
}

bool host_file_write_at(int fd, const void* data, size_t size, off_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    return host_file_move_range(size, [&](size_t done) {
        return pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    });
}
