// Start-up on a card with an old layout, whose first partition is a 600 MiB main volume rather
// than a backup partition: the service mounts nothing and says why.

#include "storage_test_support.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// After the file system's own areas, a first partition of this size holds 600 MiB of clusters.
constexpr uint64_t kFirstPartitionMiB = 601;

TEST(StorageStartUp, OldLayoutWithABigFirstPartitionMountsNothing) {
    ScratchImage image((kFirstPartitionMiB + 64) * kMiB);
    ASSERT_TRUE(prepare_card_with_tools(image.path(), kFirstPartitionMiB * kMiB / 512));
    Storage* storage = start_storage_service(image.path());

    const std::string line =
        "Backup partition is too big, probably old partition table, size: 600MiB";
    EXPECT_NE(console_log().find(line), std::string::npos) << console_log();
    EXPECT_EQ(console_log().find("External mount failed"), std::string::npos) << console_log();
    for (const char* volume : {"/bkp", "/ext"}) {
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, volume), FSE_NOT_READY)
            << volume;
    }
    EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_NOT_READY);
    EXPECT_EQ(storage_common_mkdir(storage, "/ext/new"), FSE_NOT_READY);
    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, "/bkp/any", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
    storage_file_free(file);
}

} // namespace
