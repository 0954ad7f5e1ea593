#include "tar_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace package_builder {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;

struct SplitName {
    std::string prefix;
    std::string name;
};

/// The name as the header's prefix and name fields hold it: the whole name when it fits the name
/// field, else split at the last "/" that lets both parts fit.
bool split_name(const std::string& full, SplitName* out) {
    if (full.size() <= kNameField) {
        *out = {"", full};
        return true;
    }
    for (size_t slash = full.rfind('/'); slash != std::string::npos && slash > 0;
         slash = full.rfind('/', slash - 1)) {
        if (slash <= kPrefixField && full.size() - slash - 1 <= kNameField) {
            *out = {full.substr(0, slash), full.substr(slash + 1)};
            return !out->name.empty();
        }
    }
    return false;
}

void put_text(uint8_t* field, size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

/// An octal number of `width - 1` digits and a NUL, as ustar readers expect.
void put_octal(uint8_t* field, size_t width, uint64_t value) {
    char text[24];
    std::snprintf(
        text,
        sizeof text,
        "%0*llo",
        static_cast<int>(width - 1),
        static_cast<unsigned long long>(value)
    );
    std::memcpy(field, text, width - 1);
    field[width - 1] = 0;
}

} // namespace

bool TarWriter::add_directory(const std::string& name) {
    const std::string folder = name.empty() || name.back() == '/' ? name : name + "/";
    return add_entry(folder, '5', {});
}

bool TarWriter::add_file(const std::string& name, const std::vector<uint8_t>& content) {
    return add_entry(name, '0', content);
}

bool TarWriter::add_entry(const std::string& name, char type, const std::vector<uint8_t>& content) {
    SplitName split;
    if (name.empty() || !split_name(name, &split)) {
        error_ = "name does not fit a tar header: \"" + name + "\"";
        return false;
    }
    uint8_t header[kBlock] = {};
    put_text(header + 0, kNameField, split.name);
    put_octal(header + 100, 8, type == '5' ? 0755 : 0644);
    put_octal(header + 108, 8, 0);
    put_octal(header + 116, 8, 0);
    put_octal(header + 124, 12, content.size());
    put_octal(header + 136, 12, 0);
    std::memset(header + 148, ' ', 8); // the checksum counts its own field as spaces
    header[156] = static_cast<uint8_t>(type);
    put_text(header + 257, 6, std::string("ustar", 6));
    put_text(header + 263, 2, "00");
    put_text(header + 345, kPrefixField, split.prefix);
    unsigned checksum = 0;
    for (uint8_t byte : header) {
        checksum += byte;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%06o", checksum);
    std::memcpy(header + 148, text, 7); // six digits, NUL, and the space that stays
    bytes_.insert(bytes_.end(), header, header + kBlock);
    bytes_.insert(bytes_.end(), content.begin(), content.end());
    bytes_.resize((bytes_.size() + kBlock - 1) / kBlock * kBlock, 0);
    return true;
}

std::vector<uint8_t> TarWriter::finish() const {
    std::vector<uint8_t> archive = bytes_;
    archive.resize(archive.size() + 2 * kBlock, 0);
    return archive;
}

} // namespace package_builder
