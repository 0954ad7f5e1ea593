// The system heap as firmware code sees it: the standard names reach it, blocks are zeroed, the
// figures stay consistent with the blocks held, and traced threads report their balance.

#include "firmware_probe.h"
#include "runtime_fixture.h"

#include <core/memmgr.h>

#include <hal/memory/memory.h>

#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// SetUp makes sure the shared runtime, including the heap, is running before every test, so the
// free-count figures are read from a live heap.
class SystemHeap : public ::testing::Test {
  protected:
    void SetUp() override { core_test::ensure_runtime(); }

    // Returns true when each of the size bytes is zero; a size of zero gives true because all_of
    // over an empty range is true.
    static bool all_zero(const void* pointer, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(pointer);
        return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
    }
};

// The kernel's total equals the HAL's region 0, and the HAL allocator then has nothing left for
// even 64 bytes, so the whole region belongs to the system heap.
TEST_F(SystemHeap, TotalIsTheHalsRegion) {
    EXPECT_EQ(xPortGetTotalHeapSize(), 2129384u);
    EXPECT_EQ(kovi_hal_memory_get_region(0)->size_bytes, 2129384u);
    EXPECT_EQ(kovi_hal_memory_alloc(64), nullptr);
}

// request is what malloc is asked for; block is how far the free count must drop for it, header
// and rounding included.
struct SizeCase {
    size_t request;
    size_t block;
};

class SystemHeapBlock : public SystemHeap, public ::testing::WithParamInterface<SizeCase> {};

// The block is also checked to be zeroed over the requested bytes, and freeing it must restore the
// exact earlier figure.
TEST_P(SystemHeapBlock, MallocTakesItsBlockFromTheFreeCount) {
    const size_t before = xPortGetFreeHeapSize();
    void* block = probe_malloc(GetParam().request);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), GetParam().block);
    EXPECT_TRUE(all_zero(block, GetParam().request));
    probe_free(block);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

// The block sizes follow 8 bytes of header plus rounding up to 8: 1 gives 16, 8 gives 16, 9 gives
// 24 and 1000 gives 1008.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    SystemHeapBlock,
    ::testing::Values(SizeCase{1, 16}, SizeCase{8, 16}, SizeCase{9, 24}, SizeCase{1000, 1008})
);

TEST_F(SystemHeap, ReallocFreeAllocateSequenceKeepsTheFreeCountConsistent) {
    const size_t start = xPortGetFreeHeapSize();
    std::vector<std::pair<void*, size_t>> held; // block, block size
    // Expected block for a request, for example 10 gives (10 + 15) / 8 * 8 = 24 and 100 gives 112.
    auto block_size = [](size_t request) { return (request + 8 + 7) / 8 * 8; };
    size_t peak = 0;
    // Sums the sizes of the blocks held now and, as a side effect, raises peak, so every check
    // below also records the highest total held.
    auto held_bytes = [&] {
        size_t sum = 0;
        for (const auto& [block, size] : held) {
            sum += size;
        }
        peak = std::max(peak, sum);
        return sum;
    };

    for (size_t request : {10, 100, 7, 300, 64}) {
        held.emplace_back(probe_malloc(request), block_size(request));
        EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());
    }
    // Growing the 100-byte block to 500 must leave it accounted as one 512-byte block.
    held[1].first = probe_realloc(held[1].first, 500);
    held[1].second = block_size(500);
    EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());
    // Shrinking 300 to 20 must give back the tail, leaving a 32-byte block in the count.
    held[3].first = probe_realloc(held[3].first, 20);
    held[3].second = block_size(20);
    EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());
    probe_free(held[0].first);
    held.erase(held.begin());
    EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());
    // calloc(3, 40) is one 120-byte request, so one 128-byte block.
    held.emplace_back(probe_calloc(3, 40), block_size(120));
    // "firmware" is 8 characters plus its terminator, a 9-byte request and a 24-byte block.
    held.emplace_back(probe_strdup("firmware"), block_size(9));
    EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());
    // After the erase, held[0] is the 500-byte block; realloc to size 0 frees it and returns null.
    EXPECT_EQ(probe_realloc(held[0].first, 0), nullptr);
    held.erase(held.begin());
    EXPECT_EQ(start - xPortGetFreeHeapSize(), held_bytes());

    for (const auto& [block, size] : held) {
        probe_free(block);
    }
    EXPECT_EQ(xPortGetFreeHeapSize(), start);
    // The lowest free figure must have reached at least start minus the largest total held at any
    // check.
    EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), start - peak);
}

// The grown copy must move, keep the 10 written bytes and zero the other 90; shrinking to 4 keeps
// the first 4.
TEST_F(SystemHeap, ReallocKeepsTheOldBytesAndZeroesTheRest) {
    auto* block = static_cast<uint8_t*>(probe_malloc(10));
    std::memset(block, 0xAB, 10);
    auto* grown = static_cast<uint8_t*>(probe_realloc(block, 100));
    EXPECT_NE(grown, block) << "never grows in place";
    EXPECT_TRUE(std::all_of(grown, grown + 10, [](uint8_t byte) { return byte == 0xAB; }));
    EXPECT_TRUE(all_zero(grown + 10, 90));
    auto* shrunk = static_cast<uint8_t*>(probe_realloc(grown, 4));
    EXPECT_TRUE(std::all_of(shrunk, shrunk + 4, [](uint8_t byte) { return byte == 0xAB; }));
    probe_free(shrunk);
}

TEST_F(SystemHeap, ReallocOfAMergedBlockReturnsZerosAfterTheWrittenBytes) {
    // Three 8-byte blocks back to back; the two first merge when freed and a 10-byte request
    // gets the whole merged block.
    auto* first = static_cast<uint8_t*>(probe_malloc(8));
    // An 8-byte request takes a 16-byte block, so consecutive allocations are 16 bytes apart.
    auto* second = static_cast<uint8_t*>(probe_malloc(8));
    void* third = probe_malloc(8);
    ASSERT_EQ(second, first + 16);
    ASSERT_EQ(third, second + 16);
    probe_free(first);
    probe_free(second);
    // A 10-byte request needs 24 bytes, which fits only the 32-byte block formed by merging first
    // and second.
    auto* block = static_cast<uint8_t*>(probe_malloc(10));
    ASSERT_EQ(block, first);
    std::memset(block, 0x5A, 10);

    // Bytes 10 to 99 of the copy must be zero, although the reused block spanned what was the
    // second block.
    auto* grown = static_cast<uint8_t*>(probe_realloc(block, 100));
    EXPECT_TRUE(std::all_of(grown, grown + 10, [](uint8_t byte) { return byte == 0x5A; }));
    EXPECT_TRUE(all_zero(grown + 10, 90));
    probe_free(grown);
    probe_free(third);
}

// realloc of null acts as malloc, and the new block is zeroed like any other.
TEST_F(SystemHeap, ReallocOfNullAllocates) {
    void* block = probe_realloc(nullptr, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, 32));
    probe_free(block);
}

// The payload is read back after free to check that freeing wipes it.
TEST_F(SystemHeap, FreedBlocksAreZeroed) {
    auto* block = static_cast<uint8_t*>(probe_malloc(64));
    std::memset(block, 0xFF, 64);
    probe_free(block);
    EXPECT_TRUE(all_zero(block, 64));
}

// The 100000-byte block lowers the free count; the minimum-ever figure must keep that low point
// after the free.
TEST_F(SystemHeap, MinimumEverStaysAtTheLowestFigure) {
    void* big = probe_malloc(100000);
    const size_t lowest = xPortGetFreeHeapSize();
    probe_free(big);
    EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), lowest);
    EXPECT_GT(xPortGetFreeHeapSize(), lowest);
}

TEST_F(SystemHeap, JsonLibraryAllocatesFromTheSystemHeap) {
    probe_free(probe_malloc(1)); // the heap, and with it the hooks, are up
    const size_t before = xPortGetFreeHeapSize();
    // The parse allocates through the hooks, so the system heap's free count drops; deleting must
    // return every byte.
    cJSON* manifest = cJSON_Parse("{\"brightness\": 42, \"name\": \"front\"}");
    ASSERT_NE(manifest, nullptr);
    EXPECT_LT(xPortGetFreeHeapSize(), before);
    EXPECT_EQ(cJSON_GetObjectItem(manifest, "brightness")->valueint, 42);
    cJSON_Delete(manifest);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

TEST_F(SystemHeap, PoolFallsBackToTheHeap) {
    const size_t before = xPortGetFreeHeapSize();
    void* block = memmgr_alloc_from_pool(100);
    EXPECT_NE(block, nullptr);
    // With the pool unable to serve it, 100 bytes come from the heap as a 112-byte block.
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 112u);
}

// Three 20-byte requests take 32-byte blocks each; freeing one leaves a balance of 64.
int32_t allocate_three_free_one(void*) {
    void* blocks[3];
    for (void*& block : blocks) {
        block = probe_malloc(20);
    }
    probe_free(blocks[1]);
    return 0;
}

// Allocates and frees one block, leaving a balance of 0.
int32_t allocate_and_free_all(void*) {
    probe_free(probe_malloc(20));
    return 0;
}

// Thread body, the balance it must end with, and the log line expected for that balance.
struct BalanceCase {
    KoviThreadCallback body;
    size_t balance;
    const char* line;
};

class TracedThread : public SystemHeap, public ::testing::WithParamInterface<BalanceCase> {
  protected:
    // Tracking mode is reset even when the test fails between turning it on and off.
    void TearDown() override {
        kovi_hal_memory_set_heap_track_mode(KoviHalMemoryHeapTrackModeNone);
    }
};

TEST_P(TracedThread, ReportsItsAllocationBalance) {
    core_test::LogCapture capture;
    core_test::Reaper reaper;
    kovi_hal_memory_set_heap_track_mode(KoviHalMemoryHeapTrackModeAll);
    // Tracking is on only while the thread is created, so only that thread is traced.
    KoviThread* thread = kovi_thread_alloc_ex("Traced", 2048, GetParam().body, nullptr);
    kovi_hal_memory_set_heap_track_mode(KoviHalMemoryHeapTrackModeNone);
    kovi_thread_start(thread);
    kovi_thread_join(thread);
    EXPECT_EQ(kovi_thread_get_heap_size(thread), GetParam().balance);
    kovi_thread_free(thread);
    // The balance line is checked after kovi_thread_free, so it is logged by then.
    EXPECT_NE(capture.text().find(GetParam().line), std::string::npos) << capture.text();
}

// A nonzero balance is logged at error level, red; a zero balance at info level, green.
INSTANTIATE_TEST_SUITE_P(
    Balances,
    TracedThread,
    ::testing::Values(
        BalanceCase{
            allocate_three_free_one,
            64,
            "\x1b[0;31m[E][KoviThread] \x1b[0mTraced allocation balance: 64\r\n"},
        BalanceCase{
            allocate_and_free_all,
            0,
            "\x1b[0;32m[I][KoviThread] \x1b[0mTraced allocation balance: 0\r\n"}
    )
);

TEST_F(SystemHeap, UntracedThreadIsNotAccounted) {
    // A thread that was never traced reports SIZE_MAX, not 0.
    EXPECT_EQ(memmgr_heap_get_thread_memory(xTaskGetCurrentTaskHandle()), SIZE_MAX);
}

TEST_F(SystemHeap, BlocksFreedByAnotherThreadAreNotCounted) {
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    memmgr_heap_enable_thread_trace(self);
    void* kept = probe_malloc(20);
    void* handed_over = probe_malloc(40);
    // 20 bytes make a 32-byte block and 40 bytes a 48-byte block.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u + 48u);
    // The other task has a higher priority, and the next check relies on it having already freed
    // the block.
    kovi_test::TestTask other("other", kovi_test::kTestTaskPriority + 1, [handed_over] {
        probe_free(handed_over);
    });
    // The other task's free still removes the 48-byte block from this thread's balance.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);
    probe_free(kept);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
}

// Enabling tracing on a task that is already traced fails the check; the child process exits with
// code 3 and the message goes to stderr.
TEST_F(SystemHeap, TracingTwiceIsAFailedCheck) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
            memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
        },
        ::testing::ExitedWithCode(3),
        "kovi_check failed"
    );
}

} // namespace
