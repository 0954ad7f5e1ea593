#pragma once
// An update package built in memory from its inputs: the firmware made into a DfuSe file, the
// co-processor's two images, the resources as a ustar archive that carries the resource manifest,
// the updater stage and the JSON manifest that names them all with the stage's CRC-32. Every
// input is checked before anything is built, so a bad input gives one message and no package.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace package_builder {

/// A file the resources hold, by its path under "/ext".
struct ResourceFile {
    std::string name;
    std::vector<uint8_t> content;
};

struct PackageInputs {
    std::vector<uint8_t> stage; ///< the updater stage image; required
    std::vector<uint8_t> firmware;
    uint32_t firmware_address = 0x08000000;
    uint32_t flash_base = 0x08000000;
    uint32_t flash_size = 2 * 1024 * 1024;
    std::vector<uint8_t> radio;
    std::vector<uint8_t> application;
    std::vector<std::string> resource_folders; ///< paths under "/ext", parents before children
    std::vector<ResourceFile> resource_files;
    bool has_resources = false;
    uint32_t version = 1;
    uint32_t target = 21;
    std::string name;
    uint64_t timestamp = 0; ///< the resource manifest's time stamp
};

/// The package's files by their names in the package folder; "update.json" is the manifest.
using PackageFiles = std::map<std::string, std::vector<uint8_t>>;

/// False with `error` set when an input cannot make a package the device installs.
bool build_package(const PackageInputs& inputs, PackageFiles* files, std::string* error);

/// A resource name the device extracts inside "/ext": relative, no "." or ".." parts, no empty
/// parts, no backslash.
bool resource_name_is_inside(const std::string& name);

/// The DfuSe file of one target holding one element, with the suffix this device checks.
std::vector<uint8_t> make_dfuse(uint32_t address, const std::vector<uint8_t>& image);

/// MD5 of `bytes` (RFC 1321), the resource manifest's file hash.
std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes);

} // namespace package_builder
