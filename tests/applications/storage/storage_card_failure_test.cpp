// A card that stops answering in the middle of the work: every request still gets an answer with
// an error, and a directory listing cut short is reported as a failure, not as its end.

#include "storage_test_support.h"

#include "sd_card.h"

#include <gtest/gtest.h>

#include <string>

using namespace storage_test;

namespace {

constexpr uint64_t kCardBytes = uint64_t{320} << 20;
constexpr int kFiles = 40;

TEST(StorageCardFailure, RequestsAfterTheCardDiedAnswerWithErrors) {
    ScratchImage image(kCardBytes);
    ASSERT_TRUE(prepare_card_with_tools(image.path(), 524288));
    Storage* storage = start_storage_service(image.path());

    ASSERT_EQ(storage_common_mkdir(storage, "/ext/many"), FSE_OK);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "/ext/many/file_with_a_long_name_" + std::to_string(i) + ".txt";
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW)) << path;
        storage_file_free(file);
    }

    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/many"));
    char name[256];
    ASSERT_TRUE(storage_dir_read(dir, nullptr, name, sizeof(name)));
    sim_sd_card_fail_after(0);
    int listed = 1;
    while (storage_dir_read(dir, nullptr, name, sizeof(name))) {
        ++listed;
    }
    EXPECT_LT(listed, kFiles);
    EXPECT_EQ(storage_file_get_error(dir), FSE_INTERNAL) << "entries listed: " << listed;
    storage_file_free(dir);

    // The card stays down: every later request is answered, with an error.
    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, "/ext/late.txt", FSAM_WRITE, FSOM_CREATE_NEW));
    EXPECT_NE(storage_file_get_error(file), FSE_OK);
    storage_file_free(file);
    EXPECT_NE(storage_common_stat(storage, "/ext/many", nullptr), FSE_OK);
    EXPECT_NE(storage_common_mkdir(storage, "/ext/other"), FSE_OK);
}

} // namespace
