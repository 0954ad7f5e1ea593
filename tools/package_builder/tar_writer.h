#pragma once
// Writes POSIX ustar archives in memory: folders and regular files, names up to 255 bytes (a
// longer name, or one that cannot be split between the header's prefix and name fields, is
// refused with a message).

#include <cstdint>
#include <string>
#include <vector>

namespace package_builder {

class TarWriter {
  public:
    /// False, with `error()` set, for a name the format cannot hold.
    bool add_directory(const std::string& name);
    bool add_file(const std::string& name, const std::vector<uint8_t>& content);
    /// The archive with its two closing zero blocks.
    std::vector<uint8_t> finish() const;
    const std::string& error() const { return error_; }

  private:
    bool add_entry(const std::string& name, char type, const std::vector<uint8_t>& content);

    std::vector<uint8_t> bytes_;
    std::string error_;
};

} // namespace package_builder
