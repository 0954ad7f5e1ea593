/*
 * Turns PackageInputs into the named files of an update package. build_package runs check_inputs
 * over every input first, then stores the stage and grows the JSON manifest text as each optional
 * part is added through one helper, ending with update.json. make_dfuse wraps the firmware in a
 * DfuSe file, and build_resources writes the resource archive with a text manifest of each file's
 * MD5 and size as its last entry. Small helpers write little-endian integers, fixed-width fields,
 * hex and JSON strings.
 */
#include "package.h"

#include "tar_writer.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace package_builder {

namespace {

// Least significant byte first: put_le(out, 0x0483, 2) appends 0x83, then 0x04.
void put_le(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Cuts or zero-pads text to exactly width bytes; "DfuSe" at width 5 gets no terminator.
void put_field(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; i++) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

// zlib's crc32 seeded with 0 gives the usual CRC-32 of the bytes.
uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string hex(const std::array<uint8_t, 16>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool check_inputs(const PackageInputs& inputs, std::string* error) {
    if (inputs.stage.empty()) {
        *error = "the updater stage image is empty";
        return false;
    }
    if (!inputs.firmware.empty()) {
        const uint64_t start = inputs.firmware_address;
        // Computed in 64 bits so address plus size cannot wrap. With base 0x08000000 and size
        // 0x200000, flash_end is 0x08200000: a 0x200000-byte image at the base ends exactly there
        // and is refused, while one byte shorter passes.
        const uint64_t end = start + inputs.firmware.size();
        const uint64_t flash_end = uint64_t{inputs.flash_base} + inputs.flash_size;
        // The device skips an element that reaches the end of the flash exactly, as it wants the
        // address just past the element below the end as well.
        if (start < inputs.flash_base || end >= flash_end) {
            *error = "firmware of " + std::to_string(inputs.firmware.size()) + " bytes at " +
                     hex32(inputs.firmware_address) + " does not fit the flash (" +
                     hex32(inputs.flash_base) + " - " + hex32(static_cast<uint32_t>(flash_end)) +
                     ")";
            return false;
        }
    }
    for (const std::string& folder : inputs.resource_folders) {
        if (!resource_name_is_inside(folder)) {
            *error = "resource name outside the destination: \"" + folder + "\"";
            return false;
        }
    }
    for (const ResourceFile& file : inputs.resource_files) {
        // "Manifest" is refused because build_resources appends its own entry of that name.
        if (!resource_name_is_inside(file.name) || file.name == "Manifest") {
            *error = file.name == "Manifest"
                         ? "a resource named \"Manifest\" would replace the resource manifest"
                         : "resource name outside the destination: \"" + file.name + "\"";
            return false;
        }
    }
    return true;
}

bool build_resources(
    const PackageInputs& inputs, std::vector<uint8_t>* archive, std::string* error
) {
    TarWriter tar;
    // Lines are "V:0", "T:stamp", a "D:" line per folder, then "F:md5:size:name" per file: a
    // 3-byte "img/a.png" gives "F:<32 hex digits>:3:img/a.png".
    std::string manifest = "V:0\nT:" + std::to_string(inputs.timestamp) + "\n";
    for (const std::string& folder : inputs.resource_folders) {
        if (!tar.add_directory(folder)) {
            *error = tar.error();
            return false;
        }
        manifest += "D:" + folder + "\n";
    }
    for (const ResourceFile& file : inputs.resource_files) {
        if (!tar.add_file(file.name, file.content)) {
            *error = tar.error();
            return false;
        }
        manifest += "F:" + hex(md5(file.content)) + ":" + std::to_string(file.content.size()) +
                    ":" + file.name + "\n";
    }
    tar.add_file("Manifest", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    *archive = tar.finish();
    return true;
}

} // namespace

bool resource_name_is_inside(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // start can reach size(), so a trailing slash yields an empty last part: "a/" splits into "a"
    // and "" and is refused, as are "a//b" and "a/./b".
    while (start <= name.size()) {
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

std::vector<uint8_t> make_dfuse(uint32_t address, const std::vector<uint8_t>& image) {
    // The target is built first because the file prefix stores its size.
    std::vector<uint8_t> target;
    put_field(target, "Target", 6);
    target.push_back(0);  // alternate setting
    put_le(target, 1, 4); // named
    put_field(target, "Internal Flash", 255);
    put_le(target, 8 + image.size(), 4);
    put_le(target, 1, 4); // elements
    put_le(target, address, 4);
    put_le(target, image.size(), 4);
    target.insert(target.end(), image.begin(), image.end());

    std::vector<uint8_t> file;
    put_field(file, "DfuSe", 5);
    file.push_back(0x01);
    // 11 is the prefix's own size: 5-byte signature, version byte, 4-byte size and target count.
    put_le(file, 11 + target.size(), 4);
    file.push_back(1); // targets
    file.insert(file.end(), target.begin(), target.end());
    put_le(file, 0xFFFF, 2); // device
    put_le(file, 0xDF11, 2); // product
    put_le(file, 0x0483, 2); // vendor
    put_le(file, 0x011A, 2); // DFU version with the DfuSe extension
    put_field(file, "UFD", 3);
    // Suffix length: 2+2+2+2+3+1+4 = 16 bytes, the CRC included.
    file.push_back(16);
    // The stored value is the complement of zlib's CRC-32 over every byte before it.
    put_le(file, ~crc32_of(file), 4);
    return file;
}

bool build_package(const PackageInputs& inputs, PackageFiles* files, std::string* error) {
    if (!check_inputs(inputs, error)) {
        return false;
    }
    // Parts go into a local map that is moved into *files only on success, so *files is untouched
    // on error.
    PackageFiles built;
    built["updater.bin"] = inputs.stage;
    std::string json = "{\n  \"version\": " + std::to_string(inputs.version) +
                       ",\n  \"target\": " + std::to_string(inputs.target) +
                       ",\n  \"updater_stage\": \"updater.bin\",\n  \"updater_stage_crc32\": " +
                       std::to_string(crc32_of(inputs.stage));
    // bytes is taken by value so that a moved-in archive is not copied again.
    const auto add = [&](const char* key, const char* file, std::vector<uint8_t> bytes) {
        json += std::string(",\n  \"") + key + "\": \"" + file + "\"";
        built[file] = std::move(bytes);
    };
    if (!inputs.firmware.empty()) {
        add("updater_dfu", "firmware.dfu", make_dfuse(inputs.firmware_address, inputs.firmware));
    }
    if (!inputs.radio.empty()) {
        add("updater_sil_radio_fw", "radio.rps", inputs.radio);
    }
    if (!inputs.application.empty()) {
        add("updater_sil_fw", "application.rps", inputs.application);
    }
    if (inputs.has_resources) {
        std::vector<uint8_t> archive;
        if (!build_resources(inputs, &archive, error)) {
            return false;
        }
        add("updater_resources", "resources.tar", std::move(archive));
    }
    if (!inputs.name.empty()) {
        // The name is the only caller text in the JSON; keys and file names are fixed literals.
        json += ",\n  \"update_name\": " + json_string(inputs.name);
    }
    json += "\n}\n";
    built["update.json"] = std::vector<uint8_t>(json.begin(), json.end());
    *files = std::move(built);
    return true;
}

} // namespace package_builder
