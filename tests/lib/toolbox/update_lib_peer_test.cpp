// The DfuSe files the tests build, and the reader's verdict on files from Debian's dfu-util.

#include "dfuse_builder.h"
#include "storage_test_support.h"
#include "toolbox_test_support.h"

#include <lib/toolbox/update_lib/dfu_file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace toolbox_test;

namespace {

// Vendor, product and device the headers are checked against; dfu-suffix is given the same three
// values below when the suffix is recomputed.
constexpr DfuValidationParams kReference = {.vendor = 0x0483, .product = 0xDF11, .device = 0xFFFF};

// The process id in the name keeps parallel test runs from sharing a file.
std::string temp_path(const char* name) {
    return std::string(testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

void save(const std::string& path, const std::vector<uint8_t>& content) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
}

std::vector<uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies the file onto the simulated card, since the reader works on a storage File. Returns the
// target count the header check gives, which is 0 for the file the test below expects refused. The
// suffix CRC is checked on every file, with no outputs asked for.
uint8_t targets_of(const std::vector<uint8_t>& content) {
    write_file("/ext/peer.dfu", content);
    File* file = storage_file_alloc(storage());
    EXPECT_TRUE(storage_file_open(file, "/ext/peer.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    const uint8_t targets = dfu_file_validate_headers(file, &kReference);
    const bool crc = dfu_file_validate_crc(file, nullptr, nullptr);
    EXPECT_TRUE(crc) << "dfu-util's suffix CRC is the one the reader expects";
    storage_file_free(file);
    return targets;
}

TEST(DfuPeer, DfuSuffixAcceptsTheSuffixOfOurFiles) {
    const std::string path = temp_path("ours.dfu");
    save(
        path,
        build_dfuse({{0x08000000, firmware_bytes(12345)}, {0x08010000, firmware_bytes(77, 9)}})
    );
    // dfu-suffix -c checks the suffix and prints its fields; they are matched against what the
    // builder writes.
    const auto result = storage_test::run_command("dfu-suffix -c '" + path + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Vendor ID:\t0x0483"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("BCD DFU:\t0x011A"), std::string::npos) << result.output;
    std::remove(path.c_str());
}

TEST(DfuPeer, DfusePackCountsTheSuffixInTheImageSizeAndIsRefused) {
    const std::string binary = temp_path("firmware.bin");
    const std::string packed = temp_path("packed.dfu");
    save(binary, firmware_bytes(9000));
    const auto result = storage_test::run_command(
        "dfuse-pack -b 0x08000000:'" + binary + "' -D 0x0483:0xdf11 '" + packed + "'"
    );
    ASSERT_EQ(result.status, 0) << result.output;
    std::vector<uint8_t> content = load(packed);
    ASSERT_GT(content.size(), 16u);
    // Bytes 6 to 9 of the file hold the image size, little-endian.
    const uint32_t image_size =
        content[6] | content[7] << 8 | content[8] << 16 | uint32_t{content[9]} << 24;
    EXPECT_EQ(image_size, content.size()) << "dfuse-pack's image size includes the suffix";
    EXPECT_EQ(targets_of(content), 0);

    // The same file with the image size the reader expects, its suffix recomputed by dfu-util.
    const auto fixed = temp_path("fixed.dfu");
    // Only the low two bytes are rewritten. The size just checked equals the file's length, which
    // is under 64 KiB here, so bytes 8 and 9 are already 0. Dropping the 16 suffix bytes leaves
    // room for dfu-suffix -a to append a fresh suffix with its CRC.
    content[6] = static_cast<uint8_t>(content.size() - 16);
    content[7] = static_cast<uint8_t>((content.size() - 16) >> 8);
    content.resize(content.size() - 16);
    save(fixed, content);
    const auto suffix = storage_test::run_command(
        "dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a '" + fixed + "'"
    );
    ASSERT_EQ(suffix.status, 0) << suffix.output;
    EXPECT_EQ(targets_of(load(fixed)), 1);
    std::remove(binary.c_str());
    std::remove(packed.c_str());
    std::remove(fixed.c_str());
}

} // namespace
