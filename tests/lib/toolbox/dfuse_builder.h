#pragma once
// Builds DfuSe files for the tests: one target of address-tagged elements and the DFU suffix,
// with knobs to break each rule the reader checks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox_test {

struct DfuElement {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct DfuSuffixFields {
    uint16_t device = 0xFFFF;
    uint16_t product = 0xDF11;
    uint16_t vendor = 0x0483;
    uint16_t bcd_dfu = 0x011A;
    uint8_t length = 16;
};

struct DfuFileOptions {
    DfuSuffixFields suffix;
    int32_t image_size_delta = 0; // added to the correct DFUImageSize
    bool corrupt_crc = false;
    uint8_t version = 1;
};

std::vector<uint8_t>
build_dfuse(const std::vector<DfuElement>& elements, const DfuFileOptions& options = {});

/// `size` bytes of a firmware-like pattern.
std::vector<uint8_t> firmware_bytes(size_t size, uint8_t seed = 1);

} // namespace toolbox_test
