#pragma once
// Whole ranges of a host file (host only: the simulation's image files and SD card, the host
// block devices). pread, pwrite and copy_file_range may move fewer bytes than asked and may be
// interrupted by a signal; these carry on where the call stopped and succeed only when every byte
// of the range moved. On failure errno says why; a call that moved nothing (a read past the end
// of the file) reports EIO.

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

/// Drives `call(done)`, which moves bytes of the range from `done` bytes into it and returns what
/// those calls return, until `size` bytes moved. An interrupted call is repeated.
template <typename Call> bool host_file_move_range(size_t size, Call call) {
    size_t done = 0;
    while (done < size) {
        const ssize_t moved = call(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved == 0) {
            errno = EIO;
        }
        if (moved <= 0) {
            return false;
        }
        done += static_cast<size_t>(moved);
    }
    return true;
}

/// Reads `size` bytes at `offset` of `fd` into `data`.
bool host_file_read_at(int fd, void* data, size_t size, off_t offset);
/// Writes `size` bytes of `data` at `offset` of `fd`.
bool host_file_write_at(int fd, const void* data, size_t size, off_t offset);
