// The heap algorithm over private buffers: block sizes, splitting, first fit, coalescing,
// zeroing, the three figures and the refusals that the system heap turns into crashes.

#include <core/memmgr_heap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kovi::Heap;

class HeapTest : public ::testing::Test {
  protected:
    static constexpr size_t region_size = 4096;

    void SetUp() override {
        storage.fill(0xA5);
        heap.init(storage.data(), region_size);
    }

    static bool all_zero(const void* pointer, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(pointer);
        return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
    }

    alignas(8) std::array<uint8_t, region_size> storage{};
    Heap heap;
};

TEST_F(HeapTest, FreshHeapIsOneBlockUpToTheEndMarker) {
    EXPECT_EQ(heap.total_size(), region_size);
    // The end marker takes the last 8 bytes.
    EXPECT_EQ(heap.free_bytes(), region_size - 8);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), region_size - 8);
    EXPECT_EQ(heap.free_block_count(), 1u);
}

TEST(HeapInit, UnalignedRegionStartIsAlignedUpAndTheSizeShrinks) {
    alignas(8) std::array<uint8_t, 1024> storage{};
    Heap heap;
    heap.init(storage.data() + 3, 1000);
    EXPECT_EQ(heap.total_size(), 995u);
    void* pointer = heap.allocate(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 8, 0u);
    // Start at +8, the end marker at the last aligned 8 bytes inside +3..+1003: +992.
    EXPECT_EQ(heap.free_bytes() + 16, 992u - 8u);
}

struct BlockSizeCase {
    size_t request;
    size_t block;
};

class HeapBlockSize : public HeapTest, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(HeapBlockSize, RequestTakesHeaderPlusAlignedSize) {
    const BlockSizeCase& c = GetParam();
    const size_t before = heap.free_bytes();
    size_t block = 0;
    void* pointer = heap.allocate(c.request, &block);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(before - heap.free_bytes(), c.block);
    EXPECT_EQ(heap.usable_size(pointer), c.block - 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 8, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    HeapBlockSize,
    ::testing::Values(
        BlockSizeCase{1, 16},
        BlockSizeCase{8, 16},
        BlockSizeCase{9, 24},
        BlockSizeCase{16, 24},
        BlockSizeCase{17, 32},
        BlockSizeCase{20, 32},
        BlockSizeCase{100, 112}
    )
);

struct RefusedCase {
    const char* name;
    size_t request;
};

class HeapRefused : public HeapTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HeapRefused, GivesNoBlockAndChangesNothing) {
    const size_t before = heap.free_bytes();
    EXPECT_EQ(heap.allocate(GetParam().request), nullptr);
    EXPECT_EQ(heap.free_bytes(), before);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), before);
    EXPECT_EQ(heap.free_block_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests,
    HeapRefused,
    ::testing::Values(
        RefusedCase{"Zero", 0},
        RefusedCase{"TopBitSet", 0x80000000u},
        RefusedCase{"LargerThanFree", 4096 - 8 - 8 + 1},
        RefusedCase{"LargerThanRegion", 1u << 20}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

TEST_F(HeapTest, TheWholeFreeBlockCanBeTaken) {
    void* pointer = heap.allocate(region_size - 8 - 8);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(heap.free_bytes(), 0u);
    EXPECT_EQ(heap.free_block_count(), 0u);
    EXPECT_EQ(heap.allocate(1), nullptr);
}

TEST_F(HeapTest, SmallRemainderIsHandedOutWithTheBlock) {
    // A 40-byte hole in front of a guard block.
    void* a = heap.allocate(32); // 40-byte block
    void* guard = heap.allocate(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(heap.release(a), Heap::ReleaseResult::Ok);

    // A 24-byte request in the 40-byte hole would leave 16 bytes: not worth a block.
    size_t block = 0;
    void* b = heap.allocate(16, &block);
    EXPECT_EQ(b, a);
    EXPECT_EQ(heap.usable_size(b), 32u);

    // A 16-byte block in a 40-byte hole leaves 24 bytes: split.
    ASSERT_EQ(heap.release(b), Heap::ReleaseResult::Ok);
    void* c = heap.allocate(8);
    EXPECT_EQ(c, a);
    EXPECT_EQ(heap.usable_size(c), 8u);
}

TEST_F(HeapTest, FirstFitTakesTheLowestBlockThatIsLargeEnough) {
    void* small = heap.allocate(8);
    void* gap1 = heap.allocate(8);
    void* large = heap.allocate(64);
    void* gap2 = heap.allocate(8);
    ASSERT_EQ(heap.release(small), Heap::ReleaseResult::Ok);
    ASSERT_EQ(heap.release(large), Heap::ReleaseResult::Ok);
    (void)gap1;
    (void)gap2;

    EXPECT_EQ(heap.allocate(40), large);
    EXPECT_EQ(heap.allocate(8), small);
}

TEST_F(HeapTest, BlockFreedBetweenTwoFreeBlocksMergesWithBoth) {
    void* a = heap.allocate(24);
    void* b = heap.allocate(24);
    void* c = heap.allocate(24);
    void* tail_guard = heap.allocate(24);
    (void)tail_guard;
    ASSERT_EQ(heap.release(a), Heap::ReleaseResult::Ok);
    ASSERT_EQ(heap.release(c), Heap::ReleaseResult::Ok);
    // a, c and the rest of the region behind the guard.
    ASSERT_EQ(heap.free_block_count(), 3u);

    ASSERT_EQ(heap.release(b), Heap::ReleaseResult::Ok);
    EXPECT_EQ(heap.free_block_count(), 2u);
    // The merged block serves a request as large as all three.
    EXPECT_EQ(heap.allocate(3 * 32 - 8), a);
}

TEST_F(HeapTest, FreeingEverythingRestoresOneBlock) {
    std::vector<void*> blocks;
    for (size_t size : {5, 100, 17, 64, 8, 33, 250}) {
        blocks.push_back(heap.allocate(size));
    }
    // Release in an order that exercises merging below, above and both.
    for (size_t index : {1, 5, 3, 0, 6, 2, 4}) {
        ASSERT_EQ(heap.release(blocks[index]), Heap::ReleaseResult::Ok);
    }
    EXPECT_EQ(heap.free_block_count(), 1u);
    EXPECT_EQ(heap.free_bytes(), region_size - 8);
}

TEST_F(HeapTest, BlocksAreZeroedOnAllocationAndOnFree) {
    auto* first = static_cast<uint8_t*>(heap.allocate(40));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(all_zero(first, 40));
    std::memset(first, 0xFF, 40);
    ASSERT_EQ(heap.release(first), Heap::ReleaseResult::Ok);
    // The usable part of a freed block holds nothing of its old contents.
    EXPECT_TRUE(all_zero(first, 40));
}

// Ways a block comes to be handed out with more room than the request: slack from the
// alignment in fresh memory, a merged block that still held the header of the block it absorbed
// (below or above), and a remainder too small to split off. Every usable byte must read as zero,
// because realloc copies the old block's whole usable size.
struct HandedOutCase {
    const char* name;
    size_t request;
    void (*prepare)(Heap& heap);
};

class HeapHandedOut : public HeapTest, public ::testing::WithParamInterface<HandedOutCase> {};

TEST_P(HeapHandedOut, EveryUsableByteIsZero) {
    GetParam().prepare(heap);
    auto* block = static_cast<uint8_t*>(heap.allocate(GetParam().request));
    ASSERT_NE(block, nullptr);
    ASSERT_GT(heap.usable_size(block), GetParam().request);
    EXPECT_TRUE(all_zero(block, heap.usable_size(block)));
}

/// Three 8-byte blocks back to back in front of a guard; the two first are freed in `order`,
/// so they merge into one 32-byte block.
template <int first, int second> void free_two_of_three(Heap& heap) {
    void* blocks[3] = {heap.allocate(8), heap.allocate(8), heap.allocate(8)};
    for (void* block : blocks) {
        std::memset(block, 0xC3, 8);
    }
    ASSERT_EQ(heap.release(blocks[first]), Heap::ReleaseResult::Ok);
    ASSERT_EQ(heap.release(blocks[second]), Heap::ReleaseResult::Ok);
}

void nothing(Heap&) {}

/// A 40-byte hole in front of a guard, which a 24-byte request takes whole.
void forty_byte_hole(Heap& heap) {
    void* hole = heap.allocate(32);
    std::memset(hole, 0xC3, 32);
    (void)heap.allocate(1);
    ASSERT_EQ(heap.release(hole), Heap::ReleaseResult::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks,
    HeapHandedOut,
    ::testing::Values(
        HandedOutCase{"FreshMemoryWithSlack", 1, nothing},
        HandedOutCase{"MergedWithTheBlockAbove", 10, free_two_of_three<1, 0>},
        HandedOutCase{"MergedWithTheBlockBelow", 10, free_two_of_three<0, 1>},
        HandedOutCase{"RemainderHandedOutWhole", 16, forty_byte_hole}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

struct MergeCase {
    const char* name;
    void (*free_two)(Heap& heap);
};

class HeapMerge : public HeapTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(HeapMerge, MergedFreeBlockHoldsNoHeaderOfTheBlockItAbsorbed) {
    GetParam().free_two(heap);
    ASSERT_EQ(heap.free_block_count(), 2u);
    // The merged 32-byte block starts at the region start; its usable part follows its header.
    EXPECT_TRUE(all_zero(storage.data() + 8, 32 - 8));
}

INSTANTIATE_TEST_SUITE_P(
    Orders,
    HeapMerge,
    ::testing::Values(
        MergeCase{"IntoTheBlockBelow", free_two_of_three<0, 1>},
        MergeCase{"WithTheBlockAbove", free_two_of_three<1, 0>}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

TEST_F(HeapTest, MinimumEverStaysAtTheLowestFigure) {
    const size_t start = heap.free_bytes();
    void* a = heap.allocate(1000);
    void* b = heap.allocate(1000);
    const size_t lowest = heap.free_bytes();
    heap.release(a);
    heap.release(b);
    EXPECT_EQ(heap.free_bytes(), start);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), lowest);
    void* c = heap.allocate(10);
    EXPECT_EQ(heap.minimum_ever_free_bytes(), lowest);
    heap.release(c);
}

TEST_F(HeapTest, DoubleFreeIsRefusedAndChangesNothing) {
    void* a = heap.allocate(10);
    void* guard = heap.allocate(10);
    (void)guard;
    ASSERT_EQ(heap.release(a), Heap::ReleaseResult::Ok);
    const size_t free_before = heap.free_bytes();
    EXPECT_EQ(heap.release(a), Heap::ReleaseResult::NotAllocated);
    EXPECT_EQ(heap.free_bytes(), free_before);
    EXPECT_FALSE(heap.is_allocated(a));
}

TEST_F(HeapTest, PointersOutsideTheRegionAreRefused) {
    uint64_t elsewhere[4] = {};
    EXPECT_EQ(heap.release(&elsewhere[2]), Heap::ReleaseResult::OutsideRegion);
    void* a = heap.allocate(10);
    // Inside the region, a misaligned pointer has no block header in front of it.
    EXPECT_EQ(heap.release(static_cast<uint8_t*>(a) + 1), Heap::ReleaseResult::NotAllocated);
    EXPECT_TRUE(heap.is_allocated(a));
}

} // namespace
