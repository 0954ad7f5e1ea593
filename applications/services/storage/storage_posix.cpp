/*
 * Keeps one process-wide descriptor table, a map from descriptor number to File handle that draws
 * its memory from the kernel heap allocator. It is created once and then only looked up.
 */
#include "storage_posix.h"

#include "core/check.h"
#include "core/heap_allocator.h"

#include <functional>
#include <map>

namespace {

using DescriptorTable = std::map<
    uint16_t,
    File*,
    std::less<uint16_t>,
    kovi::HeapAllocator<std::pair<const uint16_t, File*>>>;

DescriptorTable* descriptors;

} // namespace

void storage_posix_api_init(void) {
    // A second init is rejected, so the table is never replaced.
    kovi_check(descriptors == nullptr);
    descriptors = kovi::create<DescriptorTable>();
}

File* storage_posix_get_file(uint16_t descriptor) {
    kovi_check(descriptors != nullptr);
    const auto entry = descriptors->find(descriptor);
    return entry != descriptors->end() ? entry->second : nullptr;
}
