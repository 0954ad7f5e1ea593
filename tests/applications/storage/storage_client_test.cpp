// The client side against a recording stand-in for the service thread: how reads and writes are
// split into requests, when the split stops, and the request exchange itself.

#include "storage_test_support.h"

#include "core/event_flag.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves read and write requests for one open file of `file_size` bytes and records every request
// as (bytes asked, bytes answered); the request at index `fail_at` reports an internal error.
using Request = std::pair<uint16_t, uint16_t>;
using Requests = std::vector<Request>;

struct RecordingService {
    Storage storage{};
    KoviThread* thread = nullptr;
    uint64_t file_size = 0;
    uint64_t position = 0;
    size_t fail_at = SIZE_MAX;
    Requests requests;

    static int32_t serve(void* context) {
        auto* self = static_cast<RecordingService*>(context);
        StorageMessage message;
        while (kovi_message_queue_get(self->storage.message_queue, &message, KoviWaitForever) ==
               KoviStatusOk) {
            // The lock flag is set only after answer has filled in the return data and the error
            // id, so the client that wakes on it reads a finished result.
            self->answer(message);
            kovi_event_flag_set(message.lock, KOVI_API_LOCK_EVENT);
        }
        return 0;
    }

    // Any command that is not a read is handled as a write. The error id is chosen by the index
    // this request will get, which is requests.size() before the emplace. With fail_at 1, the
    // second request is still answered in full but reports FSE_INTERNAL, and the client stops
    // there: 65535 + 65535 = 131070.
    void answer(const StorageMessage& message) {
        File* file = message.data->file.file;
        const bool read = message.command == StorageCommandFileRead;
        const uint16_t asked =
            read ? message.data->fread.bytes_to_read : message.data->fwrite.bytes_to_write;
        file->error_id = requests.size() == fail_at ? FSE_INTERNAL : FSE_OK;
        // Writes are never limited, so done equals asked. For a read of a 70000-byte file at
        // position 65535 asking 65535, available is 4465 and that is what is answered.
        const uint64_t available = read ? file_size - position : UINT64_MAX;
        // The cast cannot lose bits, because the minimum is never larger than asked, which is
        // itself a uint16_t.
        const auto done = static_cast<uint16_t>(std::min<uint64_t>(asked, available));
        requests.emplace_back(asked, done);
        position += done;
        message.return_data->uint16_value = done;
    }

    // The runtime is set up before the queue and thread are allocated. The queue holds up to 8
    // messages of StorageMessage size.
    RecordingService() {
        storage_test::init_runtime();
        storage.message_queue = kovi_message_queue_alloc(8, sizeof(StorageMessage));
        thread = kovi_thread_alloc_ex("FakeStorage", 4096, serve, this);
        kovi_thread_set_priority(thread, KoviThreadPriorityNormal);
        kovi_thread_start(thread);
    }

    File* open_file() {
        File* file = storage_file_alloc(&storage);
        file->type = FileTypeOpenFile;
        return file;
    }
};

// The function-local static builds the service and its thread on the first call and keeps them for
// the whole process, which is why the state must be reset between cases.
RecordingService& service() {
    static RecordingService instance;
    return instance;
}

// With the default fail_at of SIZE_MAX, the request index never reaches it, so no request fails.
void reset(uint64_t file_size, size_t fail_at = SIZE_MAX) {
    service().file_size = file_size;
    service().position = 0;
    service().fail_at = fail_at;
    service().requests.clear();
}

// 200000 bytes split as 3 × 65535 + 3395. A short answer ends the loop: for a 65535-byte file
// asked for 70000, the second request asks for the remaining 4465, gets 0, and the total stays
// 65535. A read of 0 bytes sends no request.
TEST(StorageClient, ReadsAreSplitIntoRequestsOfAtMost65535Bytes) {
    struct Case {
        const char* what;
        uint64_t file_size;
        size_t to_read;
        size_t fail_at;
        Requests requests;
        size_t total;
    };
    const Case cases[] = {
        {"whole file",
         200000,
         200000,
         SIZE_MAX,
         Requests{{65535, 65535}, {65535, 65535}, {65535, 65535}, {3395, 3395}},
         200000},
        {"short second request",
         70000,
         200000,
         SIZE_MAX,
         Requests{{65535, 65535}, {65535, 4465}},
         70000},
        {"exactly one chunk", 65535, 65535, SIZE_MAX, Requests{{65535, 65535}}, 65535},
        {"file ends at a chunk boundary",
         65535,
         70000,
         SIZE_MAX,
         Requests{{65535, 65535}, {4465, 0}},
         65535},
        {"error stops the loop",
         200000,
         200000,
         1,
         Requests{{65535, 65535}, {65535, 65535}},
         131070},
        {"nothing asked", 100, 0, SIZE_MAX, Requests{}, 0},
    };
    // This is large enough for the biggest to_read in the table.
    std::vector<uint8_t> buffer(200000);
    for (const Case& c : cases) {
        reset(c.file_size, c.fail_at);
        File* file = service().open_file();
        EXPECT_EQ(storage_file_read(file, buffer.data(), c.to_read), c.total) << c.what;
        EXPECT_EQ(service().requests, c.requests) << c.what;
        // This puts the handle back in the closed state it had when it was allocated, because
        // open_file changed it by hand.
        file->type = FileTypeClosed;
        storage_file_free(file);
    }
}

// With no limit on writes, 140000 bytes become 65535 + 65535 + 8930, and each request is answered
// in full.
TEST(StorageClient, WritesAreSplitTheSameWay) {
    reset(0);
    std::vector<uint8_t> buffer(140000);
    File* file = service().open_file();
    EXPECT_EQ(storage_file_write(file, buffer.data(), buffer.size()), 140000u);
    EXPECT_EQ(service().requests, (Requests{{65535, 65535}, {65535, 65535}, {8930, 8930}}));
    file->type = FileTypeClosed;
    storage_file_free(file);
}

TEST(StorageClient, FreshHandleIsClosedAndBelongsToItsStorage) {
    File* file = storage_file_alloc(&service().storage);
    EXPECT_EQ(file->storage, &service().storage);
    EXPECT_EQ(file->file_id, 0u);
    EXPECT_FALSE(storage_file_is_open(file));
    EXPECT_FALSE(storage_file_is_dir(file));
    EXPECT_EQ(storage_file_get_error(file), FSE_OK);
    storage_file_free(file);
}

struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
};

class StorageClientMisuse : public ::testing::TestWithParam<MisuseCase> {};

// EXPECT_EXIT runs the misuse in a child process. Logging goes to stderr there so the matcher can
// find the check message.
TEST_P(StorageClientMisuse, StopsTheSystemWithACheckFailure) {
    EXPECT_EXIT(
        {
            storage_test::log_to_stderr();
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(storage_test::kHaltExitCode),
        ::testing::HasSubstr("kovi_check failed")
    );
}

// This is a zero-initialised static handle whose storage pointer is null.
File* orphan_handle() {
    static File file{};
    return &file; // no storage
}

// The name generator uses each case's name as the test name, so the names must be unique and valid
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    NullArguments,
    StorageClientMisuse,
    ::testing::Values(
        MisuseCase{"AllocWithoutStorage", [] { storage_file_alloc(nullptr); }},
        MisuseCase{
            "OpenWithoutStorage",
            [] { storage_file_open(orphan_handle(), "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING); }},
        MisuseCase{"ReadNullHandle", [] { storage_file_read(nullptr, nullptr, 1); }},
        MisuseCase{"CloseWithoutStorage", [] { storage_file_close(orphan_handle()); }},
        MisuseCase{"StatWithoutStorage", [] { storage_common_stat(nullptr, "/ext", nullptr); }},
        MisuseCase{"MkdirWithoutStorage", [] { storage_common_mkdir(nullptr, "/ext/a"); }},
        MisuseCase{"PubSubWithoutStorage", [] { storage_get_pubsub(nullptr); }},
        MisuseCase{"FileInfoNull", [] { file_info_is_dir(nullptr); }}
    ),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); }
);

} // namespace
