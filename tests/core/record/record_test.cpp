// The record registry: open blocks until the record is created, every waiting opener wakes on
// one create, later opens return at once, and misuse crashes. The registry lives for the whole
// process, so every test uses names of its own.

#include "event_loop_test_support.h"

#include <core/kernel.h>
#include <core/record.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using event_loop_test::PrintTo;
using event_loop_test::RuntimeThread;

using RecordTest = event_loop_test::RuntimeTest;

/// A thread that opens `name` and notes what it got and when.
struct Opener {
    // These fields are written by the opener thread. The test reads them only after joining that
    // thread.
    void* data = nullptr;
    uint32_t returned_at = 0;
    bool returned = false;
    std::unique_ptr<RuntimeThread> thread;

    // The thread starts at construction, so opening begins as soon as the Opener exists. The name
    // pointer must outlive the thread; here it points into the test's std::string.
    explicit Opener(const char* name) {
        // The lambda captures this, so the Opener must not move while its thread runs. The test
        // holds each one in a unique_ptr so that vector growth never relocates it.
        thread = std::make_unique<RuntimeThread>("Opener", [this, name] {
            data = kovi_record_open(name);
            returned_at = kovi_get_tick();
            returned = true;
        });
    }
};

class RecordOpeners : public RecordTest, public ::testing::WithParamInterface<int> {};

TEST_P(RecordOpeners, AllWaitForTheCreateAndWakeOnIt) {
    // The name includes the opener count because the registry lives for the whole process, and
    // each parameter needs a record no other case has created.
    const std::string name = "openers_" + std::to_string(GetParam());
    int object = 0;
    std::vector<std::unique_ptr<Opener>> openers;
    for (int index = 0; index < GetParam(); index++) {
        openers.push_back(std::make_unique<Opener>(name.c_str()));
    }

    // Waiting 25 ticks gives every opener time to reach kovi_record_open and block; none may have
    // returned before the create.
    vTaskDelay(25);
    for (const auto& opener : openers) {
        EXPECT_FALSE(opener->returned);
    }

    // The tick is read before the create. Every opener must report this same tick, which shows it
    // woke on the create itself rather than later.
    const uint32_t created_at = kovi_get_tick();
    kovi_record_create(name.c_str(), &object);
    for (const auto& opener : openers) {
        // Each opener is joined before its fields are read.
        opener->thread->join();
        EXPECT_TRUE(opener->returned);
        EXPECT_EQ(opener->data, &object);
        EXPECT_EQ(opener->returned_at, created_at);
    }
    // One close is made for each open that returned.
    for (int index = 0; index < GetParam(); index++) {
        kovi_record_close(name.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, RecordOpeners, ::testing::Values(1, 2, 5));

TEST_F(RecordTest, OpenAfterCreateReturnsAtOnce) {
    int object = 0;
    kovi_record_create("created_first", &object);
    const uint32_t before = kovi_get_tick();
    // Open after create returns the created pointer without blocking, which is checked by the tick
    // not moving.
    EXPECT_EQ(kovi_record_open("created_first"), &object);
    EXPECT_EQ(kovi_get_tick(), before);
    EXPECT_EQ(kovi_record_open("created_first"), &object);
    // Two opens are matched by two closes.
    kovi_record_close("created_first");
    kovi_record_close("created_first");
}

TEST_F(RecordTest, RecordsAreKeptApartByName) {
    int objects[3] = {};
    // The name "gui_like" is a prefix of "gui_like_2", so this checks that names must match in
    // full, not just by prefix.
    const char* names[] = {"gui_like", "gui_like_2", "power_like"};
    for (int index = 0; index < 3; index++) {
        kovi_record_create(names[index], &objects[index]);
    }
    // Opening in reverse order of creation checks that lookup does not depend on insertion order.
    for (int index = 2; index >= 0; index--) {
        // A copy of the name: the registry compares by content, not by pointer.
        const std::string name = names[index];
        EXPECT_EQ(kovi_record_open(name.c_str()), &objects[index]);
        kovi_record_close(name.c_str());
    }
}

TEST_F(RecordTest, ManyRecordsShareTheRegistry) {
    std::vector<int> objects(64);
    for (size_t index = 0; index < objects.size(); index++) {
        // The std::string temporary lives until the end of the full expression, so the c_str
        // pointer stays valid for the duration of the call.
        kovi_record_create(("many_" + std::to_string(index)).c_str(), &objects[index]);
    }
    for (size_t index = 0; index < objects.size(); index++) {
        const std::string name = "many_" + std::to_string(index);
        EXPECT_EQ(kovi_record_open(name.c_str()), &objects[index]);
        kovi_record_close(name.c_str());
    }
}

struct MisuseCase {
    const char* name;
    const char* message;
    std::function<void()> misuse;
};

class RecordMisuse : public RecordTest, public ::testing::WithParamInterface<MisuseCase> {};

// Each misuse runs in a death-test child process, so records it creates, such as "storage", never
// reach the registry shared by the other tests.
TEST_P(RecordMisuse, Crashes) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            GetParam().misuse();
        },
        ::testing::ExitedWithCode(event_loop_test::halt_exit_code),
        ::testing::HasSubstr(std::string("[CRASH][gtest] ") + GetParam().message)
    );
}

// Only this object's address is used, as the data pointer that is registered.
int some_object;

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RecordMisuse,
    ::testing::Values(
        MisuseCase{
            "CreatingTwice",
            "kovi_check failed",
            [] {
                kovi_record_create("storage", &some_object);
                // Creating a second record with a name that already exists fails the check, even
                // when the pointer is the same.
                kovi_record_create("storage", &some_object);
            }},
        MisuseCase{
            "ClosingAnUnknownName", "kovi_check failed", [] { kovi_record_close("never_seen"); }},
        MisuseCase{
            "CreatingWithoutName",
            "kovi_check failed",
            [] { kovi_record_create(nullptr, &some_object); }},
        MisuseCase{"OpeningWithoutName", "kovi_check failed", [] { kovi_record_open(nullptr); }},
        MisuseCase{"ClosingWithoutName", "kovi_check failed", [] { kovi_record_close(nullptr); }}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

} // namespace
