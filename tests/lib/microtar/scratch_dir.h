#pragma once

// A temporary folder for archives made and unpacked by GNU tar, removed when the test ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to `relative` (parents created) with the given permission bits.
    void write_file(
        const std::string& relative, const std::vector<uint8_t>& bytes, unsigned mode = 0644
    ) const;
    std::vector<uint8_t> read_file(const std::string& relative) const;

  private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status;
    std::string output; // standard output and error together
};

// `path` as one shell word.
std::string shell_quoted(const std::filesystem::path& path);

// Runs a shell command line built by the test itself (never from outside input).
CommandResult run_command(const std::string& command);
