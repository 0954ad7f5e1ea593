#include "memmgr.h"

#include "check.h"
#include "heap_allocator.h"
#include "memmgr_heap.h"

#include <hal/memory/memory.h>
#include <hal/registers/cortex_core.h>

#include <FreeRTOS.h>
#include <task.h>

#include <cJSON.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <unordered_map>

namespace {

constinit kovi::Heap heap;

using BlockSizes = std::unordered_map<
    void*,
    size_t,
    std::hash<void*>,
    std::equal_to<void*>,
    kovi::HeapAllocator<std::pair<void* const, size_t>>>;
using ThreadTraces = std::unordered_map<
    KoviThreadId,
    BlockSizes,
    std::hash<KoviThreadId>,
    std::equal_to<KoviThreadId>,
    kovi::HeapAllocator<std::pair<const KoviThreadId, BlockSizes>>>;

// Made in place on first use: the heap runs before static constructors on the device.
alignas(ThreadTraces) unsigned char memmgr_heap_thread_dict_storage[sizeof(ThreadTraces)];
ThreadTraces* memmgr_heap_thread_dict = nullptr;
// Non-zero while the accounting code itself allocates, so its own blocks are not accounted.
volatile uint32_t memmgr_heap_thread_trace_depth = 0;

/// Holds the accounting off while the accounting code itself allocates.
class TraceDepthGuard {
  public:
    TraceDepthGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1; }
    ~TraceDepthGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1; }
    TraceDepthGuard(const TraceDepthGuard&) = delete;
    TraceDepthGuard& operator=(const TraceDepthGuard&) = delete;
};

bool in_interrupt() {
    return kovi_core_get_ipsr() != 0;
}

void heap_init() {
    const KoviHalMemoryRegion* region = kovi_hal_memory_get_region(0);
    kovi_check(region != nullptr && region->size_bytes != 0);
    heap.init(reinterpret_cast<void*>(region->start), region->size_bytes);
    memmgr_heap_init_trace();
    // cJSON is a library of the host system, outside the firmware link: it is told which
    // allocator to use instead.
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}

/// The calling task when there is one, else null.
KoviThreadId current_task() {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return nullptr;
    }
    return xTaskGetCurrentTaskHandle();
}

/// Runs `record` on the caller's allocation table, unless accounting is already in progress.
template <class Record> void with_trace_of_caller(Record record) {
    KoviThreadId task = current_task();
    if (task == nullptr || memmgr_heap_thread_trace_depth != 0 ||
        memmgr_heap_thread_dict == nullptr) {
        return;
    }
    const TraceDepthGuard guard;
    auto traced = memmgr_heap_thread_dict->find(task);
    if (traced != memmgr_heap_thread_dict->end()) {
        record(traced->second);
    }
}

} // namespace

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
    if (in_interrupt()) {
        kovi_crash("memmgt in ISR");
    }

    vTaskSuspendAll();
    if (!heap.is_initialised()) {
        heap_init();
    }
    size_t block_size = 0;
    void* pointer = heap.allocate(xWantedSize, &block_size);
    if (pointer != nullptr) {
        traceMALLOC(pointer, block_size);
    }
    (void)xTaskResumeAll();

    if (pointer == nullptr) {
        kovi_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    }
    return pointer;
}

namespace {

/// A pointer outside the heap is a broken caller; inside it, a pointer without a block header
/// marked allocated (misaligned, freed twice, or corrupted) fails the kernel's header check.
void check_allocated_block(const void* pointer) {
    kovi_assert(heap.contains(pointer));
    if (!heap.is_allocated(pointer)) {
        kovi_crash("FreeRTOS Assert");
    }
}

} // namespace

void vPortFree(void* pv) {
    if (in_interrupt()) {
        kovi_crash("memmgt in ISR");
    }
    if (pv == nullptr) {
        return;
    }
    check_allocated_block(pv);

    vTaskSuspendAll();
    size_t block_size = 0;
    const kovi::Heap::ReleaseResult result = heap.release(pv, &block_size);
    kovi_assert(result == kovi::Heap::ReleaseResult::Ok);
    traceFREE(pv, block_size);
    (void)xTaskResumeAll();
}

size_t memmgr_heap_get_usable_size(const void* pointer) {
    check_allocated_block(pointer);
    return kovi::Heap::usable_size(pointer);
}

size_t xPortGetTotalHeapSize(void) {
    kovi_assert(heap.is_initialised());
    return heap.total_size();
}

size_t memmgr_heap_get_region_size(void) {
    return heap.total_size();
}

size_t xPortGetFreeHeapSize(void) {
    return heap.free_bytes();
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_ever_free_bytes();
}

void* memmgr_alloc_from_pool(size_t size) {
    void* pointer = kovi_hal_memory_alloc(size);
    if (pointer == nullptr) {
        pointer = pvPortMalloc(size);
    }
    return pointer;
}

void memmgr_heap_init_trace(void) {
    const TraceDepthGuard guard;
    memmgr_heap_thread_dict = ::new (memmgr_heap_thread_dict_storage) ThreadTraces();
}

void memmgr_heap_enable_thread_trace(KoviThreadId thread_id) {
    vTaskSuspendAll();
    bool inserted = false;
    {
        const TraceDepthGuard guard;
        inserted = memmgr_heap_thread_dict->try_emplace(thread_id).second;
    }
    (void)xTaskResumeAll();
    kovi_check(inserted);
}

void memmgr_heap_disable_thread_trace(KoviThreadId thread_id) {
    vTaskSuspendAll();
    size_t erased = 0;
    {
        const TraceDepthGuard guard;
        erased = memmgr_heap_thread_dict->erase(thread_id);
    }
    (void)xTaskResumeAll();
    kovi_check(erased == 1);
}

size_t memmgr_heap_get_thread_memory(KoviThreadId thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    auto traced = memmgr_heap_thread_dict->find(thread_id);
    if (traced != memmgr_heap_thread_dict->end()) {
        total = 0;
        // Blocks this thread allocated and another thread freed are no longer counted.
        for (const auto& [pointer, size] : traced->second) {
            if (heap.is_allocated(pointer)) {
                total += size;
            }
        }
    }
    (void)xTaskResumeAll();
    return total;
}

void traceMALLOC(void* pointer, size_t size) {
    with_trace_of_caller([&](BlockSizes& blocks) { blocks[pointer] = size; });
}

void traceFREE(void* pointer, size_t size) {
    (void)size;
    with_trace_of_caller([&](BlockSizes& blocks) { blocks.erase(pointer); });
}

} // extern "C"
