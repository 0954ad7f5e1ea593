#pragma once
// Image files of the memories that persist (flash, backup SRAM, SD card): whole-file transfers,
// copies that keep a sparse image sparse, and patches of a few bytes. Every function answers
// false on failure with the reason, naming the file, in `error`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

/// The file must hold exactly `size` bytes; on failure `data` is untouched.
bool load_image_file(const std::string& path, uint8_t* data, size_t size, std::string* error);
bool save_image_file(const std::string& path, const uint8_t* data, size_t size, std::string* error);
/// Copies only the data extents of `from`, so holes of a sparse image stay holes.
bool copy_image_file(const std::string& from, const std::string& to, std::string* error);
/// Overwrites `bytes` at `offset` of an existing file.
bool patch_image_file(
    const std::string& path, uint64_t offset, std::span<const uint8_t> bytes, std::string* error
);

} // namespace sim
