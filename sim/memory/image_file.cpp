// Image files of the memories that persist.

#include "image_file.h"

#include "host_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Copies [0, size) of `in` to `out`, data extents only, so holes stay holes.
bool copy_extents(int in, int out, off_t size) {
    // Alternates SEEK_DATA, which finds the next data at or after at, and SEEK_HOLE, which finds
    // where it ends, clamped to size. Ranges it skips are never written, so they stay holes in an
    // output already sized to the full length.
    for (off_t at = 0; at < size;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) {
            return errno == ENXIO; // nothing but a hole up to the end
        }
        off_t hole = lseek(in, data, SEEK_HOLE);
        hole = hole < 0 || hole > size ? size : hole;
        off_t in_offset = data;
        off_t out_offset = data;
        // The callback ignores its argument; each call copies from the current in_offset up to
        // hole, and copy_file_range advances both offsets by the bytes it moved.
        const bool copied = host_file_move_range(static_cast<size_t>(hole - data), [&](size_t) {
            return copy_file_range(
                in, &in_offset, out, &out_offset, static_cast<size_t>(hole - in_offset), 0
            );
        });
        if (!copied) {
            return false;
        }
        at = hole;
    }
    return true;
}

} // namespace

bool load_image_file(const std::string& path, uint8_t* data, size_t size, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = system_error("cannot open " + path);
        return false;
    }
    struct stat info {};
    // A failed fstat and a size mismatch both report the size rule, so no errno text is added.
    if (fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(size)) {
        *error = path + " must hold exactly " + std::to_string(size) + " bytes";
        close(fd);
        return false;
    }
    // Read into a staging buffer first, so a failed read leaves data untouched.
    std::vector<uint8_t> staged(size);
    const bool read = host_file_read_at(fd, staged.data(), size, 0);
    close(fd);
    if (!read) {
        *error = system_error("cannot read " + path);
        return false;
    }
    std::memcpy(data, staged.data(), size);
    return true;
}

bool save_image_file(
    const std::string& path, const uint8_t* data, size_t size, std::string* error
) {
    // O_TRUNC drops an older, longer file before the size bytes are written at offset 0.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = system_error("cannot create " + path);
        return false;
    }
    const bool written = host_file_write_at(fd, data, size, 0);
    // close runs first so the descriptor is released even after a failed write, and a failing
    // close also counts as a failed write.
    if (close(fd) != 0 || !written) {
        *error = system_error("cannot write " + path);
        return false;
    }
    return true;
}

bool copy_image_file(const std::string& from, const std::string& to, std::string* error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = system_error("cannot open " + from);
        return false;
    }
    struct stat info {};
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        *error = system_error("cannot create " + to);
        close(in);
        return false;
    }
    // The output takes the input's length before copying, so the ranges copy_extents skips become
    // holes within the right total size.
    const bool copied = fstat(in, &info) == 0 && ftruncate(out, info.st_size) == 0 &&
                        copy_extents(in, out, info.st_size);
    close(in);
    if (close(out) != 0 || !copied) {
        *error = system_error("cannot copy " + from + " to " + to);
        return false;
    }
    return true;
}

bool patch_image_file(
    const std::string& path, uint64_t offset, std::span<const uint8_t> bytes, std::string* error
) {
    // Without O_CREAT or O_TRUNC the file must already exist, and every byte outside the patch
    // keeps its value.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = system_error("cannot open " + path);
        return false;
    }
    const bool written =
        host_file_write_at(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (close(fd) != 0 || !written) {
        *error = system_error("cannot write " + path);
        return false;
    }
    return true;
}

} // namespace sim
