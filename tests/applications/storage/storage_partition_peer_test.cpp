// A fresh 2 GiB card partitioned and formatted through the service, then judged by independent
// tools: sfdisk must see a 524288-sector first partition and the rest of the card as the second,
// fsck.exfat must accept both volumes, and the file system checker of whatever type a later format
// chose must accept the reformatted volume.

#include "storage_test_support.h"

#include "sd_card.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <unistd.h>
#include <string>

using namespace storage_test;

namespace {

constexpr uint64_t kCardBytes = uint64_t{2} << 30;
constexpr uint64_t kCardSectors = kCardBytes / 512;

struct Partition {
    uint64_t start;
    uint64_t size;
};

std::vector<Partition> partitions_of(const std::string& sfdisk_dump) {
    std::vector<Partition> found;
    const std::regex line(R"(start=\s*(\d+),\s*size=\s*(\d+))");
    for (auto it = std::sregex_iterator(sfdisk_dump.begin(), sfdisk_dump.end(), line);
         it != std::sregex_iterator();
         ++it) {
        found.push_back({std::stoull((*it)[1]), std::stoull((*it)[2])});
    }
    return found;
}

// The checkers take a whole device; each volume is copied out (sparse) to be checked alone.
CommandResult
check_volume(const std::string& image, const Partition& partition, const std::string& checker) {
    const std::string volume = image + ".volume";
    unlink(volume.c_str());
    if (!copy_sparse(image, partition.start * 512, partition.size * 512, volume, 0)) {
        return {-1, "cannot copy the volume out of " + image};
    }
    CommandResult checked = run_command(checker + " " + volume);
    unlink(volume.c_str());
    return checked;
}

SDInfo volume_info(Storage* storage, const char* volume) {
    SDInfo info{};
    SAData data{};
    data.sdinfo = {volume, &info, nullptr};
    EXPECT_EQ(send_request(storage, StorageCommandSDInfo, data).error_value, FSE_OK) << volume;
    return info;
}

void write_some(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_NEW)) << path;
    std::vector<uint8_t> data(300000, 0x5A);
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size()) << path;
    storage_file_free(file);
}

// One process, one card: partitioning, the checks of the partitioned card, then a format of the
// external volume and its check.
TEST(StoragePartitionPeer, FreshCardPartitionedThenFormattedPassesTheTools) {
    ScratchImage image(kCardBytes);
    Storage* storage = start_storage_service(image.path());
    EXPECT_NE(console_log().find("Backup mount failed: not ready"), std::string::npos)
        << console_log();

    // Partitioning lays out the card and puts an exFAT volume on each partition.
    ASSERT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/sd"), FSE_INVALID_NAME);
    ASSERT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/"), FSE_OK);
    for (const char* volume : {"/bkp", "/ext"}) {
        ASSERT_EQ(send_path_command(storage, StorageCommandSDMount, volume), FSE_OK) << volume;
        const SDInfo info = volume_info(storage, volume);
        EXPECT_EQ(info.fs_type, FST_EXFAT) << volume;
        EXPECT_STREQ(info.label, "") << volume;
    }
    write_some(storage, "/bkp/backup.bin");
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/update"), FSE_OK);
    write_some(storage, "/ext/update/firmware.bin");
    for (const char* volume : {"/bkp", "/ext"}) {
        ASSERT_EQ(send_path_command(storage, StorageCommandSDUnmount, volume), FSE_OK) << volume;
    }

    const CommandResult dump = run_command("sfdisk -d " + image.path());
    ASSERT_EQ(dump.status, 0) << dump.output;
    const std::vector<Partition> partitions = partitions_of(dump.output);
    ASSERT_EQ(partitions.size(), 2u) << dump.output;
    EXPECT_EQ(partitions[0].size, 524288u) << dump.output;
    EXPECT_GE(partitions[1].start, partitions[0].start + partitions[0].size) << dump.output;
    EXPECT_LE(partitions[1].start + partitions[1].size, kCardSectors) << dump.output;
    // The second partition is the rest of the card, give or take the file system's alignment.
    EXPECT_GE(partitions[1].size, kCardSectors - 524288 - 8192) << dump.output;
    for (const Partition& partition : partitions) {
        const CommandResult checked = check_volume(image.path(), partition, "fsck.exfat -n");
        EXPECT_EQ(checked.status, 0) << checked.output;
    }

    // Formatting lets the file system pick the type for the volume's size and names the volume.
    ASSERT_EQ(send_path_command(storage, StorageCommandSDMount, "/ext"), FSE_OK);
    ASSERT_EQ(send_path_command(storage, StorageCommandSDFormat, "/ext"), FSE_OK);
    const SDInfo formatted = volume_info(storage, "/ext");
    EXPECT_STRCASEEQ(formatted.label, "Vantrel SD");
    EXPECT_FALSE(storage_file_exists(storage, "/ext/update/firmware.bin"));
    write_some(storage, "/ext/after_format.bin");
    ASSERT_EQ(send_path_command(storage, StorageCommandSDUnmount, "/ext"), FSE_OK);
    const std::string checker = formatted.fs_type == FST_EXFAT ? "fsck.exfat -n" : "fsck.fat -n";
    const CommandResult checked = check_volume(image.path(), partitions[1], checker);
    EXPECT_EQ(checked.status, 0) << checker << "\n" << checked.output;
}

} // namespace
