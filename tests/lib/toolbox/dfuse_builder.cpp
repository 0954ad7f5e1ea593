/*
 * Serialises a DfuSe file with one target: the file prefix, a named target prefix, each element as
 * a little-endian address and size followed by its bytes, then the suffix and a CRC over every
 * byte before it. Options change single fields, so each rule can be broken on its own.
 */
#include "dfuse_builder.h"

#include <cstring>
#include <string>

#include <zlib.h>

namespace toolbox_test {

namespace {

// Writes the value low byte first.
void put_le(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; i++) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Zero-pads the text to the field width, or cuts it short.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t field) {
    std::vector<uint8_t> bytes(field, 0);
    std::memcpy(bytes.data(), text.data(), std::min(field, text.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

std::vector<uint8_t>
build_dfuse(const std::vector<DfuElement>& elements, const DfuFileOptions& options) {
    std::vector<uint8_t> target;
    for (const DfuElement& element : elements) {
        put_le(target, element.address, 4);
        put_le(target, element.data.size(), 4);
        target.insert(target.end(), element.data.begin(), element.data.end());
    }

    std::vector<uint8_t> file;
    put_text(file, "DfuSe", 5);
    file.push_back(options.version);
    // The image size counts the 11-byte prefix, the 274-byte target prefix and the elements, but
    // not the suffix.
    const size_t image_size = 11 + 274 + target.size();
    put_le(
        file, static_cast<uint32_t>(static_cast<int64_t>(image_size) + options.image_size_delta), 4
    );
    file.push_back(1);

    put_text(file, "Target", 6);
    file.push_back(0);
    put_le(file, 1, 4); // named, then three bytes of padding
    put_text(file, "Internal Flash", 255);
    put_le(file, target.size(), 4);
    put_le(file, elements.size(), 4);
    file.insert(file.end(), target.begin(), target.end());

    put_le(file, options.suffix.device, 2);
    put_le(file, options.suffix.product, 2);
    put_le(file, options.suffix.vendor, 2);
    put_le(file, options.suffix.bcd_dfu, 2);
    file.push_back('U');
    file.push_back('F');
    file.push_back('D');
    file.push_back(options.suffix.length);
    // The stored value is the complement of zlib's CRC-32 result.
    uint32_t crc = ~static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size())));
    if (options.corrupt_crc) {
        // Flipping one bit breaks only the CRC; the headers stay valid.
        crc ^= 0x00010000;
    }
    put_le(file, crc, 4);
    return file;
}

std::vector<uint8_t> firmware_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) {
        // Every fifth 64-byte run is zero, and the other bytes vary with the seed and position;
        // for example, bytes 0–63 and 320–383 are zero.
        data[i] = (i / 64) % 5 == 0 ? 0 : static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return data;
}

} // namespace toolbox_test
