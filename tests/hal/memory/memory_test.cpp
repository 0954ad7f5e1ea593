// The memory region the HAL hands to the heap: one region, no separate pool, no heap tracking.

#include <hal/memory/memory.h>

#include <kernel_test.h>
#include <runtime_fixture.h>

#include <gtest/gtest.h>

namespace {

constexpr int halt_exit_code = 3;

TEST(Memory, OneRegionCoversTheHeap) {
    core_test::ensure_runtime();
    const KoviHalMemoryRegion* region = kovi_hal_memory_get_region(0);
    ASSERT_NE(region, nullptr);
    EXPECT_GT(region->size_bytes, 0u);
    EXPECT_EQ(xPortGetTotalHeapSize(), region->size_bytes) << "the heap manages the region";
    // A block the heap hands out lies inside the region.
    void* block = pvPortMalloc(64);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    EXPECT_GE(address, region->start);
    EXPECT_LT(address + 64, region->start + region->size_bytes);
    vPortFree(block);
    EXPECT_EQ(kovi_hal_memory_get_region(0), region) << "the same record every time";
}

TEST(Memory, ThereIsNoSeparatePoolAndNoHeapTrackingByDefault) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}}) {
        EXPECT_EQ(kovi_hal_memory_alloc(size), nullptr) << size;
    }
    EXPECT_EQ(kovi_hal_memory_get_heap_track_mode(), KoviHalMemoryHeapTrackModeNone);
}

TEST(Memory, OnlyRegionZeroExists) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            kovi_hal_memory_get_region(1);
        },
        testing::ExitedWithCode(halt_exit_code),
        "kovi_check failed"
    );
}

} // namespace
