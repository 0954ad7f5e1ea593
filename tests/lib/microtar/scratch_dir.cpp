/*
 * Makes a uniquely named folder under the system temporary directory, writes and reads files
 * inside it, and deletes it with all its contents when the object is destroyed. Two free helpers
 * quote a path as one shell word and run a command, returning its exit status and its combined
 * output.
 */
#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "microtar-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed. If it
    // fails, the constructor throws and no destructor runs.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void ScratchDir::write_file(
    const std::string& relative, const std::vector<uint8_t>& bytes, unsigned mode
) const {
    const fs::path target = path_ / relative;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::permissions(target, static_cast<fs::perms>(mode));
}

std::vector<uint8_t> ScratchDir::read_file(const std::string& relative) const {
    std::ifstream file(path_ / relative, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + relative);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string shell_quoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        // Each single quote closes the quoted run, adds an escaped quote and reopens the run, so
        // a'b becomes 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CommandResult run_command(const std::string& command) {
    CommandResult result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, count);
    }
    const int status = pclose(pipe);
    // A command ended by a signal reports -1, the same value as a failed popen.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
